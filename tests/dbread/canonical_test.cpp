// The canonical form of a request: every spelling a browser, a client or an attacker may
// send gives the URL it stands for; what no client would take as a URL is refused.
#include "dbread/canonical.h"

#include <gtest/gtest.h>

#include "dbread/text.h"

namespace {

using dbread::CanonicalizeUrl;
using dbread::CanonicalUrl;

// One raw input and the text canonicalisation must give for it.
struct Spelling {
    const char* raw;
    const char* canonical;  // nullptr: refused
};

// Spellings of one resource, by class.
const Spelling kUrls[] = {
    // Host: case, trailing dots, user info, default port, percent-encoding.
    {"http://WWW.Example.COM/ads/", "http://www.example.com/ads/"},
    {"http://www.example.com./ads/", "http://www.example.com/ads/"},
    {"http://www.example.com../ads/", "http://www.example.com/ads/"},
    {"http://user:pw@www.example.com/ads/", "http://www.example.com/ads/"},
    {"http://a@b@www.example.com/ads/", "http://www.example.com/ads/"},
    {"http://www.example.com:80/ads/", "http://www.example.com/ads/"},
    {"https://www.example.com:443/ads/", "https://www.example.com/ads/"},
    {"http://www.example.com:8080/ads/", "http://www.example.com:8080/ads/"},
    {"http://www.example.com:/ads/", "http://www.example.com/ads/"},
    {"http://%77ww.example.com/ads/", "http://www.example.com/ads/"},
    {"HTTP://www.example.com", "http://www.example.com/"},
    {"http://www.example.com?x", "http://www.example.com/"},
    // Internationalised names.
    {"http://b\xC3\xBC"
     "cher.example/",
     "http://xn--bcher-kva.example/"},
    {"http://B\xC3\x9C"
     "CHER.example/",
     "http://xn--bcher-kva.example/"},
    {"http://xn--BCHER-kva.example/", "http://xn--bcher-kva.example/"},
    {"http://b%C3%BCcher.example/", "http://xn--bcher-kva.example/"},
    // IPv4 in every form a client reads.
    {"http://127.61.16.1/", "http://127.61.16.1/"},
    {"http://127.075.020.001/", "http://127.61.16.1/"},
    {"http://0x7f.0x3d.0x10.0x1/", "http://127.61.16.1/"},
    {"http://0X7F.61.16.1/", "http://127.61.16.1/"},
    {"http://2134708225/", "http://127.61.16.1/"},
    {"http://0x7f3d1001/", "http://127.61.16.1/"},
    {"http://127.4001/", "http://127.0.15.161/"},
    {"http://127.61.4097/", "http://127.61.16.1/"},
    {"http://127.61.16.1./", "http://127.61.16.1/"},
    {"http://[::ffff:127.61.16.1]/", "http://127.61.16.1/"},
    {"http://[::ffff:7f3d:1001]/", "http://127.61.16.1/"},
    {"http://[::FFFF:7F3D:1001]:80/x", "http://127.61.16.1/x"},
    {"http://[2001:DB8:0::1]/", "http://[2001:db8::1]/"},
    // Path: encodings, dot segments, slashes, query and fragment, backslashes.
    {"http://h.example/%61ds/x.gif", "http://h.example/ads/x.gif"},
    {"http://h.example/%2e/ads/", "http://h.example/ads/"},
    {"http://h.example/./ads/", "http://h.example/ads/"},
    {"http://h.example/news/../ads/", "http://h.example/ads/"},
    {"http://h.example/news/%2E%2e/ads/", "http://h.example/ads/"},
    {"http://h.example/../../ads/", "http://h.example/ads/"},
    {"http://h.example///ads//x.gif", "http://h.example/ads/x.gif"},
    {"http://h.example/ads%2Fx.gif", "http://h.example/ads/x.gif"},
    {"http://h.example/ads%2fx.gif", "http://h.example/ads/x.gif"},
    {"http://h.example/ads?x=1", "http://h.example/ads"},
    {"http://h.example/ads#x", "http://h.example/ads"},
    {"http://h.example/ads/.", "http://h.example/ads/"},
    {"http://h.example/ads/x/..", "http://h.example/ads/"},
    {"http://h.example/~user/", "http://h.example/~user/"},
    {"http://h.example/%7Euser/", "http://h.example/~user/"},
    {"http://h.example/caf\xC3\xA9/", "http://h.example/caf%C3%A9/"},
    {"http://h.example/caf%c3%a9/", "http://h.example/caf%C3%A9/"},
    {"http://h.example/a%20b", "http://h.example/a%20b"},
    {"http://h.example/100%", "http://h.example/100%25"},
    {"http://h.example/a,b", "http://h.example/a%2Cb"},
    {"http://h.example/a%3Fb", "http://h.example/a%3Fb"},
    {"http:\\\\h.example\\ads\\x.gif", "http://h.example/ads/x.gif"},
    {"http:///h.example/ads/", "http://h.example/ads/"},
    // CONNECT targets.
    {"h.example:443", "h.example:443"},
    {"H.EXAMPLE.:443", "h.example:443"},
    {"127.075.020.001:443", "127.61.16.1:443"},
    {"[::ffff:127.61.16.1]:443", "127.61.16.1:443"},
    {"[2001:db8::1]:443", "[2001:db8::1]:443"},
    // Without a scheme: taken as http.
    {"h.example/ads/", "http://h.example/ads/"},
    {"h.example", "http://h.example/"},
    // Refused.
    {"http:/h.example/", nullptr},
    {"http:h.example/", nullptr},
    {"mailto:x@h.example", nullptr},
    {"http://", nullptr},
    {"http:///", nullptr},
    {"http://h.example:99999/", nullptr},
    {"http://h.example:8x/", nullptr},
    {"h.example:", nullptr},
    {"http://h..example/", nullptr},
    {"http://.h.example/", nullptr},
    {"http://h exa.example/", nullptr},
    {"http://h\x01.example/", nullptr},
    {"http://h!.example/", nullptr},
    {"http://h.example%00/", nullptr},
    {"http://h.exa%mple/", nullptr},
    {"http://1.2.3.4.5/", nullptr},
    {"http://256.1.1.1/", nullptr},
    {"http://1.2.3.09/", nullptr},
    {"http://h.example.123/", nullptr},
    {"http://4294967296/", nullptr},
    {"http://[::1/", nullptr},
    {"http://[nonsense]/", nullptr},
    {"http://[::1]x/", nullptr},
    {"", nullptr},
};

// Every refused spelling must fail with an error message. Every accepted one must give exactly its
// listed text, and canonicalising that text again must change nothing.
TEST(CanonicalUrl, EverySpellingGivesTheUrlItStandsFor) {
    for (const Spelling& s : kUrls) {
        CanonicalUrl url;
        std::string error;
        const bool ok = CanonicalizeUrl(s.raw, url, error);
        if (s.canonical == nullptr) {
            EXPECT_FALSE(ok) << s.raw << " gave " << url.text;
            // ok is already expected to be false here, so this checks that a refusal always fills
            // error.
            EXPECT_TRUE(ok || !error.empty()) << s.raw;
            continue;
        }
        ASSERT_TRUE(ok) << s.raw << ": " << error;
        EXPECT_EQ(url.text, s.canonical) << s.raw;
        // The canonical form is its own canonical form.
        CanonicalUrl again;
        // The fixed-point check also covers CONNECT targets and scheme-less inputs, whose
        // canonical forms differ in shape from an http URL.
        ASSERT_TRUE(CanonicalizeUrl(url.text, again, error)) << url.text << ": " << error;
        EXPECT_EQ(again.text, url.text);
    }
}

TEST(CanonicalUrl, NameLimits) {
    // Labels of 63 characters are accepted and labels of 64 refused, at any position in the name.
    const std::string label63(63, 'a'), label64(64, 'a');
    std::string name253;
    while (name253.size() + 4 <= 253) name253 += "abc.";
    // The loop stops at 63 "abc." labels (252 characters), so one 'b' brings the name to exactly
    // 253.
    name253 += std::string(253 - name253.size(), 'b');
    ASSERT_EQ(name253.size(), 253u);
    struct Case {
        std::string host;
        // Appending "c" makes 254 characters and is refused, while a trailing dot after 253 is
        // dropped and accepted.
        bool ok;
    } cases[] = {
        {label63 + ".example", true},
        {label64 + ".example", false},
        {"x." + label64 + ".example", false},
        {name253, true},
        {name253 + "c", false},
        {name253 + ".", true},
    };
    for (const Case& c : cases) {
        CanonicalUrl url;
        std::string error;
        // Each host must get the same verdict as an http URL and as a CONNECT target on port 443.
        EXPECT_EQ(CanonicalizeUrl("http://" + c.host + "/", url, error), c.ok)
            << c.host << " " << error;
        // The same name limits apply when the host comes without a scheme, as host:port.
        EXPECT_EQ(CanonicalizeUrl(c.host + ":443", url, error), c.ok) << c.host;
    }
}

TEST(CanonicalUrl, HostKindsAndAddressWord) {
    CanonicalUrl url;
    std::string error;
    // 0177 is octal 127, 0x3d is 61, and the last part 4097 = 16 × 256 + 1 fills the last two
    // bytes.
    ASSERT_TRUE(CanonicalizeUrl("http://0177.0x3d.4097/", url, error)) << error;
    EXPECT_EQ(url.host.kind, dbread::HostKind::kIPv4);
    EXPECT_EQ(url.host.address, 0x01103D7Fu);  // 127.61.16.1, first octet in the lowest byte
    ASSERT_TRUE(CanonicalizeUrl("http://[fe80::1]/", url, error));
    EXPECT_EQ(url.host.kind, dbread::HostKind::kIPv6);
    // Hyphens and underscores still leave the host a name.
    ASSERT_TRUE(CanonicalizeUrl("http://ex-ample_1.example/", url, error));
    EXPECT_EQ(url.host.kind, dbread::HostKind::kName);
}

// Each case lists the other ways a path may be read, in order. An encoded '#' or '?' may end the
// path, "..;" may count as "..", and ";parameters" may be dropped from a segment. An unambiguous
// path has none.
TEST(CanonicalPath, AlternateReadingsOfAmbiguousPaths) {
    struct Case {
        const char* path;
        std::vector<std::string> alternates;
    } cases[] = {
        {"/ads/x.gif", {}},
        {"/ads%23x", {"/ads"}},
        {"/ok%3F/../ads/x.gif", {"/ok"}},
        {"/ads%3f/../ok", {"/ads"}},
        {"/ok/..;/ads/x.gif", {"/ads/x.gif"}},
        {"/ads;jsessionid=1/x.gif", {"/ads/x.gif"}},
        {"/a;b/c%23d", {"/a;b/c", "/a/c%23d", "/a/c"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dbread::AlternatePaths(c.path), c.alternates) << c.path;
    }
}

TEST(CanonicalField, SquidQuotingIsUndone) {
    // Percent escapes decode with either case of hex digits, while a bad escape such as %zz and a
    // truncated %4 stay as written.
    EXPECT_EQ(dbread::DecodeHelperField("a%20b%7e%zz%4"), "a b~%zz%4");
}

}  // namespace
