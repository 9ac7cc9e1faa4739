// veldana-update-server serving a bundle folder: what it serves of the folder and nothing
// more, its validators, and the conditional and range answers a node relies on to poll
// cheaply and to resume a cut transfer, asked as raw requests on a socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/http_peers.h"
#include "updateserver/update_server.h"

namespace {

using namespace testsupport;

// The ten-byte body every range case slices; its length, 10, is the total that each expected
// Content-Range carries after the slash.
const std::string kData = "0123456789";
// sha256("0123456789")
const std::string kSha = "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";
// Set in SetUp as the modification time of the stored file and of the manifest, so every answer
// must carry it as Last-Modified, and the If-Modified-Since and If-Range cases compare against it.
const std::string kModified = "Thu, 10 Dec 2026 06:00:00 GMT";

// Keeps the status line and the headers up to and including the blank line, so a header search
// cannot match text in the body.
std::string HeadOf(const std::string& bytes) {
    return bytes.substr(0, bytes.find("\r\n\r\n") + 4);
}
std::string BodyOf(const std::string& bytes) {
    // An answer whose head never ends gives an empty body, which is also what HEAD and 304 answers
    // are expected to give.
    const std::size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? "" : bytes.substr(end + 4);
}
int StatusOf(const std::string& bytes) {
    // Reads the three digits after "HTTP/1.1 ": in "HTTP/1.1 206 Partial Content", characters 9 to
    // 11 are 206. A reply of 12 bytes or fewer counts as status 0.
    return bytes.size() > 12 ? std::atoi(bytes.substr(9, 3).c_str()) : 0;
}
std::string HeaderOf(const std::string& bytes, const std::string& name) {
    const std::string head = HeadOf(bytes);
    // The search includes the line break before the name, so it only matches at the start of a
    // header line and never inside another header's value. The name must match case for case, with
    // exactly one space after the colon. A missing header gives an empty string, which the cases
    // use to mean no Content-Range.
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Skips the CRLF, the name, the colon and the space, which is 2 + the name's length + 2
    // characters past the match.
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// Fixture that builds a bundle folder in a temporary directory and starts a server on it before
// each test; the tests then talk to the server only through Ask.
class BundleServing : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        bundle_ = dir_.path() + "/bundle";
        fs::create_directories(bundle_ + "/files");
        fs::create_directories(bundle_ + "/history");
        // The stored file is named by the hash of its own content, which is the name shape served
        // under files/.
        Write(bundle_ + "/files/" + kSha, kData);
        // history/ gets a copy of the manifest, so the served-paths test can show that other files
        // of the bundle are not reachable.
        Write(bundle_ + "/manifest", "veldana-bundle 1\nversion 1\n");
        Write(bundle_ + "/history/1", "veldana-bundle 1\nversion 1\n");
        // A regular file under a 64-character name that is not the hash of its content; the server
        // still serves it, so names are checked only for their shape, not against the content.
        Write(bundle_ + "/files/" + std::string(64, 'a'), "held by a link");
        // Two links inside files/: one to an absolute path outside the bundle, and one back up to
        // the bundle's own manifest. Both must be refused.
        fs::create_symlink("/etc/passwd", bundle_ + "/files/" + std::string(64, 'b'));
        fs::create_symlink("../manifest", bundle_ + "/files/" + std::string(64, 'c'));
        // strptime fills a broken-down time from the HTTP date form, and timegm reads it as UTC,
        // so the file times match kModified in any local time zone.
        std::tm tm{};
        strptime(kModified.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
        const std::time_t t = timegm(&tm);
        // Only the stored file and the manifest get the fixed time, and their Last-Modified is
        // what the tests check.
        for (const std::string& f : {bundle_ + "/files/" + kSha, bundle_ + "/manifest"})
            fs::last_write_time(
                f, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(t)));
        // A contract list served as number 43 alongside the bundle, so the tests can confirm that
        // the list paths keep working when --bundle is given.
        const std::string list = dir_.WriteFile("VELDA.NOT", "the list");
        // An ASSERT in SetUp stops the test body from running against a server that did not start;
        // the server's output is printed to show why.
        ASSERT_TRUE(server_.Start({{"43", list, "VELDA.NOT"}}, {"--bundle", bundle_}))
            << server_.Output();
    }
    static void Write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Sends one HTTP/1.1 request with a Host header. Each extra header must end with its own CRLF,
    // and the final CRLF closes the head. Returns the raw bytes of the answer.
    std::string Ask(const std::string& method, const std::string& target,
                    const std::string& headers = "") {
        return Exchange(server_.port(),
                        method + " " + target + " HTTP/1.1\r\nHost: mirror\r\n" + headers + "\r\n")
            .bytes;
    }

    PeerDir dir_;
    std::string bundle_;
    UpdateServerPeer server_;
};

TEST_F(BundleServing, ConditionalAndRangeAnswers) {
    // The expected strong tag is the quoted file hash, so a W/ prefix or any other string stands
    // for a tag that does not match strongly.
    const std::string file = "/files/" + kSha;
    const std::string tag = "\"" + kSha + "\"";
    struct Case {
        const char* what;
        std::string method, headers;
        int status;
        std::string body;          // for HEAD and 304 always empty
        std::string contentRange;  // expected Content-Range, empty: none
    };
    const Case cases[] = {
        {"whole", "GET", "", 200, kData, ""},
        {"head", "HEAD", "", 200, "", ""},
        {"tag matches", "GET", "If-None-Match: " + tag + "\r\n", 304, "", ""},
        {"weak form matches weakly", "GET", "If-None-Match: W/" + tag + "\r\n", 304, "", ""},
        {"one of a list", "GET", "If-None-Match: \"x\", " + tag + "\r\n", 304, "", ""},
        {"any", "HEAD", "If-None-Match: *\r\n", 304, "", ""},
        {"another tag", "GET", "If-None-Match: \"x\"\r\n", 200, kData, ""},
        {"the tag decides, not the date", "GET",
         "If-None-Match: \"x\"\r\nIf-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n", 200, kData,
         ""},
        {"not modified since", "GET", "If-Modified-Since: " + kModified + "\r\n", 304, "", ""},
        {"not modified since (RFC 850 form)", "GET",
         "If-Modified-Since: Thursday, 10-Dec-26 06:00:00 GMT\r\n", 304, "", ""},
        {"not modified since (asctime form)", "GET",
         "If-Modified-Since: Thu Dec 10 06:00:00 2026\r\n", 304, "", ""},
        {"modified since", "GET", "If-Modified-Since: Thu, 10 Dec 2026 05:59:59 GMT\r\n", 200,
         kData, ""},
        {"a date that is none", "GET", "If-Modified-Since: yesterday\r\n", 200, kData, ""},
        {"range", "GET", "Range: bytes=2-4\r\n", 206, "234", "bytes 2-4/10"},
        {"open range", "GET", "Range: bytes=7-\r\n", 206, "789", "bytes 7-9/10"},
        {"suffix", "GET", "Range: bytes=-3\r\n", 206, "789", "bytes 7-9/10"},
        {"suffix past the start", "GET", "Range: bytes=-30\r\n", 206, kData, "bytes 0-9/10"},
        {"end past the size", "GET", "Range: bytes=5-100\r\n", 206, "56789", "bytes 5-9/10"},
        {"start at the size", "GET", "Range: bytes=10-\r\n", 416, "Range Not Satisfiable\n",
         "bytes */10"},
        {"empty suffix", "GET", "Range: bytes=-0\r\n", 416, "Range Not Satisfiable\n",
         "bytes */10"},
        {"several ranges", "GET", "Range: bytes=0-1,4-5\r\n", 200, kData, ""},
        {"end before start", "GET", "Range: bytes=5-2\r\n", 200, kData, ""},
        {"another unit", "GET", "Range: lines=1-2\r\n", 200, kData, ""},
        {"range of a head", "HEAD", "Range: bytes=2-4\r\n", 200, "", ""},
        {"if-range with the tag", "GET", "Range: bytes=8-\r\nIf-Range: " + tag + "\r\n", 206, "89",
         "bytes 8-9/10"},
        {"if-range with another tag", "GET", "Range: bytes=8-\r\nIf-Range: \"x\"\r\n", 200, kData,
         ""},
        {"if-range with a weak tag", "GET", "Range: bytes=8-\r\nIf-Range: W/" + tag + "\r\n", 200,
         kData, ""},
        {"if-range with the date", "GET", "Range: bytes=8-\r\nIf-Range: " + kModified + "\r\n", 206,
         "89", "bytes 8-9/10"},
        {"if-range with another date", "GET",
         "Range: bytes=8-\r\nIf-Range: Thu, 10 Dec 2026 06:00:01 GMT\r\n", 200, kData, ""},
        {"a match wins over a range", "GET", "If-None-Match: " + tag + "\r\nRange: bytes=2-4\r\n",
         304, "", ""},
    };
    // Every answer, whatever its status, must carry the same ETag and Last-Modified, including 304
    // and 416 answers.
    for (const Case& c : cases) {
        const std::string a = Ask(c.method, file, c.headers);
        EXPECT_EQ(StatusOf(a), c.status) << c.what << "\n" << a;
        EXPECT_EQ(BodyOf(a), c.body) << c.what;
        EXPECT_EQ(HeaderOf(a, "Content-Range"), c.contentRange) << c.what;
        EXPECT_EQ(HeaderOf(a, "ETag"), tag) << c.what;
        EXPECT_EQ(HeaderOf(a, "Last-Modified"), kModified) << c.what;
        // For HEAD the length is that of the full body a GET would send (10), not the empty body
        // received. For a 206 it is the slice, for example 3 for bytes=2-4.
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(HeaderOf(a, "Content-Length"),
                      std::to_string(c.method == "HEAD" ? kData.size() : c.body.size()))
                << c.what;
        }
    }
}

TEST_F(BundleServing, TheManifestsTagFollowsItsReplacement) {
    const std::string first = Ask("GET", "/manifest");
    ASSERT_EQ(StatusOf(first), 200) << first;
    EXPECT_EQ(BodyOf(first), "veldana-bundle 1\nversion 1\n");
    const std::string tag = HeaderOf(first, "ETag");
    // A strong tag opens with a quote; a W/ prefix here would make the If-None-Match below a weak
    // comparison.
    ASSERT_EQ(tag.front(), '"');
    EXPECT_EQ(HeaderOf(first, "Last-Modified"), kModified);
    // Asking again with the tag just received must give a 304 with no body, which is how a node
    // polls cheaply for a new manifest.
    const std::string again = Ask("GET", "/manifest", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(StatusOf(again), 304);
    EXPECT_EQ(BodyOf(again), "");
    // A new manifest renamed into place, of the same size and time: another tag.
    Write(bundle_ + "/manifest.new", "veldana-bundle 1\nversion 2\n");
    // The new manifest gets the old one's time, and both have the same length, so size and time
    // cannot tell them apart, yet the tag must still change.
    std::filesystem::last_write_time(bundle_ + "/manifest.new",
                                     std::filesystem::last_write_time(bundle_ + "/manifest"));
    std::filesystem::rename(bundle_ + "/manifest.new", bundle_ + "/manifest");
    const std::string next = Ask("GET", "/manifest", "If-None-Match: " + tag + "\r\n");
    // The old tag no longer matches, so the whole new manifest comes back with 200.
    EXPECT_EQ(StatusOf(next), 200);
    EXPECT_EQ(BodyOf(next), "veldana-bundle 1\nversion 2\n");
    EXPECT_NE(HeaderOf(next, "ETag"), tag);
}

TEST_F(BundleServing, OnlyTheManifestAndStoredFilesAreServed) {
    struct Case {
        std::string target;
        int status;
    };
    // Only /manifest, also in absolute form with a host, and /files/ followed by a 64-character
    // lowercase name of a regular file inside files/ are served. Shorter names, a trailing slash,
    // dot segments, other folders of the bundle and the root all get 404.
    const Case cases[] = {
        {"/manifest", 200},
        {"http://mirror/manifest", 200},
        {"/files/" + kSha, 200},
        {"/files/" + std::string(64, 'a'), 200},
        {"/files/" + std::string(64, 'b'), 404},  // a link out of the folder
        {"/files/" + std::string(64, 'c'), 404},  // a link out of files/, even to the manifest
        {"/files/" + std::string(64, 'd'), 404},  // none such
        {"/files/" + std::string(64, 'A'), 404},  // upper case is not a stored name
        {"/files/" + kSha.substr(1), 404},
        {"/files/" + kSha + "/", 404},
        {"/files/../manifest", 404},
        {"/history/1", 404},
        {"/manifest/", 404},
        {"/", 404},
        {"/filedown/43", 200},  // the lists stay as they were
    };
    for (const Case& c : cases) EXPECT_EQ(StatusOf(Ask("GET", c.target)), c.status) << c.target;
    // A POST to a served path gets 405, not 404.
    EXPECT_EQ(StatusOf(Ask("POST", "/manifest")), 405);
    // The list body is 8 bytes long, so a Content-Length of 8 shows that the Range header was
    // ignored for a list file.
    EXPECT_EQ(HeaderOf(Ask("GET", "/filedown/43", "Range: bytes=0-1\r\n"), "Content-Length"), "8")
        << "list files take no ranges";
}

TEST(UpdateServerBundleOption, ReadFromTheCommandLineAndAConfigFile) {
    updateserver::ServerConfig config;
    std::string error;
    // The config-file key "bundle" fills bundleDir, while the command-line flag with an empty
    // value must be rejected.
    ASSERT_TRUE(updateserver::ParseConfigText("bundle /srv/veldana-bundle\n", config, error))
        << error;
    EXPECT_EQ(config.bundleDir, "/srv/veldana-bundle");
    updateserver::ServerConfig none;
    EXPECT_FALSE(updateserver::ParseArguments({"--bundle", ""}, none, error));

    // Without it, nothing of any folder is served under the bundle paths; a reload sets it,
    // moves it and drops it.
    PeerDir dir;
    std::filesystem::create_directories(dir.path() + "/a");
    std::filesystem::create_directories(dir.path() + "/b");
    dir.WriteFile("a/manifest", "manifest a\n");
    dir.WriteFile("b/manifest", "manifest b\n");
    const std::string list = dir.WriteFile("VELDA.NOT", "x");
    const std::string conf = dir.WriteFile("server.conf", "file 43=" + list + "\n");
    UpdateServerPeer server;
    // Started from a config that names only list 43 and no bundle.
    ASSERT_TRUE(server.Start({}, {"--config", conf}));
    // Asks in HTTP/1.0 without a Host header. Folds status and body into one string, the body on
    // 200 and otherwise the status as text, so each expectation is a single comparison.
    auto manifest = [&] {
        const std::string a = Exchange(server.port(), "GET /manifest HTTP/1.0\r\n\r\n").bytes;
        return StatusOf(a) == 200 ? BodyOf(a) : std::to_string(StatusOf(a));
    };
    EXPECT_EQ(manifest(), "404");
    // Each pass rewrites the config and sends SIGHUP: first with bundle pointing at a, then at b,
    // then without the key, which must make /manifest answer 404 again.
    for (const std::string next : {"a", "b", ""}) {
        dir.WriteFile("server.conf", "file 43=" + list + "\n" +
                                         (next.empty() ? "" : "bundle " + dir.path() + "/" + next));
        ASSERT_EQ(::kill(server.process().pid(), SIGHUP), 0);
        const std::string want = next.empty() ? "404" : "manifest " + next + "\n";
        std::string got;
        // The reload happens after the signal is sent, so this polls up to 100 times, 20 ms apart
        // (about 2 s), for the expected answer.
        for (int i = 0; i < 100 && (got = manifest()) != want; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(got, want);
    }
}

}  // namespace
