// The filter's decisions through a real Squid into its access log, and the report over it:
// requests from two client addresses (one in a client group whose name needs encoding, one in
// none, one request Squid lets through without asking the filter), then veldana-filter report
// counts exactly those, per verdict, rule, category, group, site and client, in JSON and in
// text, narrowed by client and group, with shortened clients, and again from the log rotated
// and compressed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "dbread/client_groups.h"
#include "tests/filter/filter_fixture.h"
#include "tests/support/http_peers.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::RunCommand;

std::string Q(const std::string& s) {
    return "'" + s + "'";
}

class ReportsE2eTest : public ::testing::Test {
  protected:
    // Name servers at 127.53.254.1-3; the origin and the clients at 127.53.253.x.
    void SetUp() override {
        for (const char* program : {"/usr/sbin/squid", "/usr/sbin/nginx", "/usr/bin/curl"})
            if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
        fixture =
            std::make_unique<filtertest::FilterInstallation>(std::string(VELDANA_DNS_NET) + "254.");
        std::string why;
        if (!fixture->Available(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(fixture->Build(why)) << why;
        fixture->SetPolicy("RedirectedSite", "http://block.example/stop.html");
        helper = fixture->OpenToSquid(dir);
        net = std::string(VELDANA_DNS_NET) + "253.";
        origin = net + "10";
        ASSERT_TRUE(StartNginx()) << testsupport::ReadWholeFile(dir + "/nginx.err");
        ASSERT_TRUE(StartSquid()) << testsupport::ReadWholeFile(dir + "/cache.log");
    }

    bool StartNginx() {
        std::filesystem::create_directories(dir + "/nginx-temp");
        std::string conf =
            "worker_processes 1;\ndaemon off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
            "/nginx.err;\nevents { worker_connections 64; }\nhttp {\n" + "    access_log off;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("    ") + t + "_temp_path " + dir + "/nginx-temp/" + t + ";\n";
        conf += "    server {\n        listen " + origin +
                ":80;\n        location / { return 200 \"origin $host$uri\\n\"; }\n    }\n}\n";
        fixture->install.writeFile(dir + "/nginx.conf", conf);
        return nginx.Start({"/usr/sbin/nginx", "-c", dir + "/nginx.conf"}, dir + "/nginx.out");
    }

    // Squid with the lines squid-config prints (its access log in the test's folder), and
    // one site it lets through before asking the filter.
    bool StartSquid() {
        port = testsupport::FreeLoopbackPort();
        std::string lines;
        RunCommand(helper + " squid-config --registry " + Q(fixture->install.registryPath()) +
                       " --access-log " + Q(dir + "/access.log"),
                   &lines);
        if (lines.find("\naccess_log stdio:" + dir + "/access.log logformat=veldana\n") ==
            std::string::npos)
            return false;
        std::string hosts;
        for (const char* name : {"bad.example", "school.example", "paths.example", "skip.example"})
            hosts += origin + " " + name + "\n";
        fixture->install.writeFile(dir + "/hosts", hosts);
        const std::string conf =
            "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + dir +
            "/squid.pid\ncache_log " + dir + "/cache.log\ncoredump_dir " + dir +
            "\ncache deny all\nshutdown_lifetime 1 seconds\nhosts_file " + dir + "/hosts\n" +
            "acl unfiltered dstdomain skip.example\nhttp_access allow unfiltered\n" + lines +
            "http_access allow all\n";
        fixture->install.writeFile(dir + "/squid.conf", conf);
        if (!squid.Start({"/usr/sbin/squid", "-f", dir + "/squid.conf", "-N", "-d1"},
                         dir + "/squid.out"))
            return false;
        return testsupport::WaitForPort(port, 20000);
    }

    // The HTTP status (for HTTPS, the CONNECT's) of a request through Squid from `from`.
    std::string Fetch(const std::string& url, const std::string& from) {
        std::string out;
        const bool https = url.rfind("https:", 0) == 0;
        RunCommand("curl -s -o /dev/null --max-time 10 --interface " + from +
                       " -x http://127.0.0.1:" + std::to_string(port) + " -w '" +
                       (https ? "%{http_connect}" : "%{http_code}") + "' " + Q(url),
                   &out);
        return out;
    }

    nlohmann::json Report(const std::string& args, int expectedStatus = 0) {
        std::string out;
        const int status = RunCommand(BuiltProgram("veldana-filter") + " report " + args, &out);
        EXPECT_EQ(status, expectedStatus) << args << "\n" << out;
        auto j = nlohmann::json::parse(out.substr(0, out.rfind('}') + 1), nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << out;
        return j;
    }

    std::unique_ptr<filtertest::FilterInstallation> fixture;
    std::string dir, helper, net, origin;
    int port = 0;
    testsupport::ChildProcess nginx, squid;
};

// name -> {requests, blocked} of a JSON table.
std::map<std::string, std::pair<int, int>> Table(const nlohmann::json& rows, const char* key) {
    std::map<std::string, std::pair<int, int>> out;
    for (const auto& row : rows)
        out[row[key].get<std::string>()] = {row["requests"].get<int>(), row.value("blocked", 0)};
    return out;
}

std::map<std::string, int> Top(const nlohmann::json& table, const char* key) {
    std::map<std::string, int> out;
    for (const auto& row : table["entries"]) out[row[key].get<std::string>()] = row["requests"];
    return out;
}

TEST_F(ReportsE2eTest, TheReportCountsWhatWentThroughSquid) {
    const std::string pupil = net + "21", other = net + "22";
    // The pupils' policy in both periods (the report must not depend on the hour the test
    // runs at): the restricted list, category 2 only. Others keep the console's: all of them.
    dbread::ClientGroup g;
    g.name = "room 2, pupils";
    dbread::AddressRange range;
    std::string error;
    ASSERT_TRUE(dbread::ParseAddressMember(pupil, range, error)) << error;
    g.addresses.push_back(range);
    g.followsConsole = false;
    g.work = g.leisure = dbread::PackPolicyWord({0, 1, 0x0004});
    fixture->SetGroups({g});
    for (const char* period : {"NormalContent", "LeisureContent"})
        fixture->SetPolicy(period, "16383");
    fixture->SetPolicy("LeisureWEB", "1");

    struct Request {
        const std::string& from;
        const char* url;
        const char* status;
    };
    const Request requests[] = {
        {pupil, "http://bad.example/", "200"},             // listed in 0x0001, not chosen
        {pupil, "http://paths.example/ads/x.gif", "302"},  // 0x0004
        {pupil, "http://school.example/", "200"},
        {pupil, "http://paths.example/ads/y.gif", "302"},
        {other, "http://bad.example/", "302"},
        {other, "http://bad.example/again", "302"},
        {other, "http://school.example/", "200"},
        {other, "http://10.5.5.5/", "302"},  // the administrator's restriction
        {other, "https://bad.example/", "302"},
        {other, "http://paths.example/ads/x.gif", "302"},
        {other, "http://skip.example/", "200"},  // not asked: not decided by the filter
    };
    // The helper takes up the groups within about a second of their publication.
    for (int i = 0; i < 40 && Fetch("http://bad.example/", pupil) != "200"; ++i) usleep(150000);
    squid.Stop();
    std::filesystem::remove(dir + "/access.log");
    ASSERT_TRUE(StartSquid()) << testsupport::ReadWholeFile(dir + "/cache.log");
    for (const Request& r : requests) EXPECT_EQ(Fetch(r.url, r.from), r.status) << r.url;
    squid.Stop();  // writes out the log
    const std::string log = dir + "/access.log";
    const std::string logText = testsupport::ReadWholeFile(log);
    ASSERT_FALSE(logText.empty());

    auto expectAll = [&](const nlohmann::json& j) {
        EXPECT_EQ(j["lines"], 12);
        EXPECT_EQ(j["noRequest"], 1) << "Squid logs the test's look at its port";
        EXPECT_EQ(j["damaged"], 0);
        EXPECT_EQ(j["requests"], 11);
        EXPECT_EQ(j["blocked"], 7);
        EXPECT_EQ(j["allowed"], 3);
        EXPECT_EQ(j["undecided"], 1);
        using Counts = std::map<std::string, std::pair<int, int>>;
        EXPECT_EQ(Table(j["rules"], "rule"), (Counts{{"restricted-list", {6, 6}},
                                                     {"not-restricted", {3, 0}},
                                                     {"restricted-site", {1, 1}}}));
        EXPECT_EQ(Table(j["groups"], "group"), (Counts{{"room 2, pupils", {4, 2}}, {"", {6, 5}}}));
        EXPECT_EQ(Table(j["categories"], "name"),
                  (Counts{{"Violence / Profanity", {4, 3}}, {"Full Nudity", {3, 3}}}));
        EXPECT_EQ(Top(j["topBlockedSites"], "site"),
                  (std::map<std::string, int>{
                      {"bad.example", 3}, {"paths.example", 3}, {"10.5.5.5", 1}}));
        EXPECT_EQ(Top(j["topAllowedSites"], "site"),
                  (std::map<std::string, int>{{"school.example", 2}, {"bad.example", 1}}));
        EXPECT_EQ(Table(j["topClients"]["entries"], "client"),
                  (Counts{{pupil, {4, 2}}, {other, {7, 5}}}));
        int hours = 0;
        for (const auto& h : j["hours"]) hours += h["requests"].get<int>();
        EXPECT_EQ(hours, 11);
    };
    {
        SCOPED_TRACE("the log as Squid wrote it\n" + logText);
        expectAll(Report("--json " + Q(log)));
        const nlohmann::json mine = Report("--json --client " + pupil + " " + Q(log));
        EXPECT_EQ(mine["requests"], 4);
        EXPECT_EQ(mine["blocked"], 2);
        const nlohmann::json group = Report("--json --group 'ROOM 2, Pupils' " + Q(log));
        EXPECT_EQ(group["requests"], 4);
        EXPECT_EQ(Top(group["topClients"], "client"), (std::map<std::string, int>{{pupil, 4}}));
        const nlohmann::json block =
            Report("--json --shorten-clients --client " + net + "0/24 " + Q(log));
        EXPECT_EQ(Top(block["topClients"], "client"),
                  (std::map<std::string, int>{{net + "0/24", 11}}));
        const nlohmann::json later = Report("--json --since '2999-01-01 00:00' " + Q(log));
        EXPECT_EQ(later["requests"], 0);
        EXPECT_EQ(later["excluded"], 11);

        std::string text;
        EXPECT_EQ(RunCommand(BuiltProgram("veldana-filter") + " report " + Q(log), &text), 0);
        EXPECT_NE(text.find("Requests: 11 (blocked 7, allowed 3, not decided by the filter 1)"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("room 2, pupils"), std::string::npos) << text;
    }
    // Rotated: the first lines in access.log.1, the rest compressed in access.log.2.gz, and a
    // log that is not there: named, exit 1, the others counted.
    std::ofstream(log + ".1") << logText.substr(0, logText.find('\n', logText.size() / 2) + 1);
    std::ofstream(dir + "/rest") << logText.substr(logText.find('\n', logText.size() / 2) + 1);
    ASSERT_EQ(RunCommand("gzip -c " + Q(dir + "/rest") + " > " + Q(log + ".2.gz")), 0);
    expectAll(Report("--json " + Q(log + ".1") + " " + Q(log + ".2.gz")));
    const nlohmann::json missing =
        Report("--json " + Q(log + ".1") + " " + Q(dir + "/none.log") + " " + Q(log + ".2.gz"), 1);
    EXPECT_EQ(missing["requests"], 11);
    ASSERT_EQ(missing["files"].size(), 3u);
    EXPECT_TRUE(missing["files"][1].contains("error"));
}

}  // namespace
