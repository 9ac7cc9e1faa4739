// The filter's decision, table by table, through "veldana-filter check" on databases that
// "veldana /qr" built: each period, access mode and list choice, with paths, aliases, site
// blocks, domain parts and the administrator's entries; and for a client, its client group's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dbread/client_groups.h"
#include "dbread/contract.h"
#include "tests/filter/filter_fixture.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunCommand;

constexpr const char* kMonday10 = "2026-12-07 10:00";    // work time
constexpr const char* kMondayNoon = "2026-12-07 12:30";  // the midday break: leisure
constexpr const char* kSunday10 = "2026-12-06 10:00";    // a day without work time

struct Case {
    std::string url;
    const char* at;
    bool blocked;
    const char* rule;
    const char* matched = "";  // a part of the entry that decided
};

class FilterCheckTest : public ::testing::Test {
  protected:
    // Each test runs in a process of its own, side by side: each gets its own name servers
    // (127.53.224. to .233.; the other filter tests hold .234. and up).
    void Build(int block) {
        fixture = std::make_unique<filtertest::FilterInstallation>(
            std::string(VELDANA_DNS_NET) + std::to_string(224 + block) + ".");
        std::string why;
        if (!fixture->Available(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(fixture->Build(why)) << why;
    }

    nlohmann::json Check(const std::string& url, const std::string& at, int* status = nullptr,
                         const std::string& extra = "") {
        std::string out, err;
        int rc = RunCommand(BuiltProgram("veldana-filter") + " check '" + url + "' --json --at '" +
                                at + "'" + extra,
                            &out, &err);
        if (status) *status = rc;
        EXPECT_TRUE(rc == 0 || rc == 1) << url << ": " << err;
        return nlohmann::json::parse(out, nullptr, false);
    }

    void Expect(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            int rc = -1;
            nlohmann::json j = Check(c.url, c.at, &rc);
            ASSERT_TRUE(j.is_object()) << c.url;
            EXPECT_EQ(j["verdict"], c.blocked ? "blocked" : "allowed") << c.url << "\n"
                                                                       << j.dump(1);
            EXPECT_EQ(rc, c.blocked ? 1 : 0) << c.url;
            EXPECT_EQ(j["rule"], c.rule) << c.url << "\n" << j.dump(1);
            EXPECT_NE(j["matched"].get<std::string>().find(c.matched), std::string::npos)
                << c.url << "\n"
                << j.dump(1);
        }
    }

    std::unique_ptr<filtertest::FilterInstallation> fixture;
};

TEST_F(FilterCheckTest, RestrictedListWithTheAdministratorsEntries) {
    Build(0);
    Expect({
        {"http://bad.example/", kMonday10, true, "restricted-list",
         "VeldaNOT.BIN entry 192.0.2.10"},
        {"http://www.bad.example/x", kMonday10, true, "restricted-list"},
        {"http://deep.sub.bad.example/", kMonday10, true, "restricted-list"},
        {"http://www.kept.example/", kMonday10, true, "restricted-list"},  // listed with its www.
        {"http://kept.example/", kMonday10, false, "not-restricted"},
        {"http://192.0.2.10:8080/", kMonday10, true, "restricted-list"},
        {"http://alias.example/", kMonday10, true, "restricted-list", "192.0.2.11"},
        {"bad.example:443", kMonday10, true, "restricted-list"},
        {"https://user@BAD.Example./", kMonday10, true, "restricted-list"},
        {"http://paths.example/ads/x.gif", kMonday10, true, "restricted-list", "path item"},
        {"http://paths.example/IMG/Banners/1.png", kMonday10, true, "restricted-list"},
        {"http://paths.example/adsl/", kMonday10, false, "not-restricted"},
        {"http://paths.example/", kMonday10, false, "not-restricted"},
        {"http://siteblock.example/any/page", kMonday10, true, "restricted-list", "site block"},
        {"http://school.example/", kMonday10, false, "not-restricted"},
        {"http://unknown.invalid/", kMonday10, false, "not-restricted"},
        // The administrator's approvals come first: a listed site, a path of a listed site.
        {"http://gamble.example/", kMonday10, false, "approved-site", "NoneYES.BIN"},
        {"http://192.0.2.10/good/page", kMonday10, false, "approved-site", "path item"},
        {"http://192.0.2.10/bad/page", kMonday10, true, "restricted-list"},
        // ... and their restrictions: addresses, a path, a name resolved through nsd.
        {"http://10.5.5.5/", kMonday10, true, "restricted-site", "NoneNOT.BIN"},
        {"http://10.6.6.6/bad/path/x", kMonday10, true, "restricted-site", "path item"},
        {"http://10.6.6.6/fine", kMonday10, false, "not-restricted"},
        {"http://www.veldana.test/", kMonday10, true, "restricted-site", "10.1.2.3"},
        // Domain parts: the longest one wins.
        {"http://poker.casino.example/", kMonday10, true, "restricted-domain", "casino.example"},
        {"http://safe.casino.example/", kMonday10, false, "approved-domain", "safe.casino.example"},
        {"http://www.safe.casino.example/", kMonday10, false, "approved-domain"},
        {"http://mit.edu/", kMonday10, false, "approved-domain", "edu"},
        {"http://notcasino.example/", kMonday10, false, "not-restricted"},
        // The same choices hold in leisure time by default.
        {"http://bad.example/", kMondayNoon, true, "restricted-list"},
        {"http://bad.example/", kSunday10, true, "restricted-list"},
    });
}

TEST_F(FilterCheckTest, AccessModesAndCategoriesPerPeriod) {
    Build(1);
    fixture->SetPolicy("NormalWEB", "2");
    fixture->SetPolicy("LeisureWEB", "3");
    Expect({
        {"http://bad.example/", kMonday10, false, "full-access"},
        {"http://school.example/", kMondayNoon, true, "no-access"},
        {"http://school.example/", kSunday10, true, "no-access"},
    });
    fixture->SetPolicy("NormalWEB", "1");
    fixture->SetPolicy("NormalContent", "4");  // Full Nudity only
    Expect({
        {"http://bad.example/", kMonday10, false, "not-restricted"},
        {"http://paths.example/ads/x", kMonday10, true, "restricted-list"},
        {"http://paths.example/img/banners/", kMonday10, false, "not-restricted"},
        // Without bit 12 a site block does not block the site.
        {"http://siteblock.example/", kMonday10, false, "not-restricted"},
        {"http://10.5.5.5/", kMonday10, true, "restricted-site"},
    });
    fixture->SetPolicy("NormalContent", "4096");
    Expect({{"http://siteblock.example/x", kMonday10, true, "restricted-list", "site block"}});
    // Work hours move: 12:30 becomes work time.
    fixture->SetPolicy("AM_End", "52");
    nlohmann::json j = Check("http://bad.example/", kMondayNoon);
    EXPECT_EQ(j["period"], "work");
}

TEST_F(FilterCheckTest, ListChoices) {
    Build(2);
    fixture->SetPolicy("NormalVeldaYES", "1");
    fixture->SetPolicy("NormalContent", "65535");
    Expect({
        {"http://school.example/", kMonday10, false, "approved-list", "VeldaYES.BIN"},
        {"http://mixed.example/kids/games", kMonday10, false, "approved-list", "path item"},
        {"http://mixed.example/other", kMonday10, true, "not-approved"},
        {"http://bad.example/", kMonday10, true, "not-approved"},
        {"http://10.8.8.8/", kMonday10, false, "approved-site"},
        {"http://10.5.5.5/", kMonday10, true, "restricted-site"},
        {"http://mit.edu/", kMonday10, false, "approved-domain"},
    });
    fixture->SetPolicy("NormalContent", "1");  // Games & Toys only
    Expect({
        {"http://school.example/", kMonday10, true, "not-approved"},
        {"http://mixed.example/kids/", kMonday10, false, "approved-list"},
    });
    fixture->SetPolicy("NormalVeldaYES", "2");
    Expect({
        {"http://bad.example/", kMonday10, false, "restrictions-only"},
        {"http://10.5.5.5/", kMonday10, true, "restricted-site"},
        {"http://poker.casino.example/", kMonday10, true, "restricted-domain"},
    });
    fixture->SetPolicy("NormalVeldaYES", "3");
    Expect({
        {"http://school.example/", kMonday10, true, "approvals-only"},
        {"http://10.8.8.8/", kMonday10, false, "approved-site"},
        {"http://192.0.2.10/good/x", kMonday10, false, "approved-site"},
        {"http://mit.edu/", kMonday10, false, "approved-domain"},
    });
}

// A listed name covers its subdomains and what a host is listed for adds up along its
// parents; a name over the 63 bytes DNSHASH.DAT keeps is found under its cut form, which
// restricts but never approves; a site-block item's categories hold for every path.
TEST_F(FilterCheckTest, NamesMatchAlongTheirParents) {
    Build(5);
    fixture->SetPolicy("NormalContent", "1");  // Violence / Profanity only: bad.example's
    const std::string longName = filtertest::kLongApprovedName;  // 63 bytes, approved
    std::string longLabels;  // 120 bytes of short labels under the restricted domain part
    while (longLabels.size() < 120) longLabels += "abcdefghi.";
    Expect({
        // sub.bad.example is listed in another category: it keeps its parent's.
        {"http://sub.bad.example/", kMonday10, true, "restricted-list", "192.0.2.10"},
        {"http://x.sub.bad.example/", kMonday10, true, "restricted-list", "192.0.2.10"},
        // Listed whole and with a path in the same category: the whole site is blocked.
        {"http://wholepaths.example/", kMonday10, true, "restricted-list", "site block"},
        {"http://wholepaths.example/ads/x.gif", kMonday10, true, "restricted-list"},
        // A longer name that begins with a listed 63-byte name is not that name.
        {"http://" + longName + ".bad.example/", kMonday10, true, "restricted-list", "192.0.2.10"},
        {"http://" + longLabels + "casino.example/", kMonday10, true, "restricted-domain"},
        {longLabels + "casino.example:443", kMonday10, true, "restricted-domain"},
    });
    fixture->SetPolicy("NormalContent", "65535");
    fixture->SetPolicy("NormalVeldaYES", "1");
    Expect({
        {"http://" + longName + "/", kMonday10, false, "approved-list", "198.51.100.1"},
        {"http://sub." + longName + "/", kMonday10, false, "approved-list"},
        {"http://" + longName + "x.example/", kMonday10, true, "not-approved"},
    });
}

// Every spelling of a URL is decided as the URL it stands for.
TEST_F(FilterCheckTest, SpellingsAreDecidedAsTheirCanonicalUrl) {
    Build(6);
    Expect({
        {"http://paths.example/%61ds/x.gif", kMonday10, true, "restricted-list", "path item"},
        {"http://paths.example/%2e/ads/", kMonday10, true, "restricted-list"},
        {"http://paths.example/news/../ads/", kMonday10, true, "restricted-list"},
        {"http://paths.example///ads/", kMonday10, true, "restricted-list"},
        {"http://paths.example/ads?x=1", kMonday10, true, "restricted-list"},
        {"http://paths.example/ads%2Fx.gif", kMonday10, true, "restricted-list"},
        {"http://paths.example/ads%23x", kMonday10, true, "restricted-list", "read as /ads"},
        {"http://paths.example/ok%3F/../ads/x", kMonday10, true, "restricted-list"},
        {"http://paths.example/ads%3F/../ok", kMonday10, true, "restricted-list", "read as /ads"},
        {"http://paths.example/ok/..;/ads/x", kMonday10, true, "restricted-list"},
        {"http://paths.example/ads;a=b/x", kMonday10, true, "restricted-list"},
        {"http:\\\\paths.example\\ads\\x.gif", kMonday10, true, "restricted-list"},
        {"http://paths.example/okay/", kMonday10, false, "not-restricted"},
        {"http://0300.000.002.012/", kMonday10, true, "restricted-list"},
        {"http://192.000.002.010/", kMonday10, false, "not-restricted"},  // 192.0.2.8
        {"http://0xc0.0.2.10/", kMonday10, true, "restricted-list"},
        {"http://3221225994/", kMonday10, true, "restricted-list"},
        {"http://[::ffff:192.0.2.10]/", kMonday10, true, "restricted-list"},
        {"http://[::ffff:c000:20a]/", kMonday10, true, "restricted-list"},
        {"[::ffff:c000:20a]:443", kMonday10, true, "restricted-list"},
        {"http://10.006.006.006/bad/path/x", kMonday10, true, "restricted-site"},
    });
    // What no client takes as a URL is refused (exit status 2).
    for (const char* bad : {"http:/bad.example/", "http://bad..example/", "http://1.2.3.256/"}) {
        std::string err;
        EXPECT_EQ(
            RunCommand(BuiltProgram("veldana-filter") + " check '" + bad + "'", nullptr, &err), 2)
            << bad;
    }
    std::string label64(64, 'a');
    std::string err;
    EXPECT_EQ(RunCommand(BuiltProgram("veldana-filter") + " check 'http://" + label64 +
                             ".casino.example/'",
                         nullptr, &err),
              2);
    EXPECT_NE(err.find("63"), std::string::npos) << err;
}

TEST_F(FilterCheckTest, BlockPageCarriesTheUrlAndTheReason) {
    Build(3);
    fixture->SetPolicy("RedirectedSite", "http://block.example/stop.html");
    // A URL with a blank cannot be taken as it stands.
    std::string err;
    EXPECT_EQ(RunCommand(BuiltProgram("veldana-filter") + " check 'http://bad.example/a b'",
                         nullptr, &err),
              2);
    EXPECT_NE(err.find("blank"), std::string::npos) << err;
    nlohmann::json j = Check("http://bad.example/a?c=d&e", kMonday10);
    EXPECT_EQ(j["blockPage"],
              "http://block.example/stop.html?url=http%3A%2F%2Fbad.example%2Fa%3Fc%3Dd%26e"
              "&reason=restricted-list");
    EXPECT_EQ(j["categoryNames"], nlohmann::json::array({"Violence / Profanity"}));
}

TEST_F(FilterCheckTest, WithoutCompleteDatabasesTheFailModeDecides) {
    Build(4);
    std::remove(fixture->install.file("NoneYES.BIN").c_str());
    nlohmann::json j = Check("http://school.example/", kMonday10);
    EXPECT_EQ(j["rule"], "fail-closed");
    EXPECT_EQ(j["verdict"], "blocked");
    EXPECT_NE(j["reason"].get<std::string>().find("NoneYES.BIN"), std::string::npos) << j.dump(1);
    j = Check("http://school.example/", kMonday10, nullptr, " --fail open");
    EXPECT_EQ(j["verdict"], "allowed");
    EXPECT_EQ(j["rule"], "fail-open");

    // A damaged database is refused, never read past its end.
    fixture->install.writeFile(fixture->install.file("NoneYES.BIN"), std::string(600, 'V'));
    j = Check("http://school.example/", kMonday10);
    EXPECT_EQ(j["rule"], "fail-closed");
}

// A browser sent to the block page asks the proxy for it: the block page itself is allowed
// whatever else would decide (here its host is listed, then no access, then no databases),
// in any spelling of its URL; a URL that only looks like it is decided as always.
TEST_F(FilterCheckTest, TheBlockPageItselfIsAllowedBeforeEveryRule) {
    Build(7);
    // On a listed host (bad.example); its own query is no part of it.
    fixture->SetPolicy("RedirectedSite", "http://bad.example/proxy/restrict.htm?lang=en");
    struct Request {
        std::string url;
        bool blockPage;
    };
    const std::vector<Request> requests = {
        {"http://bad.example/proxy/restrict.htm", true},
        {"HTTP://BAD.Example./proxy/restrict.htm", true},
        {"http://bad.example:80/proxy/restrict.htm", true},
        {"http://bad.example/proxy/./restrict.htm", true},
        {"http://user@bad.example/proxy/x/../%72estrict.htm", true},
        {"http://bad.example/proxy/restrict.htm?url=http%3A%2F%2Fbad.example%2F&reason=no-access",
         true},
        {"http://bad.example/proxy/restrict.htm#top", true},
        {"http://bad.example/proxy/restrict.htm.x", false},
        {"http://bad.example/proxy/restrict.htmx", false},
        {"http://bad.example/proxy/", false},
        {"http://bad.example:8080/proxy/restrict.htm", false},
        {"https://bad.example/proxy/restrict.htm", false},
        {"http://www.bad.example/proxy/restrict.htm", false},
        {"http://bad.example/proxy/restrict.htm;x", false},
        {"http://bad.example/proxy/restrict.htm%3Fx", false},
        // Canonically the block page, but an origin server may read them as /proxy/x and
        // /restrict.htm.
        {"http://bad.example/proxy/x%3F/../restrict.htm", false},
        {"http://bad.example/proxy/..;/../restrict.htm", false},
        {"bad.example:80", false},
    };
    auto expectAll = [&](const char* rule) {
        std::vector<Case> cases;
        for (const Request& r : requests)
            cases.push_back({r.url, kMonday10, !r.blockPage, r.blockPage ? "block-page" : rule});
        Expect(cases);
    };
    for (const char* other : {"http://bad.example/proxy/x%3F/../restrict.htm",
                              "http://bad.example/proxy/..;/../restrict.htm"})
        EXPECT_EQ(Check(other, kMonday10)["canonical"], "http://bad.example/proxy/restrict.htm");
    expectAll("restricted-list");
    fixture->SetPolicy("NormalWEB", "3");
    expectAll("no-access");
    fixture->SetPolicy("NormalWEB", "1");

    // At an address and port of its own; what is not its URL stays blocked by no access, and
    // a block page that is no absolute URL lets nothing through.
    fixture->SetPolicy("NormalWEB", "3");
    fixture->SetPolicy("RedirectedSite", "http://127.0.0.1:3180/proxy/restrict.htm");
    Expect({
        {"http://2130706433:3180/proxy/restrict.htm", kMonday10, false, "block-page"},
        {"http://127.0.0.1/proxy/restrict.htm", kMonday10, true, "no-access"},
        {"127.0.0.1:3180", kMonday10, true, "no-access"},
    });
    for (const char* unusable : {"127.0.0.1:3180", "http:/127.0.0.1:3180/proxy/restrict.htm"}) {
        fixture->SetPolicy("RedirectedSite", unusable);
        Expect({
            {"127.0.0.1:3180", kMonday10, true, "no-access"},
            {"http://127.0.0.1:3180/proxy/restrict.htm", kMonday10, true, "no-access"},
        });
    }
    fixture->SetPolicy("NormalWEB", "1");

    // Without databases, closed: the block page still loads.
    fixture->SetPolicy("RedirectedSite", "http://bad.example/proxy/restrict.htm?lang=en");
    std::remove(fixture->install.file("NoneYES.BIN").c_str());
    expectAll("fail-closed");
}

namespace groups {

std::uint32_t Word(dbread::ListChoice list, dbread::WebAccess access, std::uint16_t mask) {
    return dbread::PackPolicyWord(
        {static_cast<unsigned>(list), static_cast<unsigned>(access), mask});
}
const std::uint32_t kFull = Word(dbread::ListChoice::kRestricted, dbread::WebAccess::kFull, 0);
const std::uint32_t kNone = Word(dbread::ListChoice::kRestricted, dbread::WebAccess::kNone, 0);
const std::uint32_t kSchoolWork =  // the approved list, School Work only
    Word(dbread::ListChoice::kApproved, dbread::WebAccess::kFiltered, 0x0200);

dbread::ClientGroup Group(std::string name, const std::vector<std::string>& members,
                          std::vector<std::string> users, std::uint32_t work,
                          std::uint32_t leisure) {
    dbread::ClientGroup g;
    g.name = std::move(name);
    for (const std::string& text : members) {
        dbread::AddressRange range;
        std::string error;
        EXPECT_TRUE(dbread::ParseAddressMember(text, range, error)) << text << ": " << error;
        g.addresses.push_back(range);
    }
    g.users = std::move(users);
    g.followsConsole = false;
    g.work = work;
    g.leisure = leisure;
    return g;
}

// In the administrator's order: a lab inside the pupils' block before them, staff, pupils
// (a block, a range, a user), a group the pupils' block hides, and guests who follow
// Headquarters (their stored words are stale: full access).
std::vector<dbread::ClientGroup> SchoolGroups() {
    dbread::ClientGroup guests = Group("guests", {"2001:db8::/32"}, {}, kFull, kFull);
    guests.followsConsole = true;
    return {
        Group("lab", {"10.2.9.0/24"}, {}, kNone, kNone),
        Group("staff", {"10.1.0.0/16"}, {"head"}, kFull, kFull),
        Group("pupils", {"10.2.0.0/16", "10.3.0.10-10.3.0.20"}, {"kid"}, kSchoolWork, kNone),
        Group("hidden", {"10.2.5.0/24"}, {}, kFull, kFull),
        guests,
    };
}

struct GroupCase {
    const char* client;  // "": no --client
    const char* user;    // "": no --user
    const char* url;
    const char* at;
    bool blocked;
    const char* rule;
    const char* group;  // nullptr: none
    int number = 0;
};

}  // namespace groups

class ClientGroupCheckTest : public FilterCheckTest {
  protected:
    void ExpectGroups(const std::vector<groups::GroupCase>& cases) {
        for (const groups::GroupCase& c : cases) {
            std::string extra;
            if (*c.client) extra += std::string(" --client '") + c.client + "'";
            if (*c.user) extra += std::string(" --user '") + c.user + "'";
            const std::string what = std::string(c.client) + " " + c.user + " " + c.url;
            int rc = -1;
            nlohmann::json j = Check(c.url, c.at, &rc, extra);
            ASSERT_TRUE(j.is_object()) << what;
            EXPECT_EQ(rc, c.blocked ? 1 : 0) << what;
            EXPECT_EQ(j["rule"], c.rule) << what << "\n" << j.dump(1);
            EXPECT_EQ(j["group"], c.group ? nlohmann::json(c.group) : nlohmann::json(nullptr))
                << what;
            if (c.group) {
                EXPECT_EQ(j["groupNumber"], c.number) << what;
            }
        }
    }
};

TEST_F(ClientGroupCheckTest, TheFirstGroupHoldingTheClientGivesThePeriodPolicy) {
    Build(8);
    fixture->SetPolicy("RedirectedSite", "http://block.example/stop.html");
    fixture->SetGroups(groups::SchoolGroups());
    ExpectGroups({
        // No client, or one no group holds: the console's policy.
        {"", "", "http://bad.example/", kMonday10, true, "restricted-list", nullptr},
        {"10.3.0.21", "", "http://bad.example/", kMonday10, true, "restricted-list", nullptr},
        {"2001:db9::1", "", "http://bad.example/", kMonday10, true, "restricted-list", nullptr},
        // Staff: full access in both periods.
        {"10.1.2.3", "", "http://bad.example/", kMonday10, false, "full-access", "staff", 2},
        {"10.1.2.3", "", "http://bad.example/", kSunday10, false, "full-access", "staff", 2},
        {"::ffff:10.1.2.3", "", "http://bad.example/", kMonday10, false, "full-access", "staff", 2},
        // Pupils: the approved list in work time, nothing in leisure time (the console's
        // work hours: the midday break is leisure).
        {"10.2.0.7", "", "http://school.example/", kMonday10, false, "approved-list", "pupils", 3},
        {"10.2.0.7", "", "http://bad.example/", kMonday10, true, "not-approved", "pupils", 3},
        {"10.3.0.15", "", "http://school.example/", kMonday10, false, "approved-list", "pupils", 3},
        {"10.2.0.7", "", "http://school.example/", kMondayNoon, true, "no-access", "pupils", 3},
        {"10.2.0.7", "", "http://school.example/", kSunday10, true, "no-access", "pupils", 3},
        // The administrator's entries and the block page stay the same for every group.
        {"10.2.0.7", "", "http://gamble.example/", kMonday10, false, "approved-site", "pupils", 3},
        {"10.2.0.7", "", "http://10.5.5.5/", kMonday10, true, "restricted-site", "pupils", 3},
        {"10.2.0.7", "", "http://block.example/stop.html", kSunday10, false, "block-page", "pupils",
         3},
        // Overlaps: the order decides.
        {"10.2.9.9", "", "http://school.example/", kMonday10, true, "no-access", "lab", 1},
        {"10.2.5.5", "", "http://bad.example/", kMonday10, true, "not-approved", "pupils", 3},
        // User names (in any case); address and user both held: the earlier group.
        {"10.9.9.9", "kid", "http://bad.example/", kMonday10, true, "not-approved", "pupils", 3},
        {"10.9.9.9", "KID", "http://school.example/", kMonday10, false, "approved-list", "pupils",
         3},
        {"10.9.9.9", "-", "http://bad.example/", kMonday10, true, "restricted-list", nullptr},
        {"10.1.0.1", "kid", "http://bad.example/", kMonday10, false, "full-access", "staff", 2},
        {"10.2.0.7", "head", "http://bad.example/", kMonday10, false, "full-access", "staff", 2},
        // A follower decides with the console's values, not its stored words.
        {"2001:db8::5", "", "http://bad.example/", kMonday10, true, "restricted-list", "guests", 5},
    });
    // ... and follows the console's changes at once.
    fixture->SetPolicy("NormalWEB", "3");
    ExpectGroups({
        {"2001:db8::5", "", "http://school.example/", kMonday10, true, "no-access", "guests", 5},
        {"", "", "http://school.example/", kMonday10, true, "no-access", nullptr},
        {"10.1.2.3", "", "http://school.example/", kMonday10, false, "full-access", "staff", 2},
    });

    // The text names the group too.
    std::string out;
    EXPECT_EQ(
        RunCommand(BuiltProgram("veldana-filter") +
                       " check http://bad.example/ --client 10.2.0.7 --at '" + kMonday10 + "'",
                   &out),
        1);
    EXPECT_NE(out.find("group:      pupils (number 3 in the order)"), std::string::npos) << out;
}

TEST_F(ClientGroupCheckTest, ADamagedGroupIsLeftOutAndTheOthersApply) {
    Build(9);
    dbread::GroupValues values = dbread::WriteGroupValues(groups::SchoolGroups());
    values["Group3Addresses"] = "10.2.0.0/16\n10.2.0.1/8";  // host bits set
    values["Group5Work"] = "not a word";
    fixture->SetGroupValues(values);
    ExpectGroups({
        {"10.2.0.7", "", "http://bad.example/", kMonday10, true, "restricted-list", nullptr},
        {"10.9.9.9", "kid", "http://bad.example/", kMonday10, true, "restricted-list", nullptr},
        {"2001:db8::5", "", "http://bad.example/", kMonday10, true, "restricted-list", nullptr},
        {"10.1.2.3", "", "http://bad.example/", kMonday10, false, "full-access", "staff", 2},
        {"10.2.9.9", "", "http://school.example/", kMonday10, true, "no-access", "lab", 1},
        {"10.2.5.5", "", "http://bad.example/", kMonday10, false, "full-access", "hidden", 4},
    });
    nlohmann::json j = Check("http://bad.example/", kMonday10);
    ASSERT_EQ(j["groupsLeftOut"].size(), 2u) << j.dump(1);
    EXPECT_NE(j["groupsLeftOut"][0].get<std::string>().find("pupils"), std::string::npos);
    EXPECT_NE(j["groupsLeftOut"][1].get<std::string>().find("guests"), std::string::npos);

    // A client that is no address, a user without a client: usage errors.
    for (const char* extra : {" --client 10.2.0.300", " --client ''", " --user kid"}) {
        std::string err;
        EXPECT_EQ(RunCommand(BuiltProgram("veldana-filter") + " check http://bad.example/" + extra,
                             nullptr, &err),
                  2)
            << extra;
        EXPECT_NE(err.find("usage"), std::string::npos) << err;
    }
}

}  // namespace
