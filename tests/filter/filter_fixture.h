// An installation whose databases "veldana /qr" built from known inputs, for the filter's
// tests: a restricted list (level 3: path keys as segment checksums) with whole sites, path
// items, a site block and an alias; an approved list (level 2: path keys as text); raw name
// lists that give the list sites their names; the administrator's sites (dotted addresses,
// paths, and www.veldana.test resolved through nsd on loopback) and domain parts.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbread/client_groups.h"
#include "tests/resolve/dns_peers.h"
#include "tests/support/temp_install.h"

namespace filtertest {

// Inputs a test adds to the fixture's own before Build: lines of the restricted list source,
// names (with their dotted addresses) for the raw restricted name list, and the
// administrator's restricted sites and restricted domain parts.
struct FixtureAdditions {
    std::string restrictedList;
    std::vector<std::pair<std::string, std::string>> restrictedNames;
    std::vector<std::string> restrictedSites;
    std::vector<std::string> restrictedDomains;
};

class FilterInstallation {
  public:
    // `dnsBase` is the nsd chain's address block ("127.53.230.").
    explicit FilterInstallation(const std::string& dnsBase);
    // False, with the reason, when the machine cannot run nsd (a reason to skip).
    bool Available(std::string& why) const;
    // Writes the inputs and runs veldana /qr; false with its output when that fails.
    bool Build(std::string& error);
    // Sets a policy value as the console publishes it (and VELDADATA_Changed).
    void SetPolicy(const std::string& name, const std::string& value);
    // Opens the installation to Squid's helpers, which run as the user proxy: its folders
    // readable, a folder for Squid's own files (`squidDir`, anyone may write) and a copy of
    // veldana-filter that proxy may run; the copy's path.
    std::string OpenToSquid(std::string& squidDir);
    // Runs "veldana /qr" again (a rebuild, after changed inputs).
    bool Rebuild(std::string& error);
    // Publishes client groups as the groups library does: the key's values replaced, then
    // GROUPS_Changed set to `flag`. SetGroupValues takes the values as they are, to store
    // what the library would refuse.
    void SetGroups(const std::vector<dbread::ClientGroup>& groups);
    void SetGroupValues(const dbread::GroupValues& values, std::string_view flag = "1");

    testsupport::TempInstall install;
    std::unique_ptr<dnspeers::NsdChain> chain;
    FixtureAdditions additions;
};

// The addresses the fixture's names stand for.
inline constexpr const char* kRestrictedListSource =
    "level 3\n"
    "kind restricted\n"
    "address 192.0.2.10 0x0001\n"                                      // bad.example
    "address 192.0.2.20 path /ads/ 0x0004 path /img/banners 0x0008\n"  // paths.example
    "block 192.0.2.30 0x0002\n"                                        // siteblock.example
    "alias 192.0.2.10 192.0.2.11\n"                                    // alias.example
    "address 192.0.2.40 0x0400\n"                                      // gamble.example
    "address 192.0.2.50 path !SLBLOCK! 0x0001 path /ads/ 0x0001\n"     // wholepaths.example
    "address 192.0.2.60 0x0400\n";                                     // sub.bad.example
inline constexpr const char* kApprovedListSource =
    "level 2\n"
    "kind approved\n"
    "address 198.51.100.1 0x0200\n"               // school.example
    "address 198.51.100.2 path /kids/ 0x0001\n";  // mixed.example

// A name of 63 bytes, the most DNSHASH.DAT keeps, listed as an approved site: a longer name
// that begins with it is found under it, cut.
inline const std::string kLongApprovedName = std::string(49, 'a') + ".approved.test";

}  // namespace filtertest
