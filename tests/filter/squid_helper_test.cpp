// veldana-filter as Squid runs it, over pipes: the external ACL protocol with channel ids
// (answers out of order, a slow name not holding up the others, bad lines answered), the
// URL rewriter without ids, the log of blocked requests, a helper that sleeps while a
// name is resolved, and the client groups chosen by each line's client and user. The system
// resolver is pointed at a scripted name server on loopback in a mount namespace of the helper's
// own.
#include "filter/squid_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "dbread/contract.h"
#include "tests/filter/filter_fixture.h"

namespace {

using filtertest::Helper;
using testsupport::BuiltProgram;

// The question name of a DNS query.
std::string QuestionName(const dnspeers::Bytes& q) {
    std::string name;
    for (std::size_t i = 12; i < q.size() && q[i] != 0 && i + q[i] < q.size(); i += q[i] + 1) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(&q[i + 1]), q[i]);
    }
    return name;
}

// How often the main thread of a process has gone to sleep so far.
long Sleeps(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

class SquidHelperTest : public ::testing::Test {
  protected:
    void Build(int block) {
        // Name servers at 127.53.245. to .247., and .235.
        const int octet = block < 3 ? 245 + block : 235;
        fixture = std::make_unique<filtertest::FilterInstallation>(std::string(VELDANA_DNS_NET) +
                                                                   std::to_string(octet) + ".");
        std::string why;
        if (!fixture->Available(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(fixture->Build(why)) << why;
        fixture->SetPolicy("RedirectedSite", "http://block.example/stop.html");
    }
    std::string ErrPath() const { return fixture->install.root() + "/helper.err"; }

    // A resolv.conf naming `dnsAddress`, or empty (and the test skipped) when the helper
    // cannot have a mount namespace of its own to use it.
    std::string ResolvConf(const std::string& dnsAddress) {
        const std::string resolv = fixture->install.root() + "/resolv.conf";
        fixture->install.writeFile(resolv,
                                   "nameserver " + dnsAddress + "\noptions timeout:3 attempts:1\n");
        std::string probe;
        if (testsupport::RunCommand("unshare -m true", nullptr, &probe) != 0) return {};
        return resolv;
    }
    // veldana-filter ARGS with `resolv` as its /etc/resolv.conf.
    bool StartWithResolver(Helper& h, const std::string& resolv, const std::string& args) {
        return h.Start({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                        "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\" " + args, resolv,
                        BuiltProgram("veldana-filter")},
                       ErrPath());
    }

    std::unique_ptr<filtertest::FilterInstallation> fixture;
};

TEST(SquidHelperLines, ChannelsUrlsAndClients) {
    struct Case {
        const char* line;
        filter::HelperKind kind;
        bool ok;
        const char* channel;  // nullptr: none
        const char* url;
        const char* client;
        const char* user = "-";
        const char* method = "-";
    };
    const Case cases[] = {
        {"7 http://a.example/ 10.0.0.1 GET -", filter::HelperKind::kExternalAcl, true, "7",
         "http://a.example/", "10.0.0.1", "-", "GET"},
        {"http://a.example/ 10.0.0.1 GET", filter::HelperKind::kExternalAcl, true, nullptr,
         "http://a.example/", "10.0.0.1", "-", "GET"},
        {"0 a.example:443 10.0.0.2 CONNECT -", filter::HelperKind::kExternalAcl, true, "0",
         "a.example:443", "10.0.0.2", "-", "CONNECT"},
        // With squid-config --user: the user name (%un, escaped as every field) and then the
        // ACL's arguments ("-" for none).
        {"5 http://a.example/ 10.0.0.1 GET j%20doe -", filter::HelperKind::kExternalAcl, true, "5",
         "http://a.example/", "10.0.0.1", "j doe", "GET"},
        {"5 http://a.example/ ::ffff:10.0.0.1 POST kid", filter::HelperKind::kExternalAcl, true,
         "5", "http://a.example/", "::ffff:10.0.0.1", "kid", "POST"},
        {"12 http://a.example/x 10.0.0.3/host.lan - GET myip=127.0.0.1 myport=3128",
         filter::HelperKind::kUrlRewrite, true, "12", "http://a.example/x", "10.0.0.3", "-", "GET"},
        {"12 http://a.example/x 10.0.0.3/- kid GET myip=127.0.0.1 myport=3128",
         filter::HelperKind::kUrlRewrite, true, "12", "http://a.example/x", "10.0.0.3", "kid",
         "GET"},
        {"http://a.example/", filter::HelperKind::kUrlRewrite, true, nullptr, "http://a.example/",
         "-"},
        {"42", filter::HelperKind::kExternalAcl, true, nullptr, "42", "-"},
        {"   ", filter::HelperKind::kExternalAcl, false, nullptr, "", ""},
    };
    for (const Case& c : cases) {
        filter::HelperLine line;
        ASSERT_EQ(filter::ParseHelperLine(c.line, c.kind, line), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(line.channel.has_value(), c.channel != nullptr) << c.line;
        if (c.channel) {
            EXPECT_EQ(*line.channel, c.channel);
        }
        EXPECT_EQ(line.url, c.url) << c.line;
        EXPECT_EQ(line.client, c.client) << c.line;
        EXPECT_EQ(line.user, c.user) << c.line;
        EXPECT_EQ(line.method, c.method) << c.line;
    }
    filter::Decision blocked;
    blocked.rule = "restricted-list";
    blocked.reason = "on the \"restricted\" list";
    blocked.categories = 0x0401;
    blocked.group = "year 7,a";  // the log's value is one token: the group's name encoded
    EXPECT_EQ(filter::FormatAnswer(filter::HelperKind::kExternalAcl, "3", blocked, "http://b/"),
              "3 ERR message=restricted-list "
              "log=blocked,rule:restricted-list,cat:0x0401,list:0,group:year%207%2Ca\n");
    EXPECT_EQ(filter::FormatAnswer(filter::HelperKind::kUrlRewrite, std::nullopt, blocked,
                                   "http://b/?u=1"),
              "OK status=302 url=\"http://b/?u=1\"\n");
    filter::Decision allowed;
    allowed.verdict = filter::Verdict::kAllow;
    allowed.rule = "not-restricted";
    EXPECT_EQ(filter::FormatAnswer(filter::HelperKind::kExternalAcl, "3", allowed, ""),
              "3 OK log=allowed,rule:not-restricted,cat:0x0000,list:0\n");
    EXPECT_EQ(filter::FormatAnswer(filter::HelperKind::kUrlRewrite, "3", allowed, ""), "3 ERR\n");
}

TEST_F(SquidHelperTest, ExternalAclAnswersEveryChannelAndASlowNameHoldsUpNoOther) {
    Build(0);
    // The helper's system resolver: a name server that answers slow.test late and
    // never.test never.
    const std::string dnsAddress = std::string(VELDANA_DNS_NET) + "252.1";
    dnspeers::UdpResponder dns(
        dnsAddress,
        [](const dnspeers::Bytes& q) -> std::vector<dnspeers::Bytes> {
            if (QuestionName(q) != "slow.test") return {};
            return {dnspeers::DnsMessage::ReplyTo(q)
                        .A(dnspeers::DnsMessage::kAnswer, "slow.test", "192.0.2.10")
                        .Build()};
        },
        800);
    if (dns.unavailable()) GTEST_SKIP() << dns.error();
    ASSERT_TRUE(dns.ok()) << dns.error();
    const std::string resolv = ResolvConf(dnsAddress);
    if (resolv.empty()) GTEST_SKIP() << "no mount namespace for the helper's resolver";

    Helper h;
    ASSERT_TRUE(StartWithResolver(h, resolv, "acl --at '2026-12-07 10:00'"));
    h.Send("7 http://slow.test/ 127.0.0.1 GET -\n");
    h.Send("9 http://never.test/ 127.0.0.1 GET -\n");
    h.Send(
        "1 http://bad.example/ 127.0.0.1 GET -\n"
        "2 http://school.example/ 127.0.0.1 GET -\n"
        "3 bad.example:443 127.0.0.1 CONNECT -\n");
    h.Send("4 " + std::string(100000, 'x') + "\n");
    h.Send("5 http://[broken/ 127.0.0.1 GET -\n");
    h.Send(std::string("6 \x01\x02\xff 127.0.0.1 GET -\n"));
    h.Send("8 http://bad.example/again 127.0.0.1 GET -\n");

    std::vector<std::string> order;
    std::map<std::string, std::string> answers;
    for (int i = 0; i < 9; ++i) {
        std::string line = h.Line(8000);
        ASSERT_FALSE(line.empty()) << "answers so far: " << order.size();
        std::string id = line.substr(0, line.find(' '));
        order.push_back(id);
        answers[id] = line;
    }
    EXPECT_EQ(answers["1"],
              "1 ERR message=restricted-list log=blocked,rule:restricted-list,cat:0x0001,list:0");
    EXPECT_EQ(answers["2"], "2 OK log=allowed,rule:not-restricted,cat:0x0000,list:0");
    EXPECT_EQ(answers["3"].substr(0, 29), "3 ERR message=restricted-list");
    for (const char* bad : {"4", "5", "6"})
        EXPECT_EQ(answers[bad].substr(0, 2 + 23), std::string(bad) + " ERR message=bad-request")
            << answers[bad];
    EXPECT_EQ(answers["7"].substr(0, 29), "7 ERR message=restricted-list")
        << "slow.test is 192.0.2.10";
    EXPECT_EQ(answers["9"], "9 OK log=allowed,rule:not-restricted,cat:0x0000,list:0")
        << "given up: decided on the name alone";
    // The quick ones went first; the slow name and the one never answered came last.
    ASSERT_EQ(order.size(), 9u);
    EXPECT_EQ(order[7], "7");
    EXPECT_EQ(order[8], "9");
    EXPECT_EQ(h.Finish(), 0);
    const std::string err = fixture->install.readFile(ErrPath());
    EXPECT_NE(err.find("a line over the length limit"), std::string::npos) << err;
    EXPECT_NE(err.find("an unusable URL"), std::string::npos) << err;
}

TEST_F(SquidHelperTest, RewriterKeepsOrderAndLogsBlockedRequests) {
    Build(1);
    fixture->SetPolicy("LogSites", "1");
    const std::string log = fixture->install.root() + "/blocked.log";
    Helper h;
    ASSERT_TRUE(h.Start(
        {BuiltProgram("veldana-filter"), "rewrite", "--log", log, "--at", "2026-12-07 10:00"},
        ErrPath()));
    h.Send(
        "http://bad.example/p?q=1 10.9.9.9/- - GET\n"
        "http://school.example/ 10.9.9.9/- - GET\n"
        "http://10.5.5.5/ 10.9.9.8/- - GET\n");
    EXPECT_EQ(h.Line(),
              "OK status=302 url=\"http://block.example/stop.html?url=http%3A%2F%2F"
              "bad.example%2Fp%3Fq%3D1&reason=restricted-list\"");
    EXPECT_EQ(h.Line(), "ERR");
    EXPECT_EQ(h.Line().substr(0, 20), "OK status=302 url=\"h");
    EXPECT_EQ(h.Finish(), 0);
    const std::string logged = fixture->install.readFile(log);
    EXPECT_NE(logged.find("2026-12-07 10:00:00 10.9.9.9 http://bad.example/p?q=1 restricted-list "),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("10.9.9.8 http://10.5.5.5/ restricted-site"), std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("school.example"), std::string::npos);
}

// The resolver in process: the end of a lookup makes its descriptor readable, and a name
// resolved while waiting leaves the other lookups' ends to Collect (whose callers answer
// the requests waiting on them). Names from the machine's /etc/hosts.
TEST(HostResolver, WakesItsPollerAndLeavesOtherLookupsToCollect) {
    filter::HostResolver resolver;
    const std::uint32_t loopback = dnspeers::Address("127.0.0.1");
    resolver.Start("localhost");
    ASSERT_TRUE(resolver.Pending());
    ASSERT_GE(resolver.WakeFd(), 0);
    EXPECT_GT(resolver.MsToNextDeadline(), 0);
    std::vector<std::string> ended;
    while (ended.empty()) {
        pollfd p{resolver.WakeFd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "the end of the lookup woke nobody";
        ended = resolver.Collect();
    }
    EXPECT_EQ(ended, std::vector<std::string>{"localhost"});
    EXPECT_FALSE(resolver.Pending());
    std::vector<std::uint32_t> addresses;
    ASSERT_TRUE(resolver.Cached("localhost", addresses));
    EXPECT_EQ(addresses, std::vector<std::uint32_t>{loopback});

    resolver.Start("LOCALHOST");
    EXPECT_EQ(resolver.ResolveNow("Localhost"), std::vector<std::uint32_t>{loopback});
    ended.clear();
    while (resolver.Pending()) {
        pollfd p{resolver.WakeFd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        for (const std::string& host : resolver.Collect()) ended.push_back(host);
    }
    EXPECT_EQ(ended, std::vector<std::string>{"LOCALHOST"}) << "the other lookup's end is not lost";
}

// While a name is resolved the helper sleeps until the lookup ends (or runs out of time),
// with channel ids and without: it does not wake in fixed steps to look whether it ended.
TEST_F(SquidHelperTest, AHelperSleepsWhileANameIsResolved) {
    Build(2);
    const std::string dnsAddress = std::string(VELDANA_DNS_NET) + "252.2";
    constexpr int kAnswerAfterMs = 400;
    dnspeers::UdpResponder dns(
        dnsAddress,
        [](const dnspeers::Bytes& q) -> std::vector<dnspeers::Bytes> {
            if (QuestionName(q) != "late.test") return {};
            return {dnspeers::DnsMessage::ReplyTo(q)
                        .A(dnspeers::DnsMessage::kAnswer, "late.test", "192.0.2.10")
                        .Build()};
        },
        kAnswerAfterMs);
    if (dns.unavailable()) GTEST_SKIP() << dns.error();
    ASSERT_TRUE(dns.ok()) << dns.error();
    const std::string resolv = ResolvConf(dnsAddress);
    if (resolv.empty()) GTEST_SKIP() << "no mount namespace for the helper's resolver";

    struct Case {
        const char* args;
        const char* listed;  // a name of the databases: the helper is up
        const char* late;    // answered after kAnswerAfterMs: 192.0.2.10, restricted
        const char* lateAnswer;
        const char* never;  // never answered: given up after the time limit
        const char* neverAnswer;
    };
    const Case cases[] = {
        {"acl --at '2026-12-07 10:00'", "1 http://bad.example/ 127.0.0.1 GET -\n",
         "2 http://late.test/ 127.0.0.1 GET -\n", "2 ERR message=restricted-list",
         "3 http://never.test/ 127.0.0.1 GET -\n",
         "3 OK log=allowed,rule:not-restricted,cat:0x0000,list:0"},
        {"rewrite --at '2026-12-07 10:00'", "http://bad.example/ 10.0.0.1/- - GET\n",
         "http://late.test/ 10.0.0.1/- - GET\n", "OK status=302 url=\"http://block.example/",
         "http://never.test/ 10.0.0.1/- - GET\n", "ERR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Helper h;
        ASSERT_TRUE(StartWithResolver(h, resolv, c.args));
        h.Send(c.listed);
        ASSERT_FALSE(h.Line().empty());
        const long before = Sleeps(h.pid());
        h.Send(c.late);
        const std::string late = h.Line(5000);
        const long slept = Sleeps(h.pid()) - before;
        EXPECT_EQ(late.substr(0, std::string(c.lateAnswer).size()), c.lateAnswer) << late;
        // Woken by the line and by the end of the lookup, not every few milliseconds (a
        // step of 10 ms would be 40 wake-ups here).
        ASSERT_GE(before, 0);
        EXPECT_LT(slept, 12) << "times the helper went to sleep during one lookup of "
                             << kAnswerAfterMs << " ms";
        h.Send(c.never);
        EXPECT_EQ(h.Line(8000), c.neverAnswer);
        EXPECT_EQ(h.Finish(), 0);
    }
}

// Each line's client and user choose the group, in both protocols; the log names the user
// and the group; a new publication reaches the running helper.
TEST_F(SquidHelperTest, EachLinesClientAndUserChooseTheGroup) {
    Build(3);
    fixture->SetPolicy("LogSites", "1");
    auto group = [](const char* name, const char* block, const char* user, dbread::WebAccess work) {
        dbread::ClientGroup g;
        g.name = name;
        dbread::AddressRange range;
        std::string error;
        EXPECT_TRUE(dbread::ParseAddressMember(block, range, error)) << error;
        g.addresses.push_back(range);
        g.users = {user};
        g.followsConsole = false;
        g.work = g.leisure = dbread::PackPolicyWord({0, static_cast<unsigned>(work), 0});
        return g;
    };
    fixture->SetGroups({group("staff", "10.1.0.0/16", "head", dbread::WebAccess::kFull),
                        group("pupils", "10.2.0.0/16", "kid", dbread::WebAccess::kNone)});
    const std::string log = fixture->install.root() + "/blocked.log";
    struct Case {
        const char* acl;      // sent to the external ACL helper ...
        const char* answer;   // ... and its answer
        const char* rewrite;  // the same request to the rewriter ...
        bool redirected;      // ... sent to the block page
    };
    const Case cases[] = {
        {"1 http://bad.example/ 10.1.2.3 GET - -",
         "1 OK log=allowed,rule:full-access,cat:0x0000,list:0,group:staff",
         "1 http://bad.example/ 10.1.2.3/- - GET", false},
        {"2 http://school.example/ 10.2.0.7 GET - -",
         "2 ERR message=no-access log=blocked,rule:no-access,cat:0x0000,list:0,group:pupils",
         "2 http://school.example/ 10.2.0.7/- - GET", true},
        {"3 http://school.example/ 10.9.9.9 GET kid -",
         "3 ERR message=no-access log=blocked,rule:no-access,cat:0x0000,list:0,group:pupils",
         "3 http://school.example/ 10.9.9.9/- kid GET", true},
        {"4 http://bad.example/ 10.2.0.7 GET Head -",
         "4 OK log=allowed,rule:full-access,cat:0x0000,list:0,group:staff",
         "4 http://bad.example/ 10.2.0.7/- Head GET", false},
        {"5 http://bad.example/ 10.9.9.9 GET - -",
         "5 ERR message=restricted-list log=blocked,rule:restricted-list,cat:0x0001,list:0",
         "5 http://bad.example/ 10.9.9.9/- - GET", true},
        {"6 http://school.example/ 10.9.9.9 GET nobody -",
         "6 OK log=allowed,rule:not-restricted,cat:0x0000,list:0",
         "6 http://school.example/ 10.9.9.9/- nobody GET", false},
    };
    // One helper at a time: a second child would hold the first one's input open.
    {
        Helper rewrite;
        ASSERT_TRUE(
            rewrite.Start({BuiltProgram("veldana-filter"), "rewrite", "--at", "2026-12-07 10:00"},
                          fixture->install.root() + "/rewrite.err"));
        for (const Case& c : cases) {
            rewrite.Send(std::string(c.rewrite) + "\n");
            const std::string rewritten = rewrite.Line();
            EXPECT_EQ(rewritten.find(" OK status=302") != std::string::npos, c.redirected)
                << c.rewrite << ": " << rewritten;
        }
        EXPECT_EQ(rewrite.Finish(), 0);
    }
    Helper acl;
    ASSERT_TRUE(
        acl.Start({BuiltProgram("veldana-filter"), "acl", "--log", log, "--at", "2026-12-07 10:00"},
                  ErrPath()));
    for (const Case& c : cases) {
        acl.Send(std::string(c.acl) + "\n");
        const std::string answer = acl.Line();
        EXPECT_EQ(answer.substr(0, std::string(c.answer).size()), c.answer) << c.acl;
    }
    // The pupils' group changes while the helper runs.
    fixture->SetGroups({group("staff", "10.1.0.0/16", "head", dbread::WebAccess::kFull),
                        group("pupils", "10.2.0.0/16", "kid", dbread::WebAccess::kFull)});
    std::string answer;
    for (int i = 0; i < 40 && answer.rfind("7 OK log=allowed,rule:full-access", 0) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        acl.Send("7 http://school.example/ 10.2.0.7 GET - -\n");
        answer = acl.Line();
    }
    EXPECT_EQ(answer, "7 OK log=allowed,rule:full-access,cat:0x0000,list:0,group:pupils");
    EXPECT_EQ(acl.Finish(), 0);

    const std::string logged = fixture->install.readFile(log);
    EXPECT_NE(logged.find("10.2.0.7 http://school.example/ no-access no access in work time; "
                          "group pupils"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("10.9.9.9 http://school.example/ no-access no access in work time; "
                          "user kid; group pupils"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("10.9.9.9 http://bad.example/ restricted-list on the restricted list"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("group staff"), std::string::npos) << "staff were never blocked";
    const std::string err = fixture->install.readFile(ErrPath());
    EXPECT_EQ(testsupport::CountOccurrences(err, "2 client group(s) in force"), 2u) << err;
}

}  // namespace
