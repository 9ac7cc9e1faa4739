// Publish on a console's installation, sync a node over a loopback HTTP server: the node's
// set is the console's bytes, only changed files travel, and every failure (damaged, forged,
// cut or replayed data, a sync killed at any step, two syncs at once) leaves the node on a
// whole set. Against veldana-update-server serving the folder: a node up to date gets a 304,
// and a transfer cut short resumes with a range.
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bundle/folder.h"
#include "bundle/manifest.h"
#include "bundle/publish.h"
#include "bundle/signing.h"
#include "bundle/snapshot.h"
#include "bundle/sync.h"
#include "dbread/client_groups.h"
#include "dbread/contract.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/http_peers.h"
#include "tests/support/temp_install.h"

namespace {

// Serves a folder under /bundle/, records the paths asked for, and damages answers on
// request.
class BundleServer {
  public:
    // Publishes a console installation into a served folder and syncs a node folder from it over
    // loopback HTTP, then checks what the node holds and which paths were requested. BundleServer
    // serves the published folder under /bundle/, records each requested path, and can alter its
    // answers through Faults. The BundleSync fixture fills a registry and five databases with
    // deterministic bytes, makes a key pair, and starts the server, so each test can publish and
    // sync in turn. The later tests serve the same folder through veldana-update-server and read
    // its request log instead. The two unit tests check the shipped systemd files against the
    // command line this program accepts.
    explicit BundleServer(std::string root) : root_(std::move(root)) {
        // The capture group takes everything after /bundle/, such as "manifest" or
        // "files/<digest>", as a path relative to root_.
        server_.Get(R"(/bundle/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            Serve(req.matches[1], res);
        });
        // Binds to a free loopback port, which url() then reports. The constructor waits until
        // listening starts, so the first sync is not refused.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // stop() must come before join(), because listen_after_bind only returns once the server is
    // stopped.
    ~BundleServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bundle/"; }
    // Returns and clears the recorded paths, so each check sees only the requests made since the
    // previous call.
    std::vector<std::string> TakeRequests() {
        std::lock_guard lock(mutex_);
        return std::exchange(requests_, {});
    }
    // An empty tamper or truncate digest matches no served file name. With the manifest unset, the
    // real manifest file is served.
    struct Faults {
        std::string tamper;    // the digest of a file served with one byte changed
        std::string truncate;  // the digest of a file cut short after its full length is sent
        std::optional<std::string> manifest;  // served in place of the manifest

        static Faults Tamper(std::string sha) {
            Faults f;
            f.tamper = std::move(sha);
            return f;
        }
        static Faults Truncate(std::string sha) {
            Faults f;
            f.truncate = std::move(sha);
            return f;
        }
        static Faults Manifest(std::string text) {
            Faults f;
            f.manifest = std::move(text);
            return f;
        }
    };
    void SetFaults(Faults faults) {
        std::lock_guard lock(mutex_);
        faults_ = std::move(faults);
    }

  private:
    // Both the request log and the faults are guarded by mutex_, because SetFaults runs on the
    // test thread while requests are answered on the server thread. The faults are copied once, so
    // one answer uses one setting.
    void Serve(const std::string& path, httplib::Response& res) {
        Faults faults;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(path);
            faults = faults_;
        }
        // Even an empty replacement is served with a 200. The "no manifest" case relies on this to
        // reach the parser's refusal.
        if (path == "manifest" && faults.manifest) {
            res.set_content(*faults.manifest, "text/plain");
            return;
        }
        std::string data, error;
        // Any path holding ".." gets a 404, as does any read failure, for example a missing file
        // or one over 1 << 26 bytes.
        if (path.find("..") != std::string::npos ||
            !bundle::ReadWholeFile(root_ + "/" + path, 1 << 26, data, error)) {
            res.status = 404;
            return;
        }
        // The last path component is matched against the fault digests. For "manifest", rfind
        // returns npos, npos + 1 wraps to 0, and the whole path is kept.
        const std::string file = path.substr(path.rfind('/') + 1);
        // Flips the low bit of the middle byte. For a 65536-byte database that is byte 32768. The
        // size is unchanged, so only the digest check can catch it.
        if (file == faults.tamper && !data.empty()) data[data.size() / 2] ^= 1;
        // Declares the full length but writes only half and returns false to abort. For
        // DNSHASH.DAT's 4096 bytes, the client gets 2048 of the 4096 it was told to expect.
        if (file == faults.truncate) {
            res.set_content_provider(data.size(), "application/octet-stream",
                                     [data](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(data.data(), data.size() / 2);
                                         return false;
                                     });
            return;
        }
        res.set_content(data, "application/octet-stream");
    }

    std::string root_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    Faults faults_;
};

// Maps each database file's role to the registry value that names its path. These five roles plus
// the policy snapshot make the six manifest entries counted in ExpectNodeWhole.
const std::map<std::string, std::string> kValueOfRole = {
    {"NoneNOT.BIN", "NoneNOTFile"},       {"NoneYES.BIN", "NoneYESFile"},
    {"VeldaNOT.BIN", "IPNormalDataFile"}, {"VeldaYES.BIN", "IPLeisureDataFile"},
    {"DNSHASH.DAT", "DNSDataFile"},
};

// Deterministic bytes for a role and edition. A linear congruential step is seeded from the role's
// hash plus the edition, and each step's top byte is taken. Bumping the edition therefore changes
// the bytes and the digest, while rewriting the same edition leaves them alone.
std::string Content(const std::string& role, int edition, std::size_t size) {
    std::string out;
    out.reserve(size);
    std::uint32_t x = static_cast<std::uint32_t>(std::hash<std::string>{}(role)) + edition * 7919u;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += static_cast<char>(x >> 24);
    }
    return out;
}

class BundleSync : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kPolicyKeyPath,
                                         policyKey_),
                  0);
        platform::RegKey groups;
        ASSERT_EQ(
            platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kGroupsKeyPath, groups),
            0);
        // Every database starts at edition 1, with its path written into the registry value the
        // console reads.
        for (const auto& [role, value] : kValueOfRole) {
            WriteDatabase(role, 1);
            SetValue(value, install_.file(role));
        }
        SetValue("NormalWEB", "1");
        SetValue("RedirectedSite", "http://block.example/page?x=1");
        // Both change flags are "1". ReadPolicySnapshot refuses while the bin flag is "0", as the
        // format tests show.
        SetValue(dbread::kDataChangedFlag, "1");
        SetValue(dbread::kBinChangedFlag, "1");
        ASSERT_EQ(platform::RegSetValue(groups, "Count", platform::kRegSz, "1"), 0);
        ASSERT_EQ(platform::RegSetValue(groups, "Group1Addresses", platform::kRegSz,
                                        "10.0.0.0/8\n192.168.1.7"),
                  0);
        std::string error;
        // Publish signs with bundle.key in this folder, and Sync verifies with bundle.pub unless a
        // test passes another key.
        ASSERT_TRUE(bundle::MakeKeyPair(keys(), error)) << error;
        // Started after the keys exist. It serves served(), which stays empty until the first
        // Publish.
        server_ = std::make_unique<BundleServer>(served());
    }

    std::string keys() const { return install_.root() + "/keys"; }
    std::string served() const { return install_.root() + "/served"; }
    std::string node() const { return install_.root() + "/node"; }

    void SetValue(std::string_view name, std::string_view value) {
        ASSERT_EQ(platform::RegSetValue(policyKey_, name, platform::kRegSz, value), 0);
    }
    // A database of the console: its content by role and edition (64 KiB for the lists).
    void WriteDatabase(const std::string& role, int edition) {
        // DNSHASH.DAT is 4096 bytes and the other lists 65536. The bytesFetched checks of 65536
        // rely on a changed list having this size.
        const std::size_t size = role == "DNSHASH.DAT" ? 4096 : 65536;
        install_.writeFile(install_.file(role), Content(role, edition, size));
    }

    // keep is how many recent manifests the publisher keeps files and history for. With keep 2,
    // publishing version 3 drops what only version 1 used.
    bundle::PublishResult Publish(int keep = 5) {
        bundle::PublishOptions o{install_.registryPath(), keys() + "/bundle.key", served(), keep};
        bundle::PublishResult result;
        std::string error;
        EXPECT_TRUE(bundle::Publish(o, result, error)) << error;
        return result;
    }
    // With no publicKey, the fixture's own key is used. url_, once set by ServeWithUpdateServer,
    // replaces BundleServer. onStep lets a test act at a named point in the sync.
    bool Sync(bundle::SyncResult& result, std::string& error,
              std::function<void(bundle::SyncStep)> onStep = {},
              const std::string& publicKey = {}) {
        bundle::SyncOptions o;
        o.url = url_.empty() ? server_->url() : url_;
        o.publicKeyPath = publicKey.empty() ? keys() + "/bundle.pub" : publicKey;
        o.into = node();
        o.timeoutSeconds = 5;
        o.onStep = std::move(onStep);
        return bundle::Sync(o, result, error);
    }
    std::uint64_t SyncOk() {
        bundle::SyncResult result;
        std::string error;
        EXPECT_TRUE(Sync(result, error)) << error;
        return result.version;
    }

    // The node's current set is whole: every file its manifest names, with its digest, and a
    // manifest the installation signed. Its version.
    std::uint64_t ExpectNodeWhole() {
        // Reads through the current link. These checks therefore cover whichever set the node
        // would use right now.
        const std::string current = node() + "/current/";
        std::string text, error, pub;
        EXPECT_TRUE(bundle::ReadWholeFile(current + "manifest", 1 << 16, text, error)) << error;
        bundle::Manifest m;
        EXPECT_TRUE(bundle::ParseManifest(text, m, error)) << error;
        EXPECT_TRUE(bundle::LoadPublicKey(keys() + "/bundle.pub", pub, error));
        EXPECT_TRUE(bundle::VerifySignature(m.signedText, m.signature, pub));
        // Six entries: the five databases and the policy snapshot.
        EXPECT_EQ(m.files.size(), 6u);
        for (const bundle::FileEntry& f : m.files) {
            std::string hex;
            std::uint64_t size = 0;
            EXPECT_TRUE(bundle::Sha256OfFile(current + f.role, hex, size, error)) << error;
            EXPECT_EQ(hex, f.sha256) << f.role;
            EXPECT_EQ(size, f.size) << f.role;
        }
        return m.version;
    }
    // The node's current set holds the console's databases and policy as they are now.
    void ExpectNodeHoldsConsole() {
        for (const auto& [role, value] : kValueOfRole)
            EXPECT_EQ(install_.readFile(node() + "/current/" + role),
                      install_.readFile(install_.file(role)))
                << role;
        bundle::PolicySnapshot snapshot;
        std::string error;
        ASSERT_TRUE(bundle::ReadPolicySnapshot(install_.registryPath(), snapshot, error));
        // The synced policy file must equal, byte for byte, the snapshot text read from the
        // console's registry now, not at publish time.
        EXPECT_EQ(install_.readFile(node() + "/current/policy"), bundle::SnapshotText(snapshot));
    }
    // Names a process that died left under the node's folder.
    std::vector<std::string> Leftovers() {
        std::vector<std::string> found;
        // Only the node folder and its files and sets subfolders are searched, for names
        // containing ".new-".
        for (const std::string& folder : {node(), node() + "/files", node() + "/sets"})
            if (DIR* dir = ::opendir(folder.c_str())) {
                while (const dirent* e = ::readdir(dir))
                    if (std::string_view(e->d_name).find(".new-") != std::string_view::npos)
                        found.push_back(folder + "/" + e->d_name);
                ::closedir(dir);
            }
        return found;
    }
    // Files are stored under files/ by digest. This gives a role's current name, or "" if the
    // served manifest lacks the role.
    std::string ServedSha(const std::string& role) {
        bundle::Manifest m;
        std::string error;
        EXPECT_TRUE(bundle::ReadManifestFile(served() + "/manifest", m, error)) << error;
        const bundle::FileEntry* f = m.Find(role);
        return f ? f->sha256 : "";
    }

    // Serves the published folder with veldana-update-server and syncs from it from now on.
    void ServeWithUpdateServer(testsupport::UpdateServerPeer& peer,
                               std::vector<std::string> extra = {}) {
        // --bundle and the folder go first. The URL has no /bundle/ prefix, so the update server's
        // log shows paths such as /manifest and /files/<digest>.
        extra.insert(extra.begin(), {"--bundle", served()});
        ASSERT_TRUE(peer.Start({}, extra)) << peer.Output();
        url_ = "http://127.0.0.1:" + std::to_string(peer.port());
    }

    testsupport::TempInstall install_;
    platform::RegKey policyKey_;
    std::unique_ptr<BundleServer> server_;
    std::string url_;  // when set, synced from instead of server_
};

// The update server's log as "TARGET STATUS BYTES", one a request.
std::vector<std::string> Requests(const std::string& log) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // For a log line like "GET /manifest HTTP/1.1" 304 0 ..., the target runs up to the next
    // space. rest starts two characters after the closing quote and is cut at its second space,
    // giving "/manifest 304 0". If there is no later space, the whole rest is kept.
    while ((at = log.find("\"GET ", at)) != std::string::npos) {
        const std::size_t targetEnd = log.find(' ', at + 5);
        const std::size_t quote = log.find('"', targetEnd);
        const std::size_t lineEnd = log.find('\n', quote);
        std::string rest = log.substr(quote + 2, lineEnd - quote - 2);
        rest = rest.substr(0, rest.find(' ', rest.find(' ') + 1));
        out.push_back(log.substr(at + 5, targetEnd - at - 5) + " " + rest);
        at = lineEnd;
    }
    return out;
}

TEST_F(BundleSync, NodeHoldsThePublishedBytesAndAnUnchangedBundleSendsNothing) {
    // A first publish is version 1, and all six files are new to the served folder.
    const bundle::PublishResult first = Publish();
    EXPECT_EQ(first.version, 1u);
    EXPECT_EQ(first.filesAdded, 6);
    bundle::SyncResult result;
    std::string error;
    ASSERT_TRUE(Sync(result, error)) << error;
    EXPECT_TRUE(result.updated);
    EXPECT_EQ(result.filesFetched, 6);
    EXPECT_EQ(ExpectNodeWhole(), 1u);
    ExpectNodeHoldsConsole();
    char target[256] = {};
    // current is a relative link to sets/1. The node swaps sets by replacing this link.
    ASSERT_GT(::readlink((node() + "/current").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "sets/1");

    // Nothing changed: no new version, and a sync asks for the manifest alone.
    const bundle::PublishResult again = Publish();
    EXPECT_TRUE(again.unchanged);
    EXPECT_EQ(again.version, 1u);
    // Clears the requests of the first sync, so only the up-to-date sync's requests are compared.
    server_->TakeRequests();
    ASSERT_TRUE(Sync(result, error)) << error;
    EXPECT_FALSE(result.updated);
    EXPECT_EQ(result.version, 1u);
    EXPECT_EQ(server_->TakeRequests(), std::vector<std::string>{"manifest"});
}

TEST_F(BundleSync, OnlyTheChangedDatabaseTravelsAndOldSetsAndFilesGo) {
    // keep 2 here and in every publish below, so the removal checks at the end can see the oldest
    // version go.
    Publish(/*keep=*/2);
    ASSERT_EQ(SyncOk(), 1u);
    // Recorded before the change, so later checks can show that this file's old copy was deleted
    // from the served folder.
    const std::string firstYes = ServedSha("VeldaYES.BIN");

    WriteDatabase("VeldaYES.BIN", 2);
    const bundle::PublishResult second = Publish(2);
    EXPECT_EQ(second.version, 2u);
    // Only the one rewritten database is added; the other five files keep their digests and stay
    // as they are.
    EXPECT_EQ(second.filesAdded, 1);
    server_->TakeRequests();
    bundle::SyncResult result;
    std::string error;
    ASSERT_TRUE(Sync(result, error)) << error;
    EXPECT_EQ(result.version, 2u);
    EXPECT_EQ(result.filesFetched, 1);
    EXPECT_EQ(result.bytesFetched, 65536u);
    // The node already holds the other five files by digest, so only the manifest and the one new
    // file are requested.
    EXPECT_EQ(server_->TakeRequests(),
              (std::vector<std::string>{"manifest", "files/" + ServedSha("VeldaYES.BIN")}));
    ExpectNodeHoldsConsole();

    // A policy change travels as the snapshot alone.
    SetValue("NormalWEB", "3");
    // A policy change re-publishes the snapshot alone: the databases keep their digests, so the
    // sync asks for the policy file only.
    SetValue(dbread::kDataChangedFlag, "1");
    EXPECT_EQ(Publish(2).version, 3u);
    server_->TakeRequests();
    ASSERT_EQ(SyncOk(), 3u);
    EXPECT_EQ(server_->TakeRequests(),
              (std::vector<std::string>{"manifest", "files/" + ServedSha("policy")}));
    ExpectNodeHoldsConsole();

    // The node keeps the set before the current one; the publisher the files of the last two
    // manifests.
    EXPECT_FALSE(platform::FileExists(node() + "/sets/1/manifest"));
    EXPECT_TRUE(platform::FileExists(node() + "/sets/2/manifest"));
    EXPECT_FALSE(platform::FileExists(served() + "/files/" + firstYes));
    // History names are versions zero-padded to 20 digits.
    EXPECT_TRUE(platform::FileExists(served() + "/history/00000000000000000002"));
    EXPECT_FALSE(platform::FileExists(served() + "/history/00000000000000000001"));
}

TEST_F(BundleSync, DamagedForgedCutOrReplayedDataLeavesTheNodeAsItWas) {
    Publish();
    ASSERT_EQ(SyncOk(), 1u);
    std::string v1Manifest, error;
    ASSERT_TRUE(bundle::ReadWholeFile(served() + "/manifest", 1 << 16, v1Manifest, error));
    WriteDatabase("VeldaNOT.BIN", 2);
    WriteDatabase("DNSHASH.DAT", 2);
    Publish();
    std::string v2Manifest;
    ASSERT_TRUE(bundle::ReadWholeFile(served() + "/manifest", 1 << 16, v2Manifest, error));
    std::string forged = v2Manifest;
    // "version 2" and "version 9" are both nine characters, so only the signed content changes,
    // and the signature check must catch it.
    forged.replace(forged.find("version 2"), 9, "version 9");
    std::string otherKeys = install_.root() + "/other";
    ASSERT_TRUE(bundle::MakeKeyPair(otherKeys, error));

    struct Case {
        const char* what;
        BundleServer::Faults faults;
        std::string publicKey;
        const char* said;
    };
    // Each case names a text the error must contain. An empty publicKey means the fixture's own
    // key.
    const Case cases[] = {
        {"tampered file", BundleServer::Faults::Tamper(ServedSha("VeldaNOT.BIN")), "", "SHA-256"},
        {"truncated transfer", BundleServer::Faults::Truncate(ServedSha("DNSHASH.DAT")), "",
         "cut short"},
        {"manifest changed after signing", BundleServer::Faults::Manifest(forged), "", "signature"},
        {"another installation's key", {}, otherKeys + "/bundle.pub", "signature"},
        {"no manifest", BundleServer::Faults::Manifest(""), "", "manifest"},
    };
    // Each attempt targets version 2 and must fail without touching the node, so set 1 stays
    // current throughout.
    for (const Case& c : cases) {
        server_->SetFaults(c.faults);
        bundle::SyncResult result;
        error.clear();
        EXPECT_FALSE(Sync(result, error, {}, c.publicKey)) << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(ExpectNodeWhole(), 1u) << c.what;
    }
    // With the faults cleared, the same server gives a clean sync to version 2. The failures above
    // therefore left nothing in the node that blocks it.
    server_->SetFaults({});
    ASSERT_EQ(SyncOk(), 2u);
    ExpectNodeHoldsConsole();

    // The old manifest, served again, is refused: the node stays on its newer set.
    server_->SetFaults(BundleServer::Faults::Manifest(v1Manifest));
    bundle::SyncResult result;
    EXPECT_FALSE(Sync(result, error));
    EXPECT_NE(error.find("older"), std::string::npos) << error;
    EXPECT_EQ(ExpectNodeWhole(), 2u);
}

TEST_F(BundleSync, SyncKilledAtEachStepLeavesTheOldOrTheNewSetWhole) {
    Publish();
    ASSERT_EQ(SyncOk(), 1u);
    // The points at which onStep reports progress. The test kills a sync at each one in turn.
    const bundle::SyncStep steps[] = {
        bundle::SyncStep::kLocked,     bundle::SyncStep::kManifestChecked,
        bundle::SyncStep::kFileStored, bundle::SyncStep::kSetWritten,
        bundle::SyncStep::kLinkMade,   bundle::SyncStep::kSwapped,
    };
    int edition = 2;
    for (bundle::SyncStep step : steps) {
        const std::uint64_t before = ExpectNodeWhole();
        // Both databases get the same edition, and the edition goes up once per loop, so each loop
        // publishes a new version with two changed files.
        WriteDatabase("VeldaNOT.BIN", edition);
        WriteDatabase("NoneYES.BIN", edition++);
        const std::uint64_t published = Publish().version;
        // The child syncs over loopback to the server thread of this process. fork copies only the
        // calling thread, but the listening socket stays served here.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bundle::SyncResult result;
            std::string error;
            // SIGKILL ends the child at once, so no cleanup or unwinding runs after the chosen
            // step.
            Sync(result, error, [step](bundle::SyncStep now) {
                if (now == step) ::kill(::getpid(), SIGKILL);
            });
            ::_exit(3);  // not reached: the step always comes
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A signal death shows the step was reached; otherwise the child would have exited with
        // status 3.
        ASSERT_TRUE(WIFSIGNALED(status)) << static_cast<int>(step);
        const std::uint64_t after = ExpectNodeWhole();
        // Only a kill after kSwapped may leave the new version current. At every earlier step, the
        // node must still show the version it had.
        EXPECT_EQ(after, step == bundle::SyncStep::kSwapped ? published : before)
            << static_cast<int>(step);
        // The next sync finishes the work and clears what the killed one left.
        EXPECT_EQ(SyncOk(), published);
        // The sync that completes must also remove every ".new-" entry the killed one left behind.
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << static_cast<int>(step);
        EXPECT_EQ(ExpectNodeWhole(), published);
        ExpectNodeHoldsConsole();
    }
}

TEST_F(BundleSync, CommandsExitStatusesAndTwoSyncsAtOnce) {
    const std::string program = testsupport::BuiltProgram("veldana-filter");
    std::string out, err;
    // Publish through the built command: exit 0, and the output names the version.
    ASSERT_EQ(testsupport::RunCommand(program + " publish --registry " + install_.registryPath() +
                                          " --key " + keys() + "/bundle.key --into " + served(),
                                      &out, &err),
              0)
        << err;
    EXPECT_NE(out.find("published version 1"), std::string::npos) << out;

    const std::string sync = program + " sync " + server_->url() + " --into " + node() + " --key ";
    std::string otherKeys = install_.root() + "/other", error;
    ASSERT_TRUE(bundle::MakeKeyPair(otherKeys, error));
    // A signature checked against another installation's key gives exit status 1, and no current
    // manifest is created.
    EXPECT_EQ(testsupport::RunCommand(sync + otherKeys + "/bundle.pub", &out, &err), 1);
    EXPECT_NE(err.find("signature"), std::string::npos) << err;
    EXPECT_FALSE(platform::FileExists(node() + "/current/manifest"));
    // A sync without --key gives exit status 2, distinct from the failure status 1.
    EXPECT_EQ(testsupport::RunCommand(program + " sync " + server_->url() + " --into " + node(),
                                      &out, &err),
              2);

    // Two at once: one swaps the set in, the other waits for it and finds the node up to date.
    int status[2] = {-1, -1};
    std::string outs[2];
    // Two processes sync at once. Both must exit 0; the node's lock makes one apply version 1 and
    // the other find it already there.
    std::thread a(
        [&] { status[0] = testsupport::RunCommand(sync + keys() + "/bundle.pub", &outs[0]); });
    std::thread b(
        [&] { status[1] = testsupport::RunCommand(sync + keys() + "/bundle.pub", &outs[1]); });
    a.join();
    b.join();
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[1], 0);
    EXPECT_EQ(testsupport::CountOccurrences(outs[0] + outs[1], "synced version 1"), 1u)
        << outs[0] << outs[1];
    EXPECT_EQ(testsupport::CountOccurrences(outs[0] + outs[1], "up to date at version 1"), 1u);
    EXPECT_EQ(ExpectNodeWhole(), 1u);
}

}  // namespace

namespace {

TEST_F(BundleSync, FromTheUpdateServerUnchangedFilesAreNotSentAndUpToDateIsA304) {
    // This test uses no Faults; every answer comes from the update server.
    Publish();
    testsupport::UpdateServerPeer peer;
    ServeWithUpdateServer(peer);
    ASSERT_EQ(SyncOk(), 1u);
    const std::size_t firstRequests = Requests(peer.Log()).size();
    // Seven requests: the manifest plus the six files.
    EXPECT_EQ(firstRequests, 7u) << peer.Log();

    WriteDatabase("VeldaNOT.BIN", 2);
    Publish();
    bundle::SyncResult result;
    std::string error;
    ASSERT_TRUE(Sync(result, error)) << error;
    EXPECT_EQ(result.version, 2u);
    EXPECT_EQ(result.bytesFetched, 65536u);
    ExpectNodeHoldsConsole();
    std::vector<std::string> asked = Requests(peer.Log());
    ASSERT_GE(asked.size(), firstRequests);
    // Drops the first sync's entries, so only the second sync's requests remain.
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(firstRequests));
    EXPECT_EQ(asked.size(), 2u) << peer.Log();
    // The manifest and the changed database alone, in whichever order the server's workers
    // logged them.
    EXPECT_EQ(std::count(asked.begin(), asked.end(),
                         "/files/" + ServedSha("VeldaNOT.BIN") + " 200 65536"),
              1)
        << "the changed database alone, the others not at all";

    // Up to date: the manifest is not sent again.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Sync(result, error)) << error;
        EXPECT_FALSE(result.updated);
        EXPECT_EQ(result.version, 2u);
        EXPECT_EQ(Requests(peer.Log()).back(), "/manifest 304 0") << peer.Log();
    }
    // A new manifest is fetched whole again.
    SetValue("NormalWEB", "2");
    SetValue(dbread::kDataChangedFlag, "1");
    Publish();
    ASSERT_EQ(SyncOk(), 3u);
    ExpectNodeHoldsConsole();
}

TEST_F(BundleSync, ATransferCutShortResumesWithARangeAndEndsWhole) {
    Publish();
    {
        testsupport::UpdateServerPeer peer;
        ServeWithUpdateServer(peer);
        ASSERT_EQ(SyncOk(), 1u);
    }
    WriteDatabase("NoneNOT.BIN", 2);
    Publish();
    const std::string sha = ServedSha("NoneNOT.BIN");
    const std::string partial = node() + "/files/" + std::string(bundle::kPartialPrefix) + sha;

    // A slow mirror that stops while the changed database is under way.
    std::uint64_t held = 0;
    {
        testsupport::UpdateServerPeer slow;
        // The rate options make the served file arrive slowly enough to be stopped partway
        // through.
        ServeWithUpdateServer(slow, {"--rate", "16384", "--min-rate", "0"});
        bundle::SyncResult result;
        std::string error;
        bool synced = true;
        std::thread sync([&] { synced = Sync(result, error); });
        std::error_code ec;
        // Polls for up to 400 × 10 ms until the partial copy holds more than 8192 bytes, then
        // stops the server under the running sync.
        for (int i = 0; i < 400 && !(std::filesystem::file_size(partial, ec) > 8192 && !ec); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(slow.Stop(), 0);
        sync.join();
        EXPECT_FALSE(synced);
        EXPECT_NE(error.find("cut short"), std::string::npos) << error;
        EXPECT_EQ(ExpectNodeWhole(), 1u);
        // The partial copy survives the failure. Its size is what the next sync should not fetch
        // again.
        ASSERT_TRUE(platform::FileExists(partial));
        held = std::filesystem::file_size(partial);
        EXPECT_GT(held, 0u);
        EXPECT_LT(held, 65536u);
    }

    // The next sync asks for the rest only, and the whole file's digest is checked.
    testsupport::UpdateServerPeer peer;
    ServeWithUpdateServer(peer);
    bundle::SyncResult result;
    std::string error;
    ASSERT_TRUE(Sync(result, error)) << error;
    EXPECT_EQ(result.version, 2u);
    // Only the missing bytes travel. For example, with 20000 bytes held, the range answer carries
    // 45536.
    EXPECT_EQ(result.bytesFetched, 65536u - held);
    // The server's workers log each answer when it ends, not always in the order asked.
    std::vector<std::string> asked = Requests(peer.Log());
    ASSERT_EQ(asked.size(), 2u) << peer.Log();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked[0], "/files/" + sha + " 206 " + std::to_string(65536 - held));
    // The manifest line's byte count is not fixed, so only its path and status are compared.
    EXPECT_EQ(asked[1].rfind("/manifest 200 ", 0), 0u) << asked[1];
    ExpectNodeHoldsConsole();
    // Once the whole file's digest matches, the partial copy is moved or removed and no longer
    // exists under its partial name.
    EXPECT_FALSE(platform::FileExists(partial));
}

// A partial copy that does not belong to the file (a damaged disk, another server's bytes) is
// found out by the digest and thrown away; the next sync fetches the file whole.
TEST_F(BundleSync, AWrongPartialCopyIsDiscardedByTheDigest) {
    Publish();
    testsupport::UpdateServerPeer peer;
    ServeWithUpdateServer(peer);
    const std::string sha = ServedSha("VeldaYES.BIN");
    platform::CreateDirectories(node() + "/files");
    // 1000 bytes that are not the start of the file. The sync treats them as already held and
    // requests the remaining bytes.
    install_.writeFile(node() + "/files/" + std::string(bundle::kPartialPrefix) + sha,
                       std::string(1000, 'x'));
    bundle::SyncResult result;
    std::string error;
    EXPECT_FALSE(Sync(result, error));
    EXPECT_NE(error.find("SHA-256"), std::string::npos) << error;
    // The range request gets 206 with 65536 − 1000 = 64536 bytes. The digest then fails over the
    // joined file.
    EXPECT_EQ(Requests(peer.Log()).back(), "/files/" + sha + " 206 64536");
    const std::size_t before = Requests(peer.Log()).size();
    ASSERT_EQ(SyncOk(), 1u);
    const std::vector<std::string> asked = Requests(peer.Log());
    // Only the requests after the failed sync are counted. The retry must fetch the file whole,
    // once, with a 200.
    EXPECT_EQ(std::count(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end(),
                         "/files/" + sha + " 200 65536"),
              1)
        << peer.Log();
    ExpectNodeHoldsConsole();
}

}  // namespace

namespace {

// The timer and service filter/deploy ships: systemd accepts them as installed (with the
// program where this tree built it), and the environment file names what the unit uses.
TEST(SyncUnits, TheShippedTimerAndServiceAreValid) {
    const std::string deploy = std::string(VELDANA_SOURCE_DIR) + "/filter/deploy";
    testsupport::TempInstall install;
    std::string unit = install.readFile(deploy + "/veldana-sync.service");
    const std::string program = "/usr/local/bin/veldana-filter";
    // Checks the unit's command against the sync arguments that the built program accepts.
    ASSERT_NE(unit.find("ExecStart=" + program +
                        " sync ${VELDANA_BUNDLE_URL} --key "
                        "${VELDANA_BUNDLE_KEY} --into /var/lib/veldana"),
              std::string::npos);
    const std::string env = install.readFile(deploy + "/sync.env");
    for (const char* name : {"\nVELDANA_BUNDLE_URL=http://", "\nVELDANA_BUNDLE_KEY=/"})
        EXPECT_NE(env.find(name), std::string::npos) << name;
    EXPECT_NE(install.readFile(deploy + "/veldana-sync.timer").find("Unit=veldana-sync.service"),
              std::string::npos);

    // Without systemd-analyze, only the text checks above run.
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
    // The installed path is swapped for the built program, so verify finds an executable at the
    // ExecStart path.
    unit.replace(unit.find(program), program.size(), testsupport::BuiltProgram("veldana-filter"));
    const std::string dir = install.root() + "/units";
    platform::CreateDirectories(dir);
    install.writeFile(dir + "/veldana-sync.service", unit);
    install.writeFile(dir + "/veldana-sync.timer",
                      install.readFile(deploy + "/veldana-sync.timer"));
    std::string out, err;
    EXPECT_EQ(testsupport::RunCommand("/usr/bin/systemd-analyze verify " + dir +
                                          "/veldana-sync.service " + dir + "/veldana-sync.timer",
                                      &out, &err),
              0)
        << out << err;
    // An exit status of 0 is not enough: any warning on stderr also fails the test.
    EXPECT_EQ(err, "") << "systemd finds nothing to warn about";
}

// The console's publish-on-change units: the service publishes the store the path unit
// watches, with the environment file's names, and systemd accepts both.
TEST(SyncUnits, TheShippedPublishPathAndServiceAreValid) {
    const std::string deploy = std::string(VELDANA_SOURCE_DIR) + "/filter/deploy";
    testsupport::TempInstall install;
    std::string unit = install.readFile(deploy + "/veldana-publish.service");
    const std::string path = install.readFile(deploy + "/veldana-publish.path");
    const std::string env = install.readFile(deploy + "/publish.env");
    const std::string program = "/usr/local/bin/veldana-filter";
    ASSERT_NE(unit.find("ExecStart=" + program +
                        " publish --registry ${VELDANA_REGISTRY} --key "
                        "${VELDANA_BUNDLE_SECRET} --into ${VELDANA_BUNDLE_DIR}\n"),
              std::string::npos);
    EXPECT_NE(unit.find("\nEnvironmentFile=/etc/veldana/publish.env\n"), std::string::npos);
    EXPECT_NE(path.find("\nUnit=veldana-publish.service\n"), std::string::npos);
    // Takes the PathModified value, up to its line end, as the store the path unit watches.
    const std::string watchedKey = "\nPathModified=";
    const std::size_t watched = path.find(watchedKey);
    ASSERT_NE(watched, std::string::npos);
    const std::string store = path.substr(
        watched + watchedKey.size(), path.find('\n', watched + 1) - watched - watchedKey.size());
    // The environment file must point VELDANA_REGISTRY at that same store, so a change there
    // publishes that store.
    EXPECT_NE(env.find("\nVELDANA_REGISTRY=" + store + "\n"), std::string::npos)
        << "the service publishes the store the path unit watches";
    for (const char* name : {"\nVELDANA_BUNDLE_SECRET=/", "\nVELDANA_BUNDLE_DIR=/"})
        EXPECT_NE(env.find(name), std::string::npos) << name;

    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
    unit.replace(unit.find(program), program.size(), testsupport::BuiltProgram("veldana-filter"));
    const std::string dir = install.root() + "/units";
    platform::CreateDirectories(dir);
    install.writeFile(dir + "/veldana-publish.service", unit);
    install.writeFile(dir + "/veldana-publish.path", path);
    std::string out, err;
    EXPECT_EQ(
        testsupport::RunCommand("/usr/bin/systemd-analyze verify " + dir +
                                    "/veldana-publish.service " + dir + "/veldana-publish.path",
                                &out, &err),
        0)
        << out << err;
    EXPECT_EQ(err, "") << "systemd finds nothing to warn about";
}

}  // namespace
