// The report engine: the annotation the helper writes and reads back, Squid's log lines in
// the filter's format (and the native one), the counts per time, category, rule, group and
// client over plain, rotated and compressed files, the options that narrow a report, the
// shortened clients, and the bounded top tables.
#include "reports/report.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "reports/access_log.h"
#include "reports/annotation.h"
#include "reports/heavy_hitters.h"
#include "reports/report_output.h"
#include "tests/support/temp_install.h"

namespace {

using reports::Annotation;
using reports::Verdict;

// 2026-12-07 10:00:00 UTC, a Monday.
constexpr std::time_t kMonday = 1796637600;

// Sets the time zone to UTC before each test, so that days, which begin at local midnight, and the
// printed hours fall where the expected values put them: the first day starts ten hours before
// kMonday.
class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// A line as Squid writes it with the filter's logformat.
std::string Line(std::time_t t, const std::string& client, const std::string& url,
                 const std::string& annotation, const std::string& method = "GET") {
    // Fields in order: seconds with a fraction, an elapsed time that varies with t, the client,
    // status, size, method, URL, user, hierarchy and content type; the annotation is appended only
    // when given, so an empty one gives a line with no annotation field.
    return std::to_string(t) + ".123    " + std::to_string(t % 900) + " " + client +
           " TCP_MISS/200 312 " + method + " " + url + " - HIER_DIRECT/192.0.2.1 text/html" +
           (annotation.empty() ? "" : " " + annotation);
}

TEST_F(ReportTest, AnnotationsReadBackAsWritten) {
    const struct {
        Annotation a;
        const char* text;
    } cases[] = {
        {{Verdict::kBlocked, "restricted-list", 0x0400, 0, "pupils"},
         "blocked,rule:restricted-list,cat:0x0400,list:0,group:pupils"},
        {{Verdict::kAllowed, "approved-list", 0x0201, 1, ""},
         "allowed,rule:approved-list,cat:0x0201,list:1"},
        {{Verdict::kBlocked, "no-access", 0, 3, "Year 7, room ~2: 100%"},
         "blocked,rule:no-access,cat:0x0000,list:3,group:Year%207%2C%20room%20%7E2%3A%20100%25"},
        {{Verdict::kAllowed, "full-access", 0xFFFF, 2, "\xC3\xA9l\xC3\xA8ves"},
         "allowed,rule:full-access,cat:0xFFFF,list:2,group:%C3%A9l%C3%A8ves"},
    };
    // Each case must format to exactly its text and parse back to every field. The texts show the
    // rules: the group item is left out when empty, categories are four uppercase hex digits, and
    // a group is encoded byte by byte, so a blank becomes %20, a comma %2C and each byte of a
    // non-ASCII letter its own escape.
    for (const auto& c : cases) {
        EXPECT_EQ(reports::FormatAnnotation(c.a), c.text);
        Annotation back;
        ASSERT_TRUE(reports::ParseAnnotation(c.text, back)) << c.text;
        EXPECT_EQ(back.verdict, c.a.verdict);
        EXPECT_EQ(back.rule, c.a.rule);
        EXPECT_EQ(back.categories, c.a.categories);
        EXPECT_EQ(back.list, c.a.list);
        EXPECT_EQ(back.group, c.a.group);
    }
    // As Squid logs them: the value decoded, then only what URLs may not hold raw encoded
    // again (a blank, '~', non-ASCII), so the name's ',' ':' and '%' come back raw.
    const std::pair<const char*, const char*> logged[] = {
        {"blocked,rule:no-access,cat:0x0000,list:3,group:Year%207,%20room%20%7E2:%20100%",
         "Year 7, room ~2: 100%"},
        {"allowed,rule:full-access,cat:0xFFFF,list:2,group:%C3%A9l%C3%A8ves",
         "\xC3\xA9l\xC3\xA8ves"},
        {"allowed,rule:x,cat:0x0000,list:0,group:a,list:3", "a,list:3"},
    };
    // The last case shows the group taking everything after "group:", commas and colons included,
    // so text that looks like a further item stays in the name.
    for (const auto& [text, group] : logged) {
        Annotation back;
        ASSERT_TRUE(reports::ParseAnnotation(text, back)) << text;
        EXPECT_EQ(back.group, group) << text;
    }
    // An item with an unknown name is skipped rather than failing the whole annotation.
    Annotation later;
    EXPECT_TRUE(reports::ParseAnnotation("blocked,rule:x,cat:0x0001,list:0,since:9", later))
        << "items of a later version are passed over";
    // Rejected: Squid's "-" and the empty string, a verdict with no rule or an unknown verdict, a
    // rule that is missing, empty or holds a blank, categories of three digits or with a non-hex
    // digit, list 4 (3 is accepted above), an empty group, an empty item, and an item with no
    // colon.
    for (const char* bad :
         {"-", "", "allowed", "maybe,rule:x", "blocked,cat:0x0001",
          "blocked,rule:", "blocked,rule:a b", "blocked,rule:x,cat:0x001",
          "blocked,rule:x,cat:0xG001", "blocked,rule:x,list:4",
          "blocked,rule:x,group:", "blocked,rule:x,,list:0", "blocked,rule:x,list"})
        EXPECT_FALSE(reports::ParseAnnotation(bad, later)) << bad;
}

TEST_F(ReportTest, LogLinesAndTheirSites) {
    reports::LogRecord r;
    // Extra blanks before the elapsed field are allowed and the fraction of the time is dropped,
    // so .123 past kMonday reads as kMonday.
    ASSERT_TRUE(reports::ParseLogLine(
        "1796637600.123      5 10.1.2.3 TCP_DENIED/302 0 GET http://bad.example/x - "
        "HIER_NONE/- text/html blocked,rule:restricted-list,cat:0x0001,list:0",
        r));
    EXPECT_EQ(r.time, kMonday);
    EXPECT_EQ(r.client, "10.1.2.3");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, "http://bad.example/x");
    EXPECT_EQ(r.annotation, "blocked,rule:restricted-list,cat:0x0001,list:0");
    // A line in Squid's native format ends with "-" after the content type; it still parses, with
    // an empty annotation, and an IPv6 client is kept as written.
    ASSERT_TRUE(reports::ParseLogLine(
        "1796637600.123 12345 2001:db8::1 TCP_TUNNEL/200 80 CONNECT bad.example:443 - "
        "HIER_DIRECT/192.0.2.1 -",
        r));
    EXPECT_EQ(r.annotation, "") << "Squid's native format: no annotation";
    EXPECT_EQ(r.client, "2001:db8::1");
    // Damaged: empty, fields missing after the user, a time that is not a number or holds a
    // letter, and a time with nothing before its dot.
    for (const char* damaged : {"", "1796637600.123 5 10.1.2.3 TCP_MISS/200 0 GET http://a/ -",
                                "abc.123 5 10.1.2.3 TCP_MISS/200 0 GET http://a/ - H/- -",
                                "17966376a0 5 10.1.2.3 TCP_MISS/200 0 GET http://a/ - H/- -",
                                ".5 5 10.1.2.3 TCP_MISS/200 0 GET http://a/ - H/- -"})
        EXPECT_FALSE(reports::ParseLogLine(damaged, r)) << damaged;

    // The site is a URL's host with its letter case kept: user, password, port, path and query are
    // cut, a CONNECT target loses its port, an IPv6 literal keeps its brackets, a "?" ends the
    // host before a later "@", and an unclosed bracket gives an empty site.
    const std::pair<const char*, const char*> sites[] = {
        {"http://Example.COM/a?b", "Example.COM"},
        {"https://user:pw@host.example:8443/x", "host.example"},
        {"bad.example:443", "bad.example"},
        {"http://[2001:db8::1]:8080/", "[2001:db8::1]"},
        {"http://host.example?q=1@other", "host.example"},
        {"ftp://files.example", "files.example"},
        {"http://[broken/", ""},
    };
    for (const auto& [url, site] : sites) EXPECT_EQ(reports::SiteOfUrl(url), site) << url;
}

// A log of known content: two clients, decided and undecided requests, a damaged line.
std::vector<std::string> KnownLog() {
    // The first client makes three requests in the first seconds, two blocked and one allowed, all
    // in the group pupils; the second makes three an hour later (blocked, allowed, no annotation)
    // and one more a day later. With the damaged line and the connection that sent no request,
    // that is nine lines and seven requests.
    const std::string a = "10.1.2.3", b = "10.1.2.200";
    return {
        Line(kMonday + 1, a, "http://bad.example/x",
             "blocked,rule:restricted-list,cat:0x0401,list:0,group:pupils"),
        Line(kMonday + 2, a, "http://BAD.example/y",
             "blocked,rule:restricted-list,cat:0x0001,list:0,group:pupils"),
        Line(kMonday + 3, a, "http://school.example/",
             "allowed,rule:approved-list,cat:0x0200,list:1,group:pupils"),
        Line(kMonday + 3600, b, "bad.example:443", "blocked,rule:restricted-list,cat:0x0001,list:0",
             "CONNECT"),
        Line(kMonday + 3601, b, "http://school.example/",
             "allowed,rule:not-restricted,cat:0x0000,list:0"),
        Line(kMonday + 3602, b, "http://other.example/", ""),  // before the filter was set up
        "1796637600.1 damaged",
        "1796637600.001      0 127.0.0.1 NONE_NONE/000 0 - error:transaction-end-before-headers "
        "- HIER_NONE/- - -",  // a connection that sent no request
        Line(kMonday + 86400, b, "http://school.example/",
             "allowed,rule:not-restricted,cat:0x0000,list:0"),
    };
}

std::map<std::string, reports::Counts> ByName(const std::vector<reports::NamedCounts>& named) {
    std::map<std::string, reports::Counts> out;
    for (const auto& n : named) out[n.name] = n.counts;
    return out;
}

TEST_F(ReportTest, CountsWhatTheLogHolds) {
    reports::ReportBuilder builder({});
    for (const std::string& line : KnownLog()) builder.AddLine(line);
    const reports::Report r = builder.Build(10);
    // Of the nine lines one is damaged and one sent no request, leaving seven requests: six carry
    // an annotation and one does not.
    EXPECT_EQ(r.lines, 9u);
    EXPECT_EQ(r.damaged, 1u);
    EXPECT_EQ(r.noRequest, 1u);
    EXPECT_EQ(r.total.requests, 7u);
    EXPECT_EQ(r.total.blocked, 3u);
    EXPECT_EQ(r.decided, 6u);
    EXPECT_EQ(r.undecided, 1u);
    EXPECT_EQ(r.first, kMonday + 1);
    EXPECT_EQ(r.last, kMonday + 86400);

    // Days and hours are listed only where requests fall: six requests on the first day and one on
    // the next; the hour of kMonday holds the first client's three, the next hour the second
    // client's three, and the third hour is a day later.
    ASSERT_EQ(r.days.size(), 2u);
    EXPECT_EQ(r.days[0].start, kMonday - 10 * 3600);
    EXPECT_EQ(r.days[0].counts.requests, 6u);
    EXPECT_EQ(r.days[0].counts.blocked, 3u);
    EXPECT_EQ(r.days[1].counts.requests, 1u);
    ASSERT_EQ(r.hours.size(), 3u);
    EXPECT_EQ(r.hours[0].start, kMonday);
    EXPECT_EQ(r.hours[0].counts.requests, 3u);
    EXPECT_EQ(r.hours[0].counts.blocked, 2u);
    EXPECT_EQ(r.hours[1].counts.requests, 3u);
    EXPECT_EQ(r.hours[2].start, kMonday + 86400);

    // Category bits in the set of names their list gives them.
    std::map<std::pair<int, int>, reports::Counts> categories;
    // Each category bit counts in the set named by the request's list: 0x0401 sets bits 0 and 10
    // and 0x0001 bit 0, so restricted bit 0 has three blocked requests and bit 10 one, while the
    // approved request's 0x0200 gives approved bit 9. Zero categories add no entry.
    for (const auto& c : r.categories)
        categories[{c.set == reports::CategorySet::kApproved, c.bit}] = c.counts;
    ASSERT_EQ(categories.size(), 3u);
    EXPECT_EQ(categories[std::make_pair(0, 0)].requests, 3u);
    EXPECT_EQ(categories[std::make_pair(0, 0)].blocked, 3u);
    EXPECT_EQ(categories[std::make_pair(0, 10)].requests, 1u);
    EXPECT_EQ(categories[std::make_pair(1, 9)].requests, 1u);
    EXPECT_EQ(categories[std::make_pair(1, 9)].blocked, 0u);

    // Only decided requests have a rule: restricted-list three, approved-list one, not-restricted
    // two. The three decided requests without a group count under the empty group name; the
    // undecided one is in neither table.
    auto rules = ByName(r.rules);
    EXPECT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules["restricted-list"].blocked, 3u);
    EXPECT_EQ(rules["not-restricted"].requests, 2u);
    auto groups = ByName(r.groups);
    EXPECT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups["pupils"].requests, 3u);
    EXPECT_EQ(groups[""].requests, 3u);

    // The three blocked requests merge into one site, the CONNECT target included, and the allowed
    // site counts three allowed requests. Clients come by count: the second client's four include
    // the undecided request, and marked equals each client's blocked requests, one and two.
    ASSERT_EQ(r.blockedSites.entries.size(), 1u);
    EXPECT_EQ(r.blockedSites.entries[0].key, "bad.example") << "host names in lower case";
    EXPECT_EQ(r.blockedSites.entries[0].count, 3u);
    ASSERT_EQ(r.allowedSites.entries.size(), 1u) << "an undecided request is not an allowed one";
    EXPECT_EQ(r.allowedSites.entries[0].count, 3u);
    ASSERT_EQ(r.clients.entries.size(), 2u);
    EXPECT_EQ(r.clients.entries[0].key, "10.1.2.200");
    EXPECT_EQ(r.clients.entries[0].count, 4u);
    EXPECT_EQ(r.clients.entries[0].marked, 1u);
    EXPECT_EQ(r.clients.entries[1].count, 3u);
    EXPECT_EQ(r.clients.entries[1].marked, 2u);
    EXPECT_TRUE(r.clients.exact);

    // allowed is the decided requests less the blocked ones, 6 - 3 = 3; the category's name is
    // looked up in its set, and hours print in UTC.
    const std::string json = reports::ReportJson(r, {}, reports::ClientForm::kAddress);
    EXPECT_NE(json.find("\"requests\":7,\"blocked\":3,\"allowed\":3,\"undecided\":1"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"set\":\"restricted\",\"bit\":10,\"name\":\"Questionable / Illegal & "
                        "Gambling\",\"requests\":1,\"blocked\":1}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"hour\":\"2026-12-07 10:00\",\"requests\":3,\"blocked\":2}"),
              std::string::npos);
    const std::string text = reports::ReportText(r, {}, reports::ClientForm::kAddress);
    EXPECT_NE(text.find("Requests: 7 (blocked 3, allowed 3, not decided by the filter 1)"),
              std::string::npos)
        << text;
}

TEST_F(ReportTest, OptionsNarrowTheReport) {
    using Options = reports::ReportOptions;
    struct Case {
        const char* what;
        void (*set)(Options&);
        std::uint64_t requests, blocked, excluded;
    };
    // A captureless lambda kept as a plain function pointer so the case functions can call it; a
    // text that fails to parse fails the test right there.
    static dbread::AddressRange (*const parse)(const char*) = [](const char* text) {
        dbread::AddressRange r;
        std::string error;
        EXPECT_TRUE(dbread::ParseAddressMember(text, r, error)) << error;
        return r;
    };
    // excluded counts the requests an option drops, so in each case requests plus excluded is
    // seven, and the damaged line is counted whatever the options.
    const Case cases[] = {
        {"everything", [](Options&) {}, 7, 3, 0},
        {"since an hour", [](Options& o) { o.since = kMonday + 3600; }, 4, 1, 3},
        {"since a second past the last", [](Options& o) { o.since = kMonday + 86401; }, 0, 0, 7},
        {"one address", [](Options& o) { o.client = parse("10.1.2.3"); }, 3, 2, 4},
        {"a block of both", [](Options& o) { o.client = parse("10.1.2.0/24"); }, 7, 3, 0},
        {"a range of one", [](Options& o) { o.client = parse("10.1.2.100-10.1.2.255"); }, 4, 1, 3},
        {"IPv6: none", [](Options& o) { o.client = parse("2001:db8::/32"); }, 0, 0, 7},
        {"a group, any case", [](Options& o) { o.group = "PUPILS"; }, 3, 2, 4},
        {"a group and a time",
         [](Options& o) {
             // Both options must hold: from kMonday + 2 only two of the group's three requests
             // remain, one of them blocked, and the other five are excluded.
             o.since = kMonday + 2;
             o.group = "pupils";
         },
         2, 1, 5},
        {"no such group", [](Options& o) { o.group = "staff"; }, 0, 0, 7},
    };
    for (const Case& c : cases) {
        Options options;
        c.set(options);
        reports::ReportBuilder builder(options);
        for (const std::string& line : KnownLog()) builder.AddLine(line);
        const reports::Report r = builder.Build(10);
        EXPECT_EQ(r.total.requests, c.requests) << c.what;
        EXPECT_EQ(r.total.blocked, c.blocked) << c.what;
        EXPECT_EQ(r.excluded, c.excluded) << c.what;
        EXPECT_EQ(r.damaged, 1u) << c.what;
    }
}

TEST_F(ReportTest, ShortenedClientsKeepTheirNetworkOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.77", "192.0.2.0/24"},
        {"2001:db8:1:2::7", "2001:db8:1::/48"},
        {"2001:db8:abcd:ffff:1:2:3:4", "2001:db8:abcd::/48"},
        {"::ffff:192.0.2.9", "192.0.2.0/24"},
        {"::1", "0:0:0::/48"},
        {"-", "-"},
    };
    // An IPv4 address keeps its /24 network and an IPv6 one its /48; an IPv4-mapped address is
    // shortened as IPv4, ::1 shows its zero groups, and "-" is left as it is.
    for (const auto& [address, shortened] : cases)
        EXPECT_EQ(reports::ShortenedClient(address), shortened) << address;

    reports::ReportOptions options;
    // With shortened clients both addresses fall in one /24, giving a single entry for all seven
    // requests, and neither full address reaches the JSON.
    options.clients = reports::ClientForm::kShortened;
    reports::ReportBuilder builder(options);
    for (const std::string& line : KnownLog()) builder.AddLine(line);
    const reports::Report r = builder.Build(10);
    ASSERT_EQ(r.clients.entries.size(), 1u);
    EXPECT_EQ(r.clients.entries[0].key, "10.1.2.0/24");
    EXPECT_EQ(r.clients.entries[0].count, 7u);
    const std::string json = reports::ReportJson(r, {}, reports::ClientForm::kShortened);
    EXPECT_EQ(json.find("10.1.2.3"), std::string::npos) << "no address is kept";
    EXPECT_EQ(json.find("10.1.2.200"), std::string::npos);
}

TEST_F(ReportTest, ReadsPlainRotatedAndCompressedFiles) {
    testsupport::TempInstall install;
    const std::string dir = install.root();
    const auto log = KnownLog();
    // The older half rotated and compressed, the newer half in the current file; the last
    // line without its newline, and one line with a CR.
    std::string older, newer;
    // The first four lines go to the older file and the rest to the newer; the fifth line ends
    // with CR LF and the newer file's final newline is removed.
    for (std::size_t i = 0; i < log.size(); ++i)
        (i < 4 ? older : newer) += log[i] + (i == 4 ? "\r\n" : "\n");
    newer.pop_back();
    install.writeFile(dir + "/access.log", newer);
    install.writeFile(dir + "/access.log.1", older);
    {
        gzFile gz = gzopen((dir + "/access.log.2.gz").c_str(), "wb");
        ASSERT_NE(gz, nullptr);
        gzwrite(gz, older.data(), static_cast<unsigned>(older.size()));
        gzclose(gz);
    }
    std::string error;
    {
        reports::ReportBuilder builder({});
        ASSERT_TRUE(builder.AddFile(dir + "/access.log", error)) << error;
        ASSERT_TRUE(builder.AddFile(dir + "/access.log.1", error)) << error;
        const reports::Report r = builder.Build(10);
        EXPECT_EQ(r.lines, 9u);
        EXPECT_EQ(r.total.requests, 7u);
        EXPECT_EQ(r.total.blocked, 3u);
        // The newer file is read first, yet the hours come out as from the log read in order.
        EXPECT_EQ(r.hours.size(), 3u) << "the older file read after the newer one";
    }
    {
        reports::ReportBuilder builder({});
        ASSERT_TRUE(builder.AddFile(dir + "/access.log.2.gz", error)) << error;
        ASSERT_TRUE(builder.AddFile(dir + "/access.log", error)) << error;
        const reports::Report r = builder.Build(10);
        EXPECT_EQ(r.total.requests, 7u);
        EXPECT_EQ(r.total.blocked, 3u);
        EXPECT_EQ(r.damaged, 1u);
    }
    // A file that is not there, and a compressed one cut short: named, the lines before the
    // cut still count.
    reports::ReportBuilder builder({});
    EXPECT_FALSE(builder.AddFile(dir + "/access.log.9", error));
    EXPECT_FALSE(error.empty());
    std::string many;
    // Twenty thousand copies of one line are compressed and the file cut in half: reading it fails
    // with an error, yet the lines before the cut are counted.
    for (int i = 0; i < 20000; ++i) many += log[0] + "\n";
    {
        gzFile gz = gzopen((dir + "/big.gz").c_str(), "wb");
        gzwrite(gz, many.data(), static_cast<unsigned>(many.size()));
        gzclose(gz);
    }
    std::ifstream in(dir + "/big.gz", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    install.writeFile(dir + "/cut.gz", whole.substr(0, whole.size() / 2));
    error.clear();
    EXPECT_FALSE(builder.AddFile(dir + "/cut.gz", error));
    EXPECT_FALSE(error.empty());
    const reports::Report r = builder.Build(10);
    EXPECT_GT(r.total.requests, 0u);
    EXPECT_LT(r.total.requests, 20000u);
}

TEST_F(ReportTest, HoursCoverTheLastDaysAndDaysAllOfThem) {
    reports::ReportOptions options;
    options.hourDays = 31;
    reports::ReportBuilder builder(options);
    // One request an hour over 40 days, the newest first (as rotated files often come).
    for (int h = 40 * 24 - 1; h >= 0; --h)
        builder.AddLine(Line(kMonday + h * 3600, "10.0.0.1", "http://a.example/",
                             "allowed,rule:not-restricted,cat:0x0000,list:0"));
    // hourDays keeps hours only for the last 31 days before the newest request, so 31 × 24 remain:
    // the newest is hour 959 after kMonday and the oldest starts nine days after it, since 40 - 31
    // = 9. Days keep everything: the 960 hours from 10:00 touch 41 dates and together hold all 960
    // requests.
    const reports::Report r = builder.Build(10);
    EXPECT_EQ(r.total.requests, 960u);
    ASSERT_EQ(r.hours.size(), 31u * 24);
    EXPECT_EQ(r.hours.back().start, kMonday + (40 * 24 - 1) * 3600);
    EXPECT_EQ(r.hours.front().start, kMonday + (9 * 24) * 3600);
    EXPECT_EQ(r.days.size(), 41u) << "40 days from 10:00 touch 41 dates";
    std::uint64_t sum = 0;
    for (const auto& d : r.days) sum += d.counts.requests;
    EXPECT_EQ(sum, 960u);
}

TEST_F(ReportTest, TopTablesAreExactWhileTheKeysFitAndBoundedAfter) {
    std::mt19937 random(7);
    // Under capacity: the counts are exact.
    {
        // Keys are a product of two draws taken modulo 100, so at most 100 keys reach a table of
        // 100 counters; with every key held, counts are exact, errors zero, and entries come in
        // descending count.
        reports::HeavyHitters top(100);
        std::map<std::string, std::uint64_t> truth;
        std::uniform_int_distribution<int> key(0, 99);
        for (int i = 0; i < 20000; ++i) {
            const std::string k = "site" + std::to_string(key(random) * key(random) % 100);
            top.Add(k);
            ++truth[k];
        }
        EXPECT_TRUE(top.exact());
        const auto entries = top.Top(1000);
        ASSERT_EQ(entries.size(), truth.size());
        for (const auto& e : entries) {
            EXPECT_EQ(e.count, truth[e.key]) << e.key;
            EXPECT_EQ(e.error, 0u);
        }
        for (std::size_t i = 1; i < entries.size(); ++i)
            EXPECT_GE(entries[i - 1].count, entries[i].count);
    }
    // Over capacity: a skewed stream of 5,000 keys through 200 counters. Every key above
    // total / capacity is there, each count within its error above the truth.
    {
        // The product of three uniform draws makes small keys far more common than large ones.
        // With 200 counters over 200000 adds, each count is at least the truth, count minus error
        // at most the truth, and error at most 200000 / 200 = 1000; every key seen more than 1000
        // times must be among the entries.
        reports::HeavyHitters top(200);
        std::map<std::string, std::uint64_t> truth;
        std::uniform_real_distribution<double> u(0, 1);
        const int total = 200000;
        for (int i = 0; i < total; ++i) {
            const int k = static_cast<int>(5000 * u(random) * u(random) * u(random));
            const std::string key = "k" + std::to_string(k);
            top.Add(key);
            ++truth[key];
        }
        EXPECT_FALSE(top.exact());
        const auto entries = top.Top(200);
        std::map<std::string, const reports::HeavyHitter*> held;
        for (const auto& e : entries) {
            held[e.key] = &e;
            EXPECT_GE(e.count, truth[e.key]) << e.key;
            EXPECT_LE(e.count - e.error, truth[e.key]) << e.key;
            EXPECT_LE(e.error, static_cast<std::uint64_t>(total / 200)) << e.key;
        }
        for (const auto& [key, count] : truth) {
            if (count > static_cast<std::uint64_t>(total / 200)) {
                EXPECT_TRUE(held.count(key)) << key << " with " << count;
            }
        }
    }
}

}  // namespace
