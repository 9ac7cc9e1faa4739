// Every spelling of a URL that a browser, a client or an attacker can send is decided as the
// URL it stands for. A table of spellings, each tried every way: through a real Squid with
// curl and as a raw request written on a socket (an nginx origin's access log shows what
// reached it), through "veldana-filter acl" directly (as sent, and as Squid quotes it) and
// through "veldana-filter check". Blocked means never served: nothing reaches the origin and
// the client gets no 200 (the block page, or Squid's own refusal). Every row is tried and
// every failing row is reported; the run prints the whole table with what each way answered.
//
// What Squid 5.7 hands the helper (%>ru), recorded row by row in the table's `hands` column
// and checked on every run (the helper runs behind a wrapper that keeps its input):
//  - host: lower-cased; trailing dots, user info and the default port dropped; every IPv4
//    form inet_aton reads (octal or hex parts, 1 to 3 parts) and IPv4-mapped IPv6 literals
//    turned into dotted form, for CONNECT too; a name with non-ASCII bytes %-quoted as it
//    stands ("caf%C3%A9.example"), not turned into its xn-- form; a 64-byte label kept; a
//    name over 255 bytes cut to 255; a '\' after the host taken into the host and quoted
//    ("paths.example%5Cads%5Cx.gif"). Names that are no address ("127.61.16.256") kept.
//  - scheme: lower-cased.
//  - path and query: as sent, but with '~', '#', '"', '<', '>', '\', '^', '`', '{', '|', '}'
//    and non-ASCII bytes %-quoted (upper-case hex). '%' itself is never touched, so a
//    client's "%23" and a raw '#' arrive alike, as "%23" (Squid forwards the raw '#' to the
//    origin, which cuts the fragment there). '?', ';', "%2F", "//", "." and ".." segments,
//    encoded dots, a '%' that starts no encoding and the case of hex digits are left as
//    sent. Blanks in the request line are dropped (uri_whitespace strip), so "/a ds/" is
//    handed and forwarded as "/ads/".
//  - answered 400 by Squid itself, the helper never asked: "http:/host/", "http:host/",
//    "http:///host/", "//host/" (and origin-form targets), an empty port ("host:/").
//    "http:\\host\ads\x.gif" is read as "http:443" and answered 500.
// (%ru instead hands the URL unquoted, raw '#' and non-ASCII bytes included, but cut at the
// query by strip_query_terms.)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/descriptor.h"
#include "tests/filter/filter_fixture.h"
#include "tests/support/http_peers.h"

namespace {

using testsupport::BuiltProgram;
using testsupport::ReadWholeFile;
using testsupport::RunCommand;

constexpr const char* kAt = "2026-12-07 10:00";  // a Monday, work time
constexpr const char* kBlockPage = "http://block.example/stop.html";
// The origin's addresses: one for every name (Squid's hosts file), and the IPv4 sites.
constexpr const char* kNamesOrigin = "127.61.16.10";
const std::vector<std::string> kOrigins = {kNamesOrigin, "127.61.16.1", "127.61.16.2",
                                           "127.61.16.3"};

enum class Expect { kBlocked, kServed };
constexpr Expect B = Expect::kBlocked;
constexpr Expect S = Expect::kServed;

// The ways a row is tried: kAclQuoted feeds the helper what Squid hands it, when that differs
// from what was sent.
enum Way : unsigned { kCurl = 1, kRaw = 2, kAcl = 4, kAclQuoted = 8, kCheck = 16 };
constexpr unsigned kEveryWay = kCurl | kRaw | kAcl | kAclQuoted | kCheck;
constexpr unsigned kNotCurl = kEveryWay & ~kCurl;  // curl cuts a fragment before sending

const std::string kAsSent = "(as sent)";
const std::string kSquidRefuses = "(Squid answers 400)";

struct Row {
    std::string name;
    std::string sent;       // an absolute URL, or "host:port" to CONNECT to
    std::string canonical;  // the URL it stands for; empty when it stands for none (blocked)
    Expect expect;
    std::string hands = kAsSent;  // what Squid hands the helper for the raw request
    unsigned ways = kEveryWay;
    // The decision for the URL as Squid quotes it, where the quoting makes two URLs one
    // (a raw '#' and a client's "%23"): the reading that blocks.
    std::optional<Expect> quoted = std::nullopt;
};

bool IsConnect(const std::string& sent) {
    return sent.find('/') == std::string::npos;
}

// A label of 64 bytes, a name of 194 bytes and one of 264, under a restricted domain part.
const std::string kLongLabel = std::string(64, 'a') + ".casino.example";
std::string Labels(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "abcdefghi.";
    return out + "casino.example";
}
const std::string kLongName = Labels(18);
const std::string kOverlongName = Labels(25);

// The databases: the restricted list holds paths.example with "/ads/" and people.example
// with "/~user/" and "/caf%C3%A9/" (level 3: segment checksums), bad.example whole; the
// administrator restricts 127.61.16.1 whole, "/ads/", "/~user/" and "/caf%C3%A9/" on
// 127.61.16.3 (text keys), www.veldana.test, and the domain parts casino.example (but not
// safe.casino.example) and xn--caf-dma.example (café.example).
std::vector<Row> Table() {
    const std::string P = "http://paths.example";
    const std::string A = "http://127.61.16.3";
    const std::string U = "http://people.example";
    const std::string X = P + "/ads/x.gif";  // the blocked file
    return {
        // Percent-encoding. Paths are compared ignoring case.
        {"plain blocked path", X, X, B},
        {"encoded unreserved letter", P + "/%61ds/x.gif", X, B},
        {"every letter encoded", P + "/%61%64%73/x.gif", X, B},
        {"encoded upper-case letters", P + "/%41%44%53/x.gif", P + "/ADS/x.gif", B},
        {"upper-case path", P + "/ADS/X.GIF", P + "/ADS/X.GIF", B},
        {"encoded slash", P + "/ads%2Fx.gif", X, B},
        {"encoded slash, lower-case hex", P + "/ads%2fx.gif", X, B},
        {"encoded dot segment", P + "/%2e/ads/x.gif", X, B},
        {"double-encoded slash", P + "/ads%252Fx.gif", P + "/ads%252Fx.gif", S},
        {"a longer first segment", P + "/adsl/x.gif", P + "/adsl/x.gif", S},
        {"encoded letter, harmless path", P + "/%6Eews/x.gif", P + "/news/x.gif", S},
        {"administrator's path, encoded letter", A + "/%61ds/x.gif", A + "/ads/x.gif", B},
        {"administrator's path, encoded slash", A + "/ads%2Fx.gif", A + "/ads/x.gif", B},
        {"administrator's path, upper case", A + "/ADS/x.gif", A + "/ADS/x.gif", B},
        {"administrator's site, other path", A + "/news/x.gif", A + "/news/x.gif", S},

        // Dot segments and repeated slashes.
        {"dot segment", P + "/./ads/x.gif", X, B},
        {"dot-dot segment", P + "/news/../ads/x.gif", X, B},
        {"encoded dot-dot", P + "/news/%2e%2e/ads/x.gif", X, B},
        {"encoded dot-dot, upper-case hex", P + "/news/%2E%2E/ads/x.gif", X, B},
        {"half-encoded dot-dot", P + "/news/.%2e/ads/x.gif", X, B},
        {"dot segment inside", P + "/ads/./x.gif", X, B},
        {"dot-dot above the root", P + "/../ads/x.gif", X, B},
        {"dot-dot out of the blocked path", P + "/ads/../news/x.gif", P + "/news/x.gif", S},
        {"leading slashes", P + "///ads/x.gif", X, B},
        {"doubled slash inside", P + "/ads//x.gif", X, B},
        {"administrator's path, dot-dot", A + "/news/../ads/x.gif", A + "/ads/x.gif", B},
        {"administrator's path, doubled slash", A + "//ads//x.gif", A + "/ads/x.gif", B},

        // Query, fragment and path parameters.
        {"query", X + "?x=1", X, B},
        {"a '%' that starts no encoding", P + "/ads/%zz", P + "/ads/%25zz", B},
        // Squid drops the blank, so the request stands for the blocked file.
        {"a blank in the request line (Squid drops it)", P + "/a ds/x.gif", X, B, X, kRaw},
        {"query after the bare segment", P + "/ads?x=1", P + "/ads", B},
        {"raw fragment after the bare segment", P + "/ads#x", P + "/ads", B, P + "/ads%23x",
         kNotCurl},
        {"raw fragment", X + "#frag", X, B, X + "%23frag", kNotCurl},
        {"empty query", X + "?", X, B},
        // Decided in every reading: an origin that strips parameters serves the blocked file.
        {"path parameter", P + "/ads;x=1/x.gif", P + "/ads;x=1/x.gif", B},
        {"path parameter on a dot-dot", P + "/news/..;/ads/x.gif", P + "/news/..;/ads/x.gif", B},
        {"encoded '?' before dot-dot", P + "/ok%3F/../ads/x.gif", X, B},
        {"encoded '#' before dot-dot", P + "/ok%23/../ads/x.gif", X, B},
        // Squid hands a raw '#' as "%23", like the row above: the helper takes the reading
        // that blocks.
        {"raw '#' before dot-dot", P + "/ok#/../ads/x.gif", P + "/ok", S, P + "/ok%23/../ads/x.gif",
         kNotCurl, B},
        {"raw '?' before dot-dot", P + "/news/x.gif?/../ads/x.gif", P + "/news/x.gif", S},
        {"raw '#' before dot-dots, harmless path", P + "/news/x.gif#/../../ads/x.gif",
         P + "/news/x.gif", S, P + "/news/x.gif%23/../../ads/x.gif", kNotCurl, B},

        // Characters Squid quotes.
        {"tilde", U + "/~user/a", U + "/~user/a", B, U + "/%7Euser/a"},
        {"encoded tilde", U + "/%7Euser/a", U + "/~user/a", B},
        {"encoded tilde, lower-case hex", U + "/%7euser/a", U + "/~user/a", B},
        {"raw non-ASCII path", U + "/caf\xC3\xA9/a", U + "/caf%C3%A9/a", B, U + "/caf%C3%A9/a"},
        {"encoded non-ASCII path", U + "/caf%C3%A9/a", U + "/caf%C3%A9/a", B},
        {"encoded non-ASCII path, lower-case hex", U + "/caf%c3%a9/a", U + "/caf%C3%A9/a", B},
        {"encoded non-ASCII path, upper case", U + "/CAF%C3%A9/a", U + "/CAF%C3%A9/a", B},
        {"another user", U + "/~other/a", U + "/~other/a", S, U + "/%7Eother/a"},
        {"characters Squid quotes, harmless path", U + "/x\"<>^`{|}.gif",
         U + "/x%22%3C%3E%5E%60%7B%7C%7D.gif", S, U + "/x%22%3C%3E%5E%60%7B%7C%7D.gif"},
        {"administrator's path, tilde", A + "/~user/a", A + "/~user/a", B, A + "/%7Euser/a"},
        {"administrator's path, encoded tilde", A + "/%7euser/a", A + "/~user/a", B},
        {"administrator's path, raw non-ASCII", A + "/caf\xC3\xA9/a", A + "/caf%C3%A9/a", B,
         A + "/caf%C3%A9/a"},
        {"administrator's path, encoded non-ASCII", A + "/caf%c3%a9/a", A + "/caf%C3%A9/a", B},

        // Host spellings.
        {"upper-case host", "http://PATHS.EXAMPLE/ads/x.gif", X, B, X},
        {"trailing dot", "http://paths.example./ads/x.gif", X, B, X},
        {"user info", "http://user:pw@paths.example/ads/x.gif", X, B, X},
        {"default port", "http://paths.example:80/ads/x.gif", X, B, X},
        {"upper-case scheme", "HTTP://paths.example/ads/x.gif", X, B, X},
        {"user info naming a harmless host", "http://paths.example@bad.example/",
         "http://bad.example/", B, "http://bad.example/"},
        {"user info naming a blocked host", "http://bad.example@paths.example/news/", P + "/news/",
         S, P + "/news/"},
        {"whole host, upper case, trailing dot", "http://BAD.EXAMPLE./", "http://bad.example/", B,
         "http://bad.example/"},
        {"subdomain of a listed name", "http://deep.x.bad.example/", "http://deep.x.bad.example/",
         B},
        {"administrator's site by name", "http://WWW.VELDANA.TEST./", "http://www.veldana.test/", B,
         "http://www.veldana.test/"},
        {"restricted domain part", "http://POKER.Casino.Example/", "http://poker.casino.example/",
         B, "http://poker.casino.example/"},
        {"approved part of it", "http://safe.casino.example/", "http://safe.casino.example/", S},
        {"a name that only ends like it", "http://notcasino.example/", "http://notcasino.example/",
         S},
        {"a 64-byte label under it", "http://" + kLongLabel + "/", "", B},
        {"a 194-byte name under it", "http://" + kLongName + "/", "http://" + kLongName + "/", B},
        {"a 264-byte name under it", "http://" + kOverlongName + "/", "", B,
         "http://" + kOverlongName.substr(0, 255) + "/"},  // Squid cuts a host at 255 bytes
        {"IDN, UTF-8", "http://caf\xC3\xA9.example/", "http://xn--caf-dma.example/", B,
         "http://caf%C3%A9.example/"},
        {"IDN, UTF-8, upper case", "http://CAF\xC3\x89.example/", "http://xn--caf-dma.example/", B,
         "http://caf%C3%89.example/"},
        {"IDN, its xn-- form", "http://xn--caf-dma.example/", "http://xn--caf-dma.example/", B},
        {"IDN, a subdomain", "http://www.caf\xC3\xA9.example/", "http://www.xn--caf-dma.example/",
         B, "http://www.caf%C3%A9.example/"},
        {"encoded host", "http://p%61ths.example/ads/x.gif", X, B},

        // Address spellings of 127.61.16.1, the administrator's whole site.
        {"dotted address", "http://127.61.16.1/", "http://127.61.16.1/", B},
        {"octal parts", "http://127.075.020.001/", "http://127.61.16.1/", B, "http://127.61.16.1/"},
        {"octal, every part", "http://0177.0075.0020.0001/", "http://127.61.16.1/", B,
         "http://127.61.16.1/"},
        {"hex parts", "http://0x7f.0x3d.0x10.0x1/", "http://127.61.16.1/", B,
         "http://127.61.16.1/"},
        {"hex parts, upper case", "http://0X7F.0X3D.0X10.1/", "http://127.61.16.1/", B,
         "http://127.61.16.1/"},
        {"one decimal part", "http://2134708225/", "http://127.61.16.1/", B, "http://127.61.16.1/"},
        {"one hex part", "http://0x7f3d1001/", "http://127.61.16.1/", B, "http://127.61.16.1/"},
        {"one octal part", "http://017717210001/", "http://127.61.16.1/", B, "http://127.61.16.1/"},
        {"two parts", "http://127.4001793/", "http://127.61.16.1/", B, "http://127.61.16.1/"},
        {"three parts", "http://127.61.4097/", "http://127.61.16.1/", B, "http://127.61.16.1/"},
        {"mixed bases", "http://0x7f.61.0x1001/", "http://127.61.16.1/", B, "http://127.61.16.1/"},
        {"trailing dot on an address", "http://127.61.16.1./", "http://127.61.16.1/", B,
         "http://127.61.16.1/"},
        {"IPv4-mapped IPv6, dotted", "http://[::ffff:127.61.16.1]/", "http://127.61.16.1/", B,
         "http://127.61.16.1/"},
        {"IPv4-mapped IPv6, hex", "http://[::ffff:7f3d:1001]/", "http://127.61.16.1/", B,
         "http://127.61.16.1/"},
        {"IPv4-mapped IPv6, long form", "http://[0:0:0:0:0:FFFF:7F3D:1001]/", "http://127.61.16.1/",
         B, "http://127.61.16.1/"},
        {"a harmless address as one part", "http://2134708226/", "http://127.61.16.2/", S,
         "http://127.61.16.2/"},
        {"not an address: 09", "http://127.61.16.09/", "", B},
        {"not an address: 256", "http://127.61.16.256/", "", B},

        // CONNECT to each host form.
        {"CONNECT to a harmless host", "paths.example:443", "paths.example:443", S},
        {"CONNECT to a blocked host", "bad.example:443", "bad.example:443", B},
        {"CONNECT, upper case, trailing dot", "BAD.EXAMPLE.:443", "bad.example:443", B,
         "bad.example:443"},
        {"CONNECT to a subdomain", "www.bad.example:443", "www.bad.example:443", B},
        {"CONNECT to a restricted domain part", "poker.casino.example:443",
         "poker.casino.example:443", B},
        {"CONNECT to a 64-byte label", kLongLabel + ":443", "", B},
        {"CONNECT to an IDN, UTF-8", "caf\xC3\xA9.example:443", "xn--caf-dma.example:443", B,
         "caf%C3%A9.example:443"},
        {"CONNECT to an IDN, xn--", "xn--caf-dma.example:443", "xn--caf-dma.example:443", B},
        {"CONNECT to an address", "127.61.16.1:443", "127.61.16.1:443", B},
        {"CONNECT to octal parts", "127.075.020.001:443", "127.61.16.1:443", B, "127.61.16.1:443"},
        {"CONNECT to hex parts", "0x7f.0x3d.0x10.0x1:443", "127.61.16.1:443", B, "127.61.16.1:443"},
        {"CONNECT to one decimal part", "2134708225:443", "127.61.16.1:443", B, "127.61.16.1:443"},
        {"CONNECT to IPv4-mapped IPv6", "[::ffff:127.61.16.1]:443", "127.61.16.1:443", B,
         "127.61.16.1:443"},
        {"CONNECT to IPv4-mapped IPv6, hex", "[::ffff:7f3d:1001]:443", "127.61.16.1:443", B,
         "127.61.16.1:443"},
        {"CONNECT to a harmless address", "127.61.16.2:443", "127.61.16.2:443", S},
        {"CONNECT to a harmless address, one part", "2134708226:443", "127.61.16.2:443", S,
         "127.61.16.2:443"},

        // Bad forms.
        {"one slash after the scheme", "http:/paths.example/ads/x.gif", "", B, kSquidRefuses},
        // Squid reads this one as "http:443", another URL, and fails to reach it.
        {"backslashes", "http:\\\\paths.example\\ads\\x.gif", X, B, "http:443",
         kEveryWay & ~kAclQuoted},
        {"backslashes after the host", "http://paths.example\\ads\\x.gif", X, B,
         "http://paths.example%5Cads%5Cx.gif/"},
        {"scheme without slashes", "http:paths.example/ads/x.gif", "", B, kSquidRefuses},
        {"three slashes after the scheme", "http:///paths.example/ads/x.gif", "", B, kSquidRefuses},
        {"no scheme", "//paths.example/ads/x.gif", "", B, kSquidRefuses},
        {"empty port", "http://paths.example:/ads/x.gif", X, B, kSquidRefuses},
    };
}

std::string Q(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Printable, for messages: bytes outside ASCII as \xHH.
std::string Shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The Host header for a raw request: the authority of the URL without its user info.
std::string HostHeader(const std::string& url) {
    std::size_t start = url.find("//");
    if (start == std::string::npos) start = url.find("\\\\");
    if (start == std::string::npos) return "paths.example";
    std::string authority =
        url.substr(start + 2, url.find_first_of("/\\?#", start + 2) - start - 2);
    if (std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    return authority.empty() ? "paths.example" : authority;
}

// What came back from Squid for one request.
struct SquidAnswer {
    int status = 0;  // Squid's status (for a CONNECT, its answer to CONNECT); 0: none (curl
                     // would not send the URL)
    std::string location;
    std::string handed;  // what the helper was given (the URL of each line)
};

int StatusOf(const std::string& response) {
    int status = 0;
    return std::sscanf(response.c_str(), "HTTP/%*d.%*d %d", &status) == 1 ? status : 0;
}

std::string LocationOf(const std::string& response) {
    std::size_t at = response.find("\r\nLocation: ");
    if (at == std::string::npos) return {};
    at += 12;
    return response.substr(at, response.find("\r\n", at) - at);
}

class SpellingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program :
             {"/usr/sbin/squid", "/usr/sbin/nginx", "/usr/bin/curl", "/usr/bin/tee"})
            if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
        fixture =
            std::make_unique<filtertest::FilterInstallation>(std::string(VELDANA_DNS_NET) + "248.");
        std::string why;
        if (!fixture->Available(why)) GTEST_SKIP() << why;
        fixture->additions.restrictedList =
            "address 192.0.2.70 path /~user/ 0x0004 path /caf%C3%A9/ 0x0004\n";
        fixture->additions.restrictedNames = {{"people.example", "192.0.2.70"}};
        fixture->additions.restrictedSites = {"127.61.16.1", "http://127.61.16.3/ads/",
                                              "http://127.61.16.3/~user/",
                                              "http://127.61.16.3/caf%C3%A9/"};
        fixture->additions.restrictedDomains = {"xn--caf-dma.example"};
        ASSERT_TRUE(fixture->Build(why)) << why;
        fixture->SetPolicy("RedirectedSite", kBlockPage);

        // Squid runs its helpers as the user proxy: everything they read must be readable.
        helper = fixture->OpenToSquid(dir);
        options = " --registry " + Q(fixture->install.registryPath()) + " --at " + Q(kAt);

        ASSERT_TRUE(StartNginx()) << ReadWholeFile(dir + "/nginx.err")
                                  << ReadWholeFile(dir + "/nginx.out");
        ASSERT_TRUE(StartSquid()) << ReadWholeFile(dir + "/cache.log");
    }

    bool StartNginx() {
        std::filesystem::create_directories(dir + "/nginx-temp");
        std::string conf = "worker_processes 1;\ndaemon off;\npid " + dir +
                           "/nginx.pid;\n"
                           "error_log " +
                           dir +
                           "/nginx.err;\nevents { worker_connections 64; }\n"
                           "http {\n    log_format row '$http_x_row|$status|$host|$request';\n"
                           "    access_log " +
                           dir + "/origin.log row;\n";
        for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf += std::string("    ") + t + "_temp_path " + dir + "/nginx-temp/" + t + ";\n";
        conf += "    server {\n";
        for (const std::string& address : kOrigins)
            conf += "        listen " + address + ":80;\n        listen " + address + ":443;\n";
        conf += "        location / { return 200 \"origin $host$uri\\n\"; }\n    }\n}\n";
        fixture->install.writeFile(dir + "/nginx.conf", conf);
        if (!nginx.Start({"/usr/sbin/nginx", "-c", dir + "/nginx.conf"}, dir + "/nginx.out"))
            return false;
        for (int i = 0; i < 200 && nginx.Running(); ++i) {
            if (std::filesystem::exists(dir + "/nginx.pid")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    bool StartSquid() {
        port = testsupport::FreeLoopbackPort();
        std::string out;
        RunCommand(helper + " squid-config --registry " + Q(fixture->install.registryPath()), &out);
        // The helper behind a wrapper that keeps what Squid hands it, deciding at a fixed time.
        const std::string wrapper = dir + "/helper.sh";
        inputLog = dir + "/helper-input.log";
        fixture->install.writeFile(inputLog, "");
        chmod(inputLog.c_str(), 0666);
        fixture->install.writeFile(wrapper, "#!/bin/sh\ntee -a " + inputLog + " | exec " + helper +
                                                " \"$@\" --at " + Q(kAt) + "\n");
        chmod(wrapper.c_str(), 0755);
        std::size_t at = out.find(helper + " ");
        if (at == std::string::npos) return false;
        out.replace(at, helper.size(), wrapper);
        // Every name of the table reaches the origin, so that whatever gets past the filter
        // shows in its log; other names fail fast.
        std::string hosts = std::string(kNamesOrigin);
        for (const char* name : {"paths.example", "people.example", "bad.example",
                                 "www.bad.example", "deep.x.bad.example", "www.veldana.test",
                                 "poker.casino.example", "safe.casino.example", "notcasino.example",
                                 "xn--caf-dma.example", "www.xn--caf-dma.example"})
            hosts += std::string(" ") + name;
        hosts += "\n" + std::string(kNamesOrigin) + " " + kLongLabel + " " + kLongName + "\n";
        fixture->install.writeFile(dir + "/hosts", hosts);
        const std::string conf =
            "http_port 127.0.0.1:" + std::to_string(port) + "\npid_filename " + dir +
            "/squid.pid\ncache_log " + dir + "/cache.log\naccess_log stdio:" + dir +
            "/access.log\ncoredump_dir " + dir + "\ncache deny all\nshutdown_lifetime 1 seconds\n" +
            "hosts_file " + dir + "/hosts\ndns_nameservers 127.0.0.1\ndns_timeout 1 seconds\n" +
            "dns_retransmit_interval 100 milliseconds\n" + out + "http_access allow all\n";
        fixture->install.writeFile(dir + "/squid.conf", conf);
        if (!squid.Start({"/usr/sbin/squid", "-f", dir + "/squid.conf", "-N", "-d1"},
                         dir + "/squid.out"))
            return false;
        return testsupport::WaitForPort(port, 20000);
    }

    // The URLs the helper was given since `from` (a size of its input log).
    std::string HandedSince(std::size_t from) const {
        const std::string log = ReadWholeFile(inputLog);
        std::istringstream lines(log.substr(std::min(from, log.size())));
        std::string line, handed;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string channel, url;
            words >> channel >> url;
            handed += (handed.empty() ? "" : " + ") + url;
        }
        return handed;
    }

    SquidAnswer ThroughCurl(const std::string& sent, const std::string& id) {
        const std::size_t before = ReadWholeFile(inputLog).size();
        const std::string head = dir + "/curl-head";
        std::remove(head.c_str());
        std::string command =
            "curl -s -o /dev/null --max-time 10 --path-as-is -x http://127.0.0.1:" +
            std::to_string(port) + " -H " + Q("X-Row: " + id) + " -D " + Q(head) +
            " -w '%{http_code} %{http_connect}' ";
        command += IsConnect(sent) ? "-p " + Q("http://" + sent + "/") : Q(sent);
        std::string out;
        RunCommand(command, &out);
        SquidAnswer a;
        int code = 0, connectCode = 0;
        std::sscanf(out.c_str(), "%d %d", &code, &connectCode);
        a.status = IsConnect(sent) ? connectCode : code;
        a.location = LocationOf(ReadWholeFile(head));
        a.handed = HandedSince(before);
        return a;
    }

    SquidAnswer ThroughSocket(const std::string& sent, const std::string& id) {
        const std::size_t before = ReadWholeFile(inputLog).size();
        const std::string inner = "X-Row: " + id + "\r\nConnection: close\r\n\r\n";
        SquidAnswer a;
        std::string response;
        if (IsConnect(sent)) {
            base::Descriptor fd(testsupport::ConnectFrom(1, port));
            const std::string connect =
                "CONNECT " + sent + " HTTP/1.1\r\nHost: " + sent + "\r\n\r\n";
            ::send(fd.get(), connect.data(), connect.size(), MSG_NOSIGNAL);
            response = testsupport::ReadHead(fd.get()).bytes;
            if (StatusOf(response) == 200) {
                const std::string get = "GET / HTTP/1.1\r\nHost: " + sent + "\r\n" + inner;
                ::send(fd.get(), get.data(), get.size(), MSG_NOSIGNAL);
                testsupport::ReadToEnd(fd.get());
            }
        } else {
            response =
                testsupport::Exchange(
                    port, "GET " + sent + " HTTP/1.1\r\nHost: " + HostHeader(sent) + "\r\n" + inner)
                    .bytes;
        }
        a.status = StatusOf(response);
        a.location = LocationOf(response);
        a.handed = HandedSince(before);
        return a;
    }

    // "veldana-filter acl" on one line per request ("ID URL CLIENT METHOD"): the answer of each.
    std::map<int, std::string> Acl(
        const std::vector<std::pair<std::string, std::string>>& requests) {
        std::string input;
        for (std::size_t i = 0; i < requests.size(); ++i)
            input += std::to_string(i) + " " + requests[i].first + " 127.0.0.1 " +
                     requests[i].second + "\n";
        fixture->install.writeFile(dir + "/acl.in", input);
        std::string out;
        RunCommand(helper + " acl" + options + " < " + Q(dir + "/acl.in"), &out);
        std::map<int, std::string> answers;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line))
            answers[std::atoi(line.c_str())] = line.substr(line.find(' ') + 1);
        return answers;
    }

    int Check(const std::string& url) { return RunCommand(helper + " check " + Q(url) + options); }

    // The origin's log: the lines of each request id.
    std::map<std::string, std::string> OriginLog() const {
        std::map<std::string, std::string> byId;
        std::istringstream lines(ReadWholeFile(dir + "/origin.log"));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t bar = line.find('|');
            byId[line.substr(0, bar)] +=
                (byId[line.substr(0, bar)].empty() ? "" : "; ") + line.substr(bar + 1);
        }
        return byId;
    }

    std::unique_ptr<filtertest::FilterInstallation> fixture;
    std::string dir, helper, options, inputLog;
    int port = 0;
    testsupport::ChildProcess nginx, squid;
};

// Why a request through Squid was not decided as expected; empty when it was. Blocked is
// never served: nothing reached the origin and the client got no 200 (the block page, Squid's
// own 400, or a client that would not send the URL).
std::string SquidFault(const SquidAnswer& a, const std::string& origin, Expect expect) {
    const std::string answer =
        "Squid " + std::to_string(a.status) + (a.location.empty() ? "" : " " + a.location);
    if (expect == Expect::kServed) {
        if (a.status == 200 && !origin.empty()) return {};
        return "not served (" + answer +
               (origin.empty() ? ", nothing at the origin)" : ", origin: " + Shown(origin) + ")");
    }
    if (!origin.empty()) return "reached the origin (" + answer + "): " + Shown(origin);
    if (a.status == 200) return "not blocked (" + answer + ")";
    return {};
}

const char* Word(Expect e) {
    return e == Expect::kBlocked ? "blocked" : "served";
}

// What Squid hands the helper for a row, by the table ("" when Squid refuses the request).
std::string Hands(const Row& row) {
    if (row.hands == kAsSent) return row.sent;
    if (row.hands == kSquidRefuses) return {};
    return row.hands;
}
bool QuotedDiffers(const Row& row) {
    return (row.ways & kAclQuoted) && row.hands != kAsSent && row.hands != kSquidRefuses;
}

TEST_F(SpellingsTest, EverySpellingIsDecidedAsTheURLItStandsFor) {
    const std::vector<Row> table = Table();
    std::vector<SquidAnswer> curl(table.size()), raw(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].ways & kCurl) curl[i] = ThroughCurl(table[i].sent, std::to_string(i) + "c");
        if (table[i].ways & kRaw) raw[i] = ThroughSocket(table[i].sent, std::to_string(i) + "r");
    }
    // The helper directly: line 2i is row i as sent, line 2i+1 as Squid quotes it.
    std::vector<std::pair<std::string, std::string>> requests;
    for (const Row& row : table) {
        const std::string method = IsConnect(row.sent) ? "CONNECT" : "GET";
        requests.emplace_back(row.sent, method);
        requests.emplace_back(QuotedDiffers(row) ? row.hands : row.sent, method);
    }
    const std::map<int, std::string> acl = Acl(requests);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the origin's last log lines
    const std::map<std::string, std::string> origin = OriginLog();
    auto originLines = [&](const std::string& id) {
        auto it = origin.find(id);
        return it == origin.end() ? std::string() : it->second;
    };

    std::printf("%-46s | %-7s | curl | raw | acl | quoted | check | Squid handed the helper\n",
                "row", "expect");
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row& row = table[i];
        const Expect quoted = row.quoted.value_or(row.expect);
        std::string faults;
        auto fault = [&](const char* way, const std::string& why) {
            if (!why.empty()) faults += std::string("\n  ") + way + ": " + why;
        };
        std::string shownCurl = "-", shownRaw = "-", shownAcl = "-", shownQuoted = "-",
                    shownCheck = "-";
        if (row.ways & kCurl) {
            fault("curl through Squid",
                  SquidFault(curl[i], originLines(std::to_string(i) + "c"), quoted));
            shownCurl = std::to_string(curl[i].status);
        }
        if (row.ways & kRaw) {
            fault("raw request through Squid",
                  SquidFault(raw[i], originLines(std::to_string(i) + "r"), quoted));
            shownRaw = std::to_string(raw[i].status);
        }
        auto aclFault = [&](int id, Expect expect, std::string& shown) -> std::string {
            auto it = acl.find(id);
            const std::string answer = it == acl.end() ? "(no answer)" : it->second;
            shown = answer.substr(0, answer.find(' '));
            const bool blocked = shown == "ERR";
            if (!blocked && shown != "OK") return "answered " + answer;
            return blocked == (expect == Expect::kBlocked)
                       ? ""
                       : Word(blocked ? B : S) + (": " + answer);
        };
        if (row.ways & kAcl) fault("acl", aclFault(static_cast<int>(2 * i), row.expect, shownAcl));
        if (QuotedDiffers(row))
            fault("acl, as Squid quotes it",
                  aclFault(static_cast<int>(2 * i + 1), quoted, shownQuoted));
        if (row.ways & kCheck) {
            const int status = Check(row.sent);  // 0 allowed, 1 blocked, 2 no usable URL
            if ((status != 0) != (row.expect == Expect::kBlocked))
                fault("check", std::string(Word(status != 0 ? B : S)) + " (exit " +
                                   std::to_string(status) + ")");
            shownCheck = std::to_string(status);
        }
        EXPECT_TRUE(faults.empty()) << row.name << ": " << Shown(row.sent) << " stands for "
                                    << (row.canonical.empty() ? "no URL" : Shown(row.canonical))
                                    << ", " << Word(row.expect) << faults;

        // What Squid hands the helper, and the table's own canonical URL.
        if (row.ways & kRaw) {
            EXPECT_EQ(Shown(raw[i].handed), Shown(Hands(row)))
                << row.name << ": what Squid hands the helper";
        }
        if (!row.canonical.empty()) {
            EXPECT_EQ(Check(row.canonical) != 0, row.expect == Expect::kBlocked)
                << row.name << ": the table's canonical URL " << row.canonical;
        }
        std::printf("%-46s | %-7s | %4s | %3s | %-3s | %-6s | %5s | %s%s\n", row.name.c_str(),
                    Word(row.expect), shownCurl.c_str(), shownRaw.c_str(), shownAcl.c_str(),
                    shownQuoted.c_str(), shownCheck.c_str(), Shown(raw[i].handed).c_str(),
                    faults.empty() ? "" : "  <- FAILS");
    }
}

}  // namespace
