/*
 * Sets up a filter installation for tests and builds its databases from known inputs. Build writes
 * the list sources, the raw name lists, the administrator's sites and domain parts, the DNS server
 * and the download days, and then calls Rebuild, which runs "veldana /qr". Build needs a ready nsd
 * chain, and Rebuild works from the inputs that Build wrote. The other methods change the
 * installation later: SetGroupValues rewrites the groups key and sets its flag last, SetPolicy
 * runs veldana-reg, and OpenToSquid opens the files to the proxy user.
 */
#include "tests/filter/filter_fixture.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "base/ascii.h"
#include "base/inet.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "sitelists/site_list.h"
#include "update/download_schedule.h"

namespace filtertest {
namespace {

// Returns the dotted text as a 32-bit word, using base::ParseDottedAddress. The word starts at 0.
std::uint32_t A(const char* dotted) {
    std::uint32_t word = 0;
    base::ParseDottedAddress(dotted, word);
    return word;
}

// A raw name list's names with those a test added.
std::vector<std::pair<std::string, std::uint32_t>> WithAdded(
    std::vector<std::pair<std::string, std::uint32_t>> names,
    const std::vector<std::pair<std::string, std::string>>& added) {
    // The test's names are appended after the fixture's own. A name given twice is kept twice.
    for (const auto& [name, dotted] : added) names.emplace_back(name, A(dotted.c_str()));
    return names;
}

}  // namespace

FilterInstallation::FilterInstallation(const std::string& dnsBase)
    : chain(std::make_unique<dnspeers::NsdChain>(dnsBase)) {}

bool FilterInstallation::Available(std::string& why) const {
    // Returns true unless the chain reports itself unavailable. Only in that case does `why`
    // receive the chain's error.
    if (!chain->unavailable()) return true;
    why = chain->error();
    return false;
}

bool FilterInstallation::Build(std::string& error) {
    // Nothing is written unless the chain is ok.
    if (!chain->ok()) {
        error = chain->error();
        return false;
    }
    // The source ends in a newline, so the test's lines come after it as lines of their own. The
    // `||` stops early: if the restricted list fails, the approved list is never made.
    if (testsupport::MakeListFile(kRestrictedListSource + additions.restrictedList,
                                  install.file("VELDA.NOT"), &error) != 0 ||
        testsupport::MakeListFile(kApprovedListSource, install.file("VELDA.YES"), &error) != 0)
        return false;
    install.writeFile(install.file("DNSRAW.NOT"),
                      testsupport::RawNameList(WithAdded({{"bad.example", A("192.0.2.10")},
                                                          {"paths.example", A("192.0.2.20")},
                                                          {"siteblock.example", A("192.0.2.30")},
                                                          {"alias.example", A("192.0.2.11")},
                                                          {"gamble.example", A("192.0.2.40")},
                                                          {"www.kept.example", A("192.0.2.10")},
                                                          {"wholepaths.example", A("192.0.2.50")},
                                                          {"sub.bad.example", A("192.0.2.60")}},
                                                         additions.restrictedNames)));
    install.writeFile(install.file("DNSRAW.YES"),
                      testsupport::RawNameList({{"school.example", A("198.51.100.1")},
                                                {"mixed.example", A("198.51.100.2")},
                                                {kLongApprovedName, A("198.51.100.1")}}));

    using namespace sitelists;
    const char* restricted[] = {"www.veldana.test", "10.5.5.5", "http://10.6.6.6/bad/path"};
    // Slots 0 to 2 are fixed. The test's sites go on from slot 3, so two added sites land in 3 and
    // 4. Only the added slots are checked, and a result other than 1 counts as refused.
    for (int i = 0; i < 3; ++i) SetSiteName(SiteList::kRestricted, i, restricted[i]);
    int next = 3;
    for (const std::string& site : additions.restrictedSites)
        if (SetSiteName(SiteList::kRestricted, next++, site) != 1) {
            error = "site entry not taken: " + site;
            return false;
        }
    const char* approved[] = {"10.8.8.8", "192.0.2.40", "http://192.0.2.10/good/"};
    for (int i = 0; i < 3; ++i) SetSiteName(SiteList::kApproved, i, approved[i]);
    // Domain records follow the same pattern: records 0 to 2 are fixed and the test's restricted
    // parts start at 3.
    SetDomainRecord(0, kDomainRestricted, "casino.example");
    SetDomainRecord(1, kDomainApproved, "safe.casino.example");
    SetDomainRecord(2, kDomainApproved, "edu");
    next = 3;
    for (const std::string& part : additions.restrictedDomains)
        if (SetDomainRecord(next++, kDomainRestricted, part) != 1) {
            error = "domain part not taken: " + part;
            return false;
        }
    if (SaveSiteList() != 1) {
        error = "USER.LST not saved";
        return false;
    }

    using namespace settings;
    WriteSetting(kKeyDnsServers, "QTXDNS1", chain->RootServer());
    const std::string today = std::to_string(update::DayNumber());
    // Both lists are given today's day number as their download day.
    WriteSetting(kKeyNotDownloadDay, {}, today);
    WriteSetting(kKeyYesDownloadDay, {}, today);
    return Rebuild(error);
}

bool FilterInstallation::Rebuild(std::string& error) {
    std::string out;
    // Every database is built anew: the start-up check rebuilds when a database is missing.
    for (const char* db : {"VeldaNOT.BIN", "VeldaYES.BIN", "NoneNOT.BIN", "NoneYES.BIN"})
        std::remove(install.file(db).c_str());
    platform::ResetRegistry();
    const int rc =
        testsupport::RunCommand(testsupport::BuiltProgram("veldana") + " /qr", &out, &error);
    platform::ResetRegistry();
    // The error message carries the exit code, the captured error text and the program's output.
    if (rc != 0) error = "veldana /qr ended with " + std::to_string(rc) + ": " + error + out;
    return rc == 0;
}

std::string FilterInstallation::OpenToSquid(std::string& squidDir) {
    const std::string& root = install.root();
    // The root and prog folders get 0755, so the proxy user can walk down to the files.
    for (const std::string& d : {root, root + "/prog", root + "/prog/windows"})
        chmod(d.c_str(), 0755);
    squidDir = root + "/squid";
    std::filesystem::create_directories(squidDir);
    // The folder gets 0777 so that Squid, running as proxy, can write there.
    chmod(squidDir.c_str(), 0777);
    const std::string helper = root + "/veldana-filter";
    // Because the copy overwrites, OpenToSquid can be called more than once.
    std::filesystem::copy_file(testsupport::BuiltProgram("veldana-filter"), helper,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(helper.c_str(), 0755);
    return helper;
}

void FilterInstallation::SetGroups(const std::vector<dbread::ClientGroup>& groups) {
    SetGroupValues(dbread::WriteGroupValues(groups));
}

void FilterInstallation::SetGroupValues(const dbread::GroupValues& values, std::string_view flag) {
    platform::RegKey key;
    if (platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kGroupsKeyPath, key) !=
        platform::kErrSuccess)
        return;
    // "0" while the values change, the old ones deleted, the new ones written, then the flag.
    platform::RegSetValue(key, dbread::kGroupsChangedFlag, platform::kRegSz, "0");
    std::vector<std::string> old;
    std::string name, data;
    unsigned type = 0;
    // Value names are gathered first and deleted only after enumeration ends. Deleting by index
    // while enumerating would shift the indices and skip values.
    for (std::size_t i = 0; platform::RegEnumValue(key, i, name, type, data) == 0; ++i)
        if (!base::EqualsIgnoreCase(name, dbread::kGroupsChangedFlag)) old.push_back(name);
    for (const std::string& value : old) platform::RegDeleteValue(key, value);
    for (const auto& [value, text] : values)
        platform::RegSetValue(key, value, platform::kRegSz, text);
    platform::RegSetValue(key, dbread::kGroupsChangedFlag, platform::kRegSz, flag);
    platform::ResetRegistry();
}

void FilterInstallation::SetPolicy(const std::string& name, const std::string& value) {
    // The command's error text is received but not checked.
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\W3Velda\\Services";
    std::string error;
    testsupport::RunCommand(testsupport::BuiltProgram("veldana-reg") + " add '" + key + "' /v '" +
                                name + "' /d '" + value + "' /f",
                            nullptr, &error);
}

}  // namespace filtertest
