// The smallest category lists and raw name lists with which a rebuild runs, for the tests of
// the dialogs that save and rebuild (one address in each list; bad.example and good.example).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbread/list_file.h"
#include "sitelists/site_list.h"
#include "tests/support/temp_install.h"

namespace dialogtest {

inline void InstallLists(testsupport::TempInstall& install) {
    for (const auto& [name, approved] : {std::pair{"VELDA.NOT", false}, {"VELDA.YES", true}}) {
        dbread::ListContent list;
        list.approved = approved;
        list.addresses.push_back({.address = 0x0100000A, .categories = 1, .items = {}});
        std::vector<std::uint8_t> content;
        std::string why;
        ASSERT_TRUE(dbread::EncodeListFile(list, content, why)) << why;
        sitelists::ScrambleSiteList(content);
        install.writeFile(install.file(name), std::string(content.begin(), content.end()));
    }
    install.writeFile(install.file("DNSRAW.NOT"), testsupport::RawNameList("bad.example", 1));
    install.writeFile(install.file("DNSRAW.YES"), testsupport::RawNameList("good.example", 1));
}

}  // namespace dialogtest
