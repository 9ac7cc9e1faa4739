// Two filter nodes behind HAProxy, fed by one console: the console publishes its bundle into
// a folder that veldana-update-server serves on loopback, each node syncs it into its own
// folder, and a Squid per node (on its own loopback address, with squid-config --node) decides
// from that folder. Requests go through HAProxy (TCP, round robin over both Squids) to an nginx
// origin. A policy change and a list rebuild reach both nodes with one sync each; a tampered
// file, a bad signature, a transfer cut short and a killed sync leave both on their last good
// set; a node restarted while the console is down filters with its last set.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "bundle/folder.h"
#include "bundle/manifest.h"
#include "bundle/sync.h"
#include "sitelists/site_list.h"
#include "tests/filter/filter_fixture.h"
#include "tests/support/http_peers.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::BuiltProgram;
using testsupport::RunCommand;

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr int kNodes = 2;

std::string Q(const std::string& s) {
    return "'" + s + "'";
}

// True once address:port accepts a connection (up to `ms`).
bool WaitForListener(const std::string& address, int port, int ms = 20000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Bytes the update server sent for `target`, summed over its log's lines.
std::uint64_t BytesSent(const std::string& log, const std::string& target) {
    std::uint64_t total = 0;
    const std::string key = "\"GET " + target + " ";
    for (std::size_t at = 0; (at = log.find(key, at)) != std::string::npos; ++at) {
        const std::size_t quote = log.find('"', at + key.size());
        unsigned status = 0;
        unsigned long long bytes = 0;
        if (std::sscanf(log.c_str() + quote + 1, " %u %llu", &status, &bytes) == 2) total += bytes;
    }
    return total;
}

class NodesTest : public ::testing::Test {
  protected:
    struct Node {
        std::string address, dir, folder;  // Squid's address, its own files, the synced folder
        int port = 0;
        testsupport::ChildProcess squid;
    };

    void SetUp() override {
        for (const char* program : {"/usr/sbin/squid", "/usr/sbin/haproxy", "/usr/sbin/nginx",
                                    "/usr/bin/curl", kFakeTime})
            if (access(program, X_OK) != 0 && access(program, R_OK) != 0)
                GTEST_SKIP() << program << " is not installed";
        // Name servers at 127.53.255.1-3; the origin, the Squids and HAProxy beside them.
        net = std::string(VELDANA_DNS_NET) + "255.";
        fixture = std::make_unique<filtertest::FilterInstallation>(net);
        std::string why;
        if (!fixture->Available(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(fixture->Build(why)) << why;
        fixture->SetPolicy("RedirectedSite", "http://block.example/stop.html");
        helper = fixture->OpenToSquid(dir);
        // The helpers' clock: a Monday in work time.
        fixture->install.writeFile(dir + "/clock", "2026-12-07 10:00:00\n");
        chmod((dir + "/clock").c_str(), 0644);

        fs::create_directories(root() + "/keys");
        ASSERT_EQ(Filter("bundle-key --out " + Q(root() + "/keys")), 0);
        ASSERT_EQ(Publish(), 0);
        ServeBundle();

        origin = net + "10";
        secondOrigin = net + "11";
        ASSERT_TRUE(StartNginx()) << testsupport::ReadWholeFile(dir + "/nginx.err");
        for (int i = 0; i < kNodes; ++i) {
            Node& n = nodes[i];
            n.address = net + std::to_string(21 + i);
            n.dir = dir + "/node" + std::to_string(i + 1);
            n.folder = root() + "/node" + std::to_string(i + 1);
            fs::create_directories(n.dir);
            chmod(n.dir.c_str(), 0777);
            ASSERT_EQ(Sync(n), 0) << syncErr;
            n.port = testsupport::FreeLoopbackPort();
            ASSERT_TRUE(StartSquid(n)) << testsupport::ReadWholeFile(n.dir + "/cache.log");
        }
        ASSERT_TRUE(StartHaproxy()) << testsupport::ReadWholeFile(dir + "/haproxy.out");
    }

    std::string root() const { return fixture->install.root(); }
    std::string served() const { return root() + "/served"; }
    // Where the served folder keeps a file of the given SHA-256, and its manifest.
    std::string ServedFile(const std::string& sha) const {
        return served() + "/" + std::string(bundle::kFilesFolder) + "/" + sha;
    }
    std::string ServedManifest() const {
        return served() + "/" + std::string(bundle::kManifestFile);
    }

    int Filter(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
        return RunCommand(BuiltProgram("veldana-filter") + " " + args, out, err);
    }
    int Publish() {
        return Filter("publish --registry " + Q(fixture->install.registryPath()) + " --key " +
                      Q(root() + "/keys/bundle.key") + " --into " + Q(served()));
    }
    std::string SyncCommand(const Node& n) const {
        return BuiltProgram("veldana-filter") + " sync " + url + " --key " +
               Q(root() + "/keys/bundle.pub") + " --into " + Q(n.folder);
    }
    int Sync(const Node& n) {
        syncErr.clear();
        return RunCommand(SyncCommand(n), nullptr, &syncErr);
    }
    void ServeBundle(std::vector<std::string> extra = {}) {
        server = std::make_unique<testsupport::UpdateServerPeer>();
        extra.insert(extra.begin(), {"--bundle", served()});
        ASSERT_TRUE(server->Start({}, extra)) << server->Output();
        url = "http://127.0.0.1:" + std::to_string(server->port());
    }
    // Where a node's current link points.
    static std::string Current(const Node& n) {
        std::error_code ec;
        return fs::read_symlink(n.folder + "/" + std::string(bundle::kCurrentLink), ec).string();
    }
    std::string ServedSha(const std::string& role) {
        bundle::Manifest m;
        std::string error;
        EXPECT_TRUE(bundle::ReadManifestFile(ServedManifest(), m, error)) << error;
        const bundle::FileEntry* f = m.Find(role);
        return f ? f->sha256 : "";
    }

    // A rebuild of the console's databases with `address` among the administrator's
    // restricted sites. The list databases are put back as they were (a rebuild writes each
    // anew), so that the one holding the administrator's sites alone changes.
    bool RebuildListing(const std::string& address, std::string& error) {
        const char* kept[] = {"NoneYES.BIN", "VeldaNOT.BIN", "VeldaYES.BIN"};
        for (const char* db : kept)
            fs::copy_file(fixture->install.file(db), fixture->install.file(db) + ".kept",
                          fs::copy_options::overwrite_existing);
        if (sitelists::SetSiteName(sitelists::SiteList::kRestricted, nextSite++, address) != 1 ||
            sitelists::SaveSiteList() != 1) {
            error = "site entry not taken: " + address;
            return false;
        }
        if (!fixture->Rebuild(error)) return false;
        for (const char* db : kept)
            fs::rename(fixture->install.file(db) + ".kept", fixture->install.file(db));
        return true;
    }

    bool StartNginx() {
        fs::create_directories(dir + "/nginx-temp");
        std::string conf =
            "worker_processes 1;\ndaemon off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
            "/nginx.err;\nevents { worker_connections 64; }\nhttp {\n" + "    access_log off;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("    ") + t + "_temp_path " + dir + "/nginx-temp/" + t + ";\n";
        conf += "    server {\n        listen " + origin + ":80;\n        listen " + secondOrigin +
                ":80;\n        location / { return 200 \"origin $host$uri\\n\"; }\n    }\n}\n";
        fixture->install.writeFile(dir + "/nginx.conf", conf);
        return nginx.Start({"/usr/sbin/nginx", "-c", dir + "/nginx.conf"}, dir + "/nginx.out") &&
               WaitForListener(origin, 80) && WaitForListener(secondOrigin, 80);
    }

    bool StartSquid(Node& n) {
        std::string out;
        RunCommand(helper + " squid-config --node " + Q(n.folder), &out);
        // The helper under the fixed clock: decisions do not depend on when the test runs.
        const std::string clocked = std::string("/usr/bin/env LD_PRELOAD=") + kFakeTime +
                                    " FAKETIME_TIMESTAMP_FILE=" + dir +
                                    "/clock FAKETIME_NO_CACHE=1 DONT_FAKE_MONOTONIC=1 "
                                    "NO_FAKE_STAT=1 " +
                                    helper + " ";
        const std::size_t at = out.find(helper + " ");
        if (at == std::string::npos) return false;
        out.replace(at, helper.size() + 1, clocked);
        std::string hosts;
        for (const char* name : {"bad.example", "school.example", "paths.example"})
            hosts += origin + " " + name + "\n";
        fixture->install.writeFile(n.dir + "/hosts", hosts);
        const std::string conf = "http_port " + n.address + ":" + std::to_string(n.port) +
                                 "\npid_filename " + n.dir + "/squid.pid\ncache_log " + n.dir +
                                 "/cache.log\naccess_log " + n.dir + "/access.log\ncoredump_dir " +
                                 n.dir +
                                 "\ncache deny all\nshutdown_lifetime 1 seconds\nhosts_file " +
                                 n.dir + "/hosts\n" + out + "http_access allow all\n";
        fixture->install.writeFile(n.dir + "/squid.conf", conf);
        if (!n.squid.Start({"/usr/sbin/squid", "-f", n.dir + "/squid.conf", "-N", "-d1"},
                           n.dir + "/squid.out"))
            return false;
        return WaitForListener(n.address, n.port);
    }

    bool StartHaproxy() {
        proxyAddress = net + "30";
        proxyPort = testsupport::FreeLoopbackPort();
        std::string conf = "global\n    maxconn 200\n    pidfile " + dir +
                           "/haproxy.pid\ndefaults\n    mode tcp\n    timeout connect 5s\n"
                           "    timeout client 30s\n    timeout server 30s\n"
                           "frontend squids_in\n    bind " +
                           proxyAddress + ":" + std::to_string(proxyPort) +
                           "\n    default_backend squids\nbackend squids\n    balance roundrobin\n";
        for (int i = 0; i < kNodes; ++i)
            conf += "    server node" + std::to_string(i + 1) + " " + nodes[i].address + ":" +
                    std::to_string(nodes[i].port) + " check inter 300ms fall 1 rise 1\n";
        fixture->install.writeFile(dir + "/haproxy.cfg", conf);
        // -db: in the foreground, its own config and pid file; no service of the machine.
        if (!haproxy.Start({"/usr/sbin/haproxy", "-db", "-f", dir + "/haproxy.cfg"},
                           dir + "/haproxy.out"))
            return false;
        return WaitForListener(proxyAddress, proxyPort);
    }

    // A request through HAProxy: "allowed", the block page's reason, or what came back.
    std::string Decision(const std::string& target) {
        std::string out;
        RunCommand("curl -s -o /dev/null --max-time 10 -x http://" + proxyAddress + ":" +
                       std::to_string(proxyPort) + " -w '%{http_code} %{redirect_url}' " +
                       Q(target),
                   &out);
        if (out.rfind("200 ", 0) == 0) return "allowed";
        const std::size_t reason = out.find("&reason=");
        if (out.rfind("302 http://block.example/stop.html?", 0) == 0 && reason != std::string::npos)
            return out.substr(reason + 8);
        return out;
    }
    // Asks each expectation `rounds` times in a row through HAProxy (round robin: each node
    // answers every other request); the failures.
    struct Expect {
        std::string target, decision;
    };
    std::string Mismatches(const std::vector<Expect>& expected, int rounds = 2) {
        std::string wrong;
        for (const Expect& e : expected)
            for (int i = 0; i < rounds * kNodes; ++i) {
                const std::string got = Decision(e.target);
                if (got != e.decision)
                    wrong += e.target + ": " + got + " instead of " + e.decision + "\n";
            }
        return wrong;
    }
    // Requests each Squid logged so far.
    std::array<std::size_t, kNodes> Logged() {
        std::array<std::size_t, kNodes> counts{};
        for (int i = 0; i < kNodes; ++i) {
            const std::string log = testsupport::ReadWholeFile(nodes[i].dir + "/access.log");
            counts[i] = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
        }
        return counts;
    }
    // Both Squids answered some of the requests made since `before` (their logs are written
    // a moment after the answer).
    void ExpectBothAnswered(const std::array<std::size_t, kNodes>& before) {
        std::array<std::size_t, kNodes> now{};
        for (int i = 0; i < 50; ++i) {
            now = Logged();
            if (now[0] > before[0] && now[1] > before[1]) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int i = 0; i < kNodes; ++i)
            EXPECT_GT(now[i], before[i]) << "node " << i + 1 << " answered none";
    }
    // Time until `rounds` requests in a row through HAProxy give `expected` for every target.
    double SecondsUntil(Clock::time_point start, const std::vector<Expect>& expected) {
        for (int i = 0; i < 100; ++i) {
            if (Mismatches(expected).empty())
                return std::chrono::duration<double>(Clock::now() - start).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << Mismatches(expected);
        return -1;
    }

    std::unique_ptr<filtertest::FilterInstallation> fixture;
    std::string net, dir, helper, origin, secondOrigin, url, syncErr, proxyAddress;
    int proxyPort = 0;
    int nextSite = 10;  // the fixture's own restricted sites come first
    std::unique_ptr<testsupport::UpdateServerPeer> server;
    std::array<Node, kNodes> nodes;
    testsupport::ChildProcess nginx, haproxy;
};

TEST_F(NodesTest, TwoNodesBehindHaproxyFollowTheConsoleAndKeepTheirLastGoodSet) {
    const std::string bad = "http://bad.example/", school = "http://school.example/",
                      news = "http://" + origin + "/", sport = "http://" + secondOrigin + "/";
    const std::vector<Expect> first = {
        {bad, "restricted-list"}, {school, "allowed"}, {news, "allowed"}, {sport, "allowed"}};

    // 1. A listed URL blocked and an unlisted one fetched, on both nodes.
    auto before = Logged();
    EXPECT_EQ(Mismatches(first), "");
    ExpectBothAnswered(before);

    // 2. No access at all, published and synced once on each node.
    fixture->SetPolicy("NormalWEB", "3");
    auto start = Clock::now();
    ASSERT_EQ(Publish(), 0);
    for (const Node& n : nodes) ASSERT_EQ(Sync(n), 0) << syncErr;
    before = Logged();
    const std::vector<Expect> noAccess = {{school, "no-access"}, {news, "no-access"}};
    const double policySeconds = SecondsUntil(start, noAccess);
    ExpectBothAnswered(before);
    std::printf("policy change: publish + one sync per node to both nodes deciding anew: %.2f s\n",
                policySeconds);
    fixture->SetPolicy("NormalWEB", "1");
    ASSERT_EQ(Publish(), 0);
    for (const Node& n : nodes) ASSERT_EQ(Sync(n), 0) << syncErr;
    EXPECT_GE(SecondsUntil(Clock::now(), first), 0);

    // 3. A rebuild with the origin's address among the administrator's restricted sites: only
    // the changed database is sent.
    // The databases: every role after the policy snapshot.
    const std::vector<std::string> roles(bundle::kRoles.begin() + 1, bundle::kRoles.end());
    std::vector<std::string> oldSha(roles.size());
    for (std::size_t r = 0; r < roles.size(); ++r) oldSha[r] = ServedSha(roles[r]);
    std::string error;
    ASSERT_TRUE(RebuildListing(origin, error)) << error;
    const std::size_t logBefore = server->Log().size();
    start = Clock::now();
    ASSERT_EQ(Publish(), 0);
    for (const Node& n : nodes) ASSERT_EQ(Sync(n), 0) << syncErr;
    const double listSeconds =
        SecondsUntil(start, {{news, "restricted-site"}, {school, "allowed"}});
    std::printf("list rebuild: publish + one sync per node to both nodes deciding anew: %.2f s\n",
                listSeconds);
    const std::string log = server->Log().substr(logBefore);
    int changed = 0;
    for (std::size_t r = 0; r < roles.size(); ++r) {
        const std::string sha = ServedSha(roles[r]);
        const std::uint64_t sent =
            BytesSent(log, "/" + std::string(bundle::kFilesFolder) + "/" + sha);
        const std::uint64_t size = fs::file_size(ServedFile(sha));
        std::printf("after the rebuild, %-13s %s: %llu bytes sent to %d nodes\n", roles[r].c_str(),
                    sha == oldSha[r] ? "unchanged" : "changed  ",
                    static_cast<unsigned long long>(sent), kNodes);
        if (sha == oldSha[r]) {
            EXPECT_EQ(sent, 0u) << roles[r] << " unchanged, sent again";
            continue;
        }
        ++changed;
        EXPECT_EQ(sent, size * kNodes) << roles[r];
    }
    EXPECT_EQ(changed, 1) << "the rebuild changed one database";
    EXPECT_NE(ServedSha("NoneNOT.BIN"), oldSha[0]) << "the administrator's sites changed";
    const std::vector<Expect> good = {{bad, "restricted-list"},
                                      {school, "allowed"},
                                      {news, "restricted-site"},
                                      {sport, "allowed"}};
    std::array<std::string, kNodes> goodSets;
    for (int i = 0; i < kNodes; ++i) goodSets[i] = Current(nodes[i]);
    auto expectLastGoodSet = [&](const std::string& what) {
        for (int i = 0; i < kNodes; ++i) EXPECT_EQ(Current(nodes[i]), goodSets[i]) << what;
        EXPECT_EQ(Mismatches(good), "") << what;
    };

    // 4. Failures leave both nodes on their last good set, with a message and a failed sync.
    // A publication of no access: its policy file tampered with, then its manifest.
    fixture->SetPolicy("NormalWEB", "3");
    ASSERT_EQ(Publish(), 0);
    const std::string manifestPath = ServedManifest();
    const std::string manifest = testsupport::ReadWholeFile(manifestPath);
    const std::string policyFile = ServedFile(ServedSha(std::string(bundle::kPolicyRole)));
    const std::string policy = testsupport::ReadWholeFile(policyFile);
    struct Damage {
        const char* what;
        const char* message;  // in sync's error
        std::function<void()> apply, undo;
    };
    const Damage damages[] = {
        {"a tampered file", "SHA-256",
         [&] {
             std::string other = policy;
             other[other.size() / 2] ^= 1;
             fixture->install.writeFile(policyFile, other);
         },
         [&] { fixture->install.writeFile(policyFile, policy); }},
        {"a bad signature", "signature",
         [&] {
             std::string other = manifest;
             other.replace(other.find("\ntime "), 6, "\ntime 1");
             fixture->install.writeFile(manifestPath, other);
         },
         [&] { fixture->install.writeFile(manifestPath, manifest); }},
    };
    for (const Damage& d : damages) {
        d.apply();
        for (const Node& n : nodes) {
            EXPECT_EQ(Sync(n), 1) << d.what;
            EXPECT_NE(syncErr.find(d.message), std::string::npos) << d.what << ": " << syncErr;
        }
        expectLastGoodSet(d.what);
        d.undo();
    }

    // Then the second origin restricted too, served slowly: each node's sync killed, then the
    // server stopped, mid-way through the changed database.
    ASSERT_TRUE(RebuildListing(secondOrigin, error)) << error;
    ASSERT_EQ(Publish(), 0);
    for (const Node& n : nodes) {
        // Waits until a partial copy under the node's files holds more than `held` bytes; its
        // size.
        auto waitForPartial = [&](std::uintmax_t held) {
            for (int i = 0; i < 1500; ++i) {
                std::error_code ec;
                for (const auto& e :
                     fs::directory_iterator(n.folder + "/" + std::string(bundle::kFilesFolder), ec))
                    if (e.path().filename().string().rfind(bundle::kPartialPrefix, 0) == 0 &&
                        e.file_size(ec) > held && !ec)
                        return e.file_size(ec);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return std::uintmax_t{0};
        };
        ServeBundle({"--rate", "262144", "--min-rate", "0"});
        testsupport::ChildProcess killed;
        ASSERT_TRUE(killed.Start({"/bin/sh", "-c", "exec " + SyncCommand(n)}, dir + "/killed.out"));
        EXPECT_GT(waitForPartial(0), 0u) << "the killed sync";
        ::kill(killed.pid(), SIGKILL);
        killed.Stop();
        const std::uintmax_t held = waitForPartial(0);
        expectLastGoodSet("a sync killed");

        int status = 0;
        std::thread cut([&] { status = Sync(n); });
        EXPECT_GT(waitForPartial(held), 0u) << "the resumed transfer";
        server->Stop();
        cut.join();
        EXPECT_EQ(status, 1) << "a transfer cut short";
        EXPECT_NE(syncErr.find("cut short"), std::string::npos) << syncErr;
        expectLastGoodSet("a transfer cut short");
    }

    // The console back: the next sync on each node takes the new set whole.
    ServeBundle();
    for (const Node& n : nodes) ASSERT_EQ(Sync(n), 0) << syncErr;
    const std::vector<Expect> last = {{school, "no-access"}, {sport, "no-access"}};
    EXPECT_GE(SecondsUntil(Clock::now(), last), 0);

    // 5. The console down, a node's Squid restarted: it filters with its last set.
    server->Stop();
    EXPECT_EQ(Sync(nodes[0]), 1);
    nodes[0].squid.Stop();
    ASSERT_TRUE(StartSquid(nodes[0])) << testsupport::ReadWholeFile(nodes[0].dir + "/cache.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // HAProxy sees it up again
    before = Logged();
    EXPECT_EQ(Mismatches(last), "");
    EXPECT_EQ(Mismatches({{bad, "no-access"}}), "");
    ExpectBothAnswered(before);
}

}  // namespace
