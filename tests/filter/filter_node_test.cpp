// A filter node: veldana-filter deciding from a set synced into its folder (--node) instead of
// the console's store. Sets are what publish writes, laid out as sync lays them out
// (DIR/sets/<name>/ with the files under their role names, DIR/current a link to it, swapped
// by one rename), so that a test can damage one before it is swapped in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "bundle/folder.h"
#include "bundle/manifest.h"
#include "bundle/publish.h"
#include "bundle/signing.h"
#include "bundle/snapshot.h"
#include "bundle/sync.h"
#include "dbread/contract.h"
#include "tests/filter/filter_fixture.h"

namespace {

namespace fs = std::filesystem;
using filtertest::Helper;
using testsupport::BuiltProgram;
using testsupport::RunCommand;

constexpr const char* kMonday10 = "2026-12-07 10:00";    // work time
constexpr const char* kMondayNoon = "2026-12-07 12:30";  // the midday break: leisure

dbread::ClientGroup Group(std::string name, const std::string& member, dbread::WebAccess access) {
    dbread::ClientGroup g;
    g.name = std::move(name);
    dbread::AddressRange range;
    std::string error;
    EXPECT_TRUE(dbread::ParseAddressMember(member, range, error)) << error;
    g.addresses.push_back(range);
    g.followsConsole = false;
    g.work = g.leisure = dbread::PackPolicyWord(
        {static_cast<unsigned>(dbread::ListChoice::kRestricted), static_cast<unsigned>(access), 0});
    return g;
}

class FilterNodeTest : public ::testing::Test {
  protected:
    // Each test runs in a process of its own, side by side: name servers at 127.53.216. to
    // .218.
    void Build(int block) {
        fixture = std::make_unique<filtertest::FilterInstallation>(
            std::string(VELDANA_DNS_NET) + std::to_string(216 + block) + ".");
        std::string why;
        if (!fixture->Available(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(fixture->Build(why)) << why;
        fixture->SetPolicy("RedirectedSite", "http://block.example/stop.html");
        fs::create_directories(keys());
        ASSERT_TRUE(bundle::MakeKeyPair(keys(), why)) << why;
        fs::create_directories(node());
    }
    std::string root() const { return fixture->install.root(); }
    std::string keys() const { return root() + "/keys"; }
    std::string served() const { return root() + "/served"; }
    std::string node() const { return root() + "/node"; }

    // Publishes the console's state; the version.
    std::uint64_t Publish() {
        bundle::PublishOptions o{fixture->install.registryPath(), keys() + "/bundle.key", served()};
        bundle::PublishResult result;
        std::string error;
        EXPECT_TRUE(bundle::Publish(o, result, error)) << error;
        return result.version;
    }
    // The served bundle as node()/sets/<name>; its folder.
    std::string MakeSet(const std::string& name) {
        bundle::Manifest manifest;
        std::string error;
        const std::string manifestPath = served() + "/" + std::string(bundle::kManifestFile);
        EXPECT_TRUE(bundle::ReadManifestFile(manifestPath, manifest, error)) << error;
        const std::string dir = node() + "/" + std::string(bundle::kSetsFolder) + "/" + name;
        fs::create_directories(dir);
        for (const bundle::FileEntry& file : manifest.files)
            fs::copy_file(served() + "/" + std::string(bundle::kFilesFolder) + "/" + file.sha256,
                          dir + "/" + file.role);
        fs::copy_file(manifestPath, dir + "/" + std::string(bundle::kManifestFile));
        return dir;
    }
    // Points node()/current at sets/<name> by one rename, as sync does.
    void Swap(const std::string& name) {
        const std::string temp = node() + "/.new-link";
        fs::remove(temp);
        ASSERT_EQ(::symlink((std::string(bundle::kSetsFolder) + "/" + name).c_str(), temp.c_str()),
                  0);
        ASSERT_EQ(
            ::rename(temp.c_str(), (node() + "/" + std::string(bundle::kCurrentLink)).c_str()), 0);
    }

    nlohmann::json Check(const std::string& url, const std::string& extra, int* status = nullptr) {
        std::string out, err;
        const int rc = RunCommand(
            BuiltProgram("veldana-filter") + " check '" + url + "' --json " + extra, &out, &err);
        if (status) *status = rc;
        EXPECT_TRUE(rc == 0 || rc == 1) << url << ": " << err;
        return nlohmann::json::parse(out, nullptr, false);
    }

    // The answer of a running helper to an ACL request for `url`.
    static std::string Ask(Helper& h, int id, const std::string& url) {
        h.Send(std::to_string(id) + " " + url + " 10.9.9.9 GET -\n");
        return h.Line();
    }
    // Asks until the answer begins with `prefix` (a set swapped in is seen at a look about
    // once a second); the last answer.
    static std::string AskUntil(Helper& h, int& id, const std::string& url,
                                const std::string& prefix) {
        std::string answer;
        for (int i = 0; i < 50; ++i) {
            answer = Ask(h, ++id, url);
            if (answer.find(prefix) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return answer;
    }

    std::unique_ptr<filtertest::FilterInstallation> fixture;
};

TEST_F(FilterNodeTest, NodeDecidesAsTheConsoleWithoutTheConsolesFiles) {
    Build(0);
    fixture->SetGroups({Group("staff", "10.1.0.0/16", dbread::WebAccess::kFull),
                        Group("lab", "10.2.0.0/16", dbread::WebAccess::kNone)});
    struct Case {
        const char* url;
        const char* at;
        const char* client;  // "": none
    };
    const Case cases[] = {
        {"http://bad.example/", kMonday10, ""},
        {"http://school.example/", kMonday10, ""},
        {"http://paths.example/ads/x.gif", kMonday10, ""},
        {"http://alias.example/", kMondayNoon, ""},
        {"http://www.veldana.test/", kMonday10, ""},
        {"http://10.5.5.5/", kMonday10, ""},
        {"http://block.example/stop.html", kMonday10, ""},
        {"http://bad.example/", kMonday10, "10.1.2.3"},
        {"http://school.example/", kMonday10, "10.2.0.7"},
        {"http://school.example/", kMonday10, "10.3.0.1"},
    };
    auto extra = [](const Case& c, const std::string& source) {
        std::string e = source + " --at '" + c.at + "'";
        if (*c.client) e += std::string(" --client ") + c.client;
        return e;
    };
    std::vector<nlohmann::json> console;
    for (const Case& c : cases) console.push_back(Check(c.url, extra(c, "")));

    ASSERT_EQ(Publish(), 1u);
    MakeSet("1");
    Swap("1");
    // The console's databases gone from their paths: a node has only its set.
    bundle::PolicySnapshot snapshot;
    std::string error;
    ASSERT_TRUE(bundle::ReadPolicySnapshot(fixture->install.registryPath(), snapshot, error));
    for (dbread::PolicyKeyId id :
         {dbread::kPolicyNormalDataFile, dbread::kPolicyLeisureDataFile, dbread::kPolicyNoneNotFile,
          dbread::kPolicyNoneYesFile, dbread::kPolicyDnsDataFile}) {
        const std::string path = snapshot.policy[std::string(dbread::PolicyValueOf(id).name)];
        fs::rename(path, path + ".gone");
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const nlohmann::json j = Check(cases[i].url, extra(cases[i], "--node " + node()));
        EXPECT_EQ(j, console[i]) << cases[i].url << " " << cases[i].client << "\n"
                                 << j.dump(1) << "\n"
                                 << console[i].dump(1);
    }
    EXPECT_EQ(console[7]["group"], "staff");
    EXPECT_EQ(console[8]["rule"], "no-access");

    std::string out;
    ASSERT_EQ(RunCommand(BuiltProgram("veldana-filter") + " squid-config --node " + node(), &out),
              0);
    EXPECT_NE(out.find(" acl --node " + node() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("deny_info 302:http://block.example/stop.html?"), std::string::npos) << out;
}

TEST_F(FilterNodeTest, ARunningHelperTakesEachGoodSetAndKeepsItsSetOverADamagedOne) {
    Build(1);
    ASSERT_EQ(Publish(), 1u);
    MakeSet("1");
    Swap("1");
    Helper h;
    const std::string errPath = root() + "/helper.err";
    ASSERT_TRUE(h.Start(
        {BuiltProgram("veldana-filter"), "acl", "--node", node(), "--at", kMonday10}, errPath));
    int id = 0;
    EXPECT_EQ(Ask(h, ++id, "http://school.example/").substr(2, 2), "OK");
    EXPECT_NE(Ask(h, ++id, "http://bad.example/").find("ERR message=restricted-list"),
              std::string::npos);

    // No access at all: published, synced, swapped in; the helper follows without a restart.
    fixture->SetPolicy("NormalWEB", "3");
    ASSERT_EQ(Publish(), 2u);
    MakeSet("2");
    Swap("2");
    EXPECT_NE(AskUntil(h, id, "http://school.example/", "ERR message=no-access")
                  .find("ERR message=no-access"),
              std::string::npos);

    // Full access, but a damaged restricted database in the set: the set in use stays, its
    // policy with it, and the trouble is told once.
    fixture->SetPolicy("NormalWEB", "2");
    ASSERT_EQ(Publish(), 3u);
    const std::string damaged = MakeSet("3");
    const std::string target = damaged + "/VeldaNOT.BIN";
    fs::remove(target);
    fixture->install.writeFile(target, "not a database at all");
    Swap("3");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(Ask(h, ++id, "http://school.example/").find("ERR message=no-access"),
                  std::string::npos);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    std::string err;
    ASSERT_EQ(RunCommand("cat " + errPath, &err), 0);
    std::size_t told = 0;
    for (std::size_t at = 0; (at = err.find("VeldaNOT.BIN", at)) != std::string::npos; ++at) ++told;
    EXPECT_EQ(told, 1u) << err;

    // The same publication synced whole: taken.
    MakeSet("3-again");
    Swap("3-again");
    EXPECT_NE(
        AskUntil(h, id, "http://bad.example/", " OK ").find(" OK log=allowed,rule:full-access"),
        std::string::npos);
    EXPECT_EQ(h.Finish(), 0);
}

TEST_F(FilterNodeTest, ANodeWithoutAUsableSetDecidesByTheFailMode) {
    Build(2);
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"nothing synced", [] {}},
        {"a set without its policy",
         [this] {
             Publish();
             fs::remove(MakeSet("1") + "/" + std::string(bundle::kPolicyRole));
             Swap("1");
         }},
        {"a link to no set", [this] { Swap("9"); }},
    };
    for (const Case& c : cases) {
        c.prepare();
        int rc = -1;
        nlohmann::json j =
            Check("http://school.example/", "--node " + node() + " --at '" + kMonday10 + "'", &rc);
        EXPECT_EQ(rc, 1) << c.what;
        EXPECT_EQ(j["rule"], "fail-closed") << c.what;
        EXPECT_EQ(j["databases"], false) << c.what;
        j = Check("http://school.example/",
                  "--node " + node() + " --fail open --at '" + kMonday10 + "'", &rc);
        EXPECT_EQ(rc, 0) << c.what;
        EXPECT_EQ(j["rule"], "fail-open") << c.what;
    }
    // --node names the node's own set, not a console's store beside it.
    std::string out, err;
    EXPECT_EQ(RunCommand(BuiltProgram("veldana-filter") + " check http://a.example/ --node " +
                             node() + " --registry " + fixture->install.registryPath(),
                         &out, &err),
              2);
}

}  // namespace
