// veldana-update-server as an Internet-facing mirror meets it: clients that trickle their
// request head or read their body a byte at a time, from many addresses and from one, more
// connections than it will serve, a list replaced while it is being sent, links out of the
// served folder, a reload on SIGHUP, and the switch away from root.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/http_peers.h"
#include "tests/support/temp_install.h"
#include "updateserver/update_server.h"

namespace {

using namespace testsupport;
using updateserver::ParseArguments;
using updateserver::ServerConfig;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kConsoleRequest =
    "GET /filedown/43 HTTP/1.0\r\nVD-VERSION: 4.50.005\r\nVD-SOURCE: PXM-QTX-Web\r\n"
    "User-Agent: Veldana\r\nAccept: */*\r\n\r\n";

// One whole request from 127.0.0.`from`, a console's unless given.
Answer Get(int port, const std::string& request = kConsoleRequest, int from = 1) {
    return Exchange(port, request, from);
}

std::string Body(const Answer& a) {
    // Everything after the first blank line; empty when the head never ended.
    std::size_t end = a.bytes.find("\r\n\r\n");
    return end == std::string::npos ? "" : a.bytes.substr(end + 4);
}

// Whether the server has closed the connection (after any answer it sent, read and dropped).
bool Closed(int fd) {
    // Drains what the server sent without blocking. recv returns 0 once the server has closed, and
    // an error other than EAGAIN or EWOULDBLOCK, such as a reset, also counts as closed. With
    // nothing to read and no error, the connection is still open.
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// Sends one more byte of an endless header to each socket every `everyMs`, until stopped.
class Trickle {
  public:
    Trickle(std::vector<int> fds, int everyMs) : fds_(std::move(fds)) {
        // These 35 bytes are the request line plus the start of a header that never ends, so no
        // head is ever complete and the server can only drop each socket at its head deadline.
        for (int fd : fds_) ::send(fd, "GET /filedown/43 HTTP/1.0\r\nX-Slow: ", 35, MSG_NOSIGNAL);
        thread_ = std::thread([this, everyMs] {
            while (!stop_) {
                // MSG_NOSIGNAL keeps a send on a socket the server has closed from raising SIGPIPE
                // in the test, and MSG_DONTWAIT keeps one full send buffer from stalling the loop
                // over the other sockets.
                for (int fd : fds_) ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(milliseconds(everyMs));
            }
        });
    }
    ~Trickle() {
        // The thread is stopped and joined before the descriptors are closed, so it never sends on
        // a closed or reused descriptor.
        stop_ = true;
        thread_.join();
        for (int fd : fds_) ::close(fd);
    }
    const std::vector<int>& fds() const { return fds_; }

  private:
    std::vector<int> fds_;
    // Atomic because the destructor writes it while the sending thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(UpdateServerLimits, TricklingHeadsAreDroppedAtTheDeadlineAndNeverHoldUpAConsole) {
    PeerDir dir;
    const std::string list(100000, 'L');
    UpdateServerPeer server;
    ASSERT_TRUE(server.Start({{"43", dir.WriteFile("VELDA.NOT", list), "VELDA.NOT"}},
                             {"--head-timeout", "2", "--max-per-address", "8"}));
    // 300 trickling clients from 60 addresses (5 each, under the cap), and 40 from one
    // address, of which 8 are let in and the rest told 503.
    std::vector<int> fds;
    // 60 addresses, numbered 2 to 61, with 5 connections each, all under the cap of 8; then 40
    // from address 99, of which 8 are let in.
    for (int from = 2; from < 62; ++from)
        for (int i = 0; i < 5; ++i) fds.push_back(ConnectFrom(from, server.port()));
    for (int i = 0; i < 40; ++i) fds.push_back(ConnectFrom(99, server.port()));
    for (int fd : fds) ASSERT_GE(fd, 0);
    auto attackStart = Clock::now();
    // A byte every 200 ms keeps each connection sending, so only a deadline on the whole head, not
    // an idle timeout, can end it.
    Trickle trickle(fds, 200);

    // While they trickle, and across their deadline, a console is served at once.
    int served = 0;
    // Runs for 3 s, past the 2 s head deadline, asking every 150 ms; each answer must arrive in
    // under a second with the whole 100000-byte list.
    while (Clock::now() - attackStart < milliseconds(3000)) {
        Answer a = Get(server.port());
        EXPECT_LT(a.seconds, 1.0);
        EXPECT_EQ(Body(a), list);
        ++served;
        std::this_thread::sleep_for(milliseconds(150));
    }
    EXPECT_GE(served, 5);

    // Every trickling connection is gone soon after its deadline, though it kept sending.
    std::size_t open = 0;
    // Polls up to 40 times, 100 ms apart, until all 340 sockets read as closed.
    for (int i = 0; i < 40; ++i) {
        open = 0;
        for (int fd : trickle.fds()) open += Closed(fd) ? 0 : 1;
        if (open == 0) break;
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(open, 0u) << "connections still open "
                        << std::chrono::duration<double>(Clock::now() - attackStart).count()
                        << " s after they began";
    EXPECT_EQ(server.Stop(), 0);
    std::string log = server.Log();
    // 308 drops: the 300 connections from the 60 addresses plus the 8 let in from address 99. The
    // other 32 were refused at the per-address cap and never reached the deadline.
    EXPECT_EQ(CountOccurrences(log, "dropped: no whole request head in 2 s"), 308u)
        << log.substr(0, 2000);
    EXPECT_NE(log.find("over the per-address cap"), std::string::npos);
}

TEST(UpdateServerLimits, SlowReadersAreDroppedUnderTheMinimumRate) {
    PeerDir dir;
    // 24 << 20 is 25165824 bytes, far more than a slow reader takes in during the test.
    const std::string big(24 << 20, 'B');
    const std::string list(50000, 'L');
    UpdateServerPeer server;
    ASSERT_TRUE(server.Start({{"43", dir.WriteFile("VELDA.NOT", list), "VELDA.NOT"},
                              {"16", dir.WriteFile("VELDA.YES", big), "VELDA.YES"}},
                             {"--idle", "1", "--min-rate", "200000"}));
    // 20 clients, 10 from addresses of their own and 10 from one address, ask for the big
    // file and read 512 bytes a tenth of a second.
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        // Ten clients use addresses 2 to 11 and ten share address 50; each then sends a complete
        // 29-byte request head for list 16.
        int fd = ConnectFrom(i < 10 ? 2 + i : 50, server.port(), 4096);
        ASSERT_GE(fd, 0);
        ::send(fd, "GET /filedown/16 HTTP/1.0\r\n\r\n", 29, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::atomic<bool> stop{false};
    // Reading 512 bytes every 100 ms is about 5 KB/s per socket, far below the --min-rate of
    // 200000 bytes per second, so each of the 20 must be dropped.
    std::thread readers([&] {
        char buffer[512];
        while (!stop) {
            for (int fd : slow) ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    auto start = Clock::now();
    // For 3.5 s a console must still be answered in under a second with the whole list.
    while (Clock::now() - start < milliseconds(3500)) {
        Answer a = Get(server.port());
        EXPECT_LT(a.seconds, 1.0);
        EXPECT_EQ(Body(a), list);
        std::this_thread::sleep_for(milliseconds(200));
    }
    stop = true;
    readers.join();
    // Read on at full speed: what the server had sent before it dropped them, and no more.
    for (int fd : slow) {
        // After the drop, reading as fast as possible collects only what was already sent, so the
        // body stays shorter than the file.
        Answer a = ReadToEnd(fd, 5000);
        EXPECT_LT(Body(a).size(), big.size());
        ::close(fd);
    }
    EXPECT_EQ(server.Stop(), 0);
    std::string log = server.Log();
    // Each slow transfer is logged once as a 200 and once as dropped under the minimum rate, 20 of
    // each.
    EXPECT_EQ(CountOccurrences(log, "\"GET /filedown/16 HTTP/1.0\" 200"), 20u);
    EXPECT_EQ(CountOccurrences(log, "under the minimum of 200000)"), 20u) << log;
}

TEST(UpdateServerLimits, ClientsOverACapAreToldToComeBackAndOthersAreServed) {
    PeerDir dir;
    UpdateServerPeer server;
    // A cap of 3 per address and 5 in all, and a Retry-After of 7 seconds in each 503.
    ASSERT_TRUE(
        server.Start({{"43", dir.WriteFile("VELDA.NOT", "list"), "VELDA.NOT"}},
                     {"--max-per-address", "3", "--max-connections", "5", "--retry-after", "7"}));
    auto hold = [&](int from) {
        int fd = ConnectFrom(from, server.port());
        EXPECT_GE(fd, 0);
        return fd;
    };
    // Three idle connections from address 7 fill that address's cap.
    std::vector<int> held = {hold(7), hold(7), hold(7)};
    std::this_thread::sleep_for(milliseconds(200));  // let the server count them

    struct Case {
        const char* what;
        int from;
        const char* status;
    };
    // Makes one request from the given address and checks its status line and that it ended with
    // an orderly close; a 503 must carry the Retry-After of 7.
    auto expect = [&](const Case& c) {
        Answer a = Get(server.port(), kConsoleRequest, c.from);
        // The connection counts until the server has seen the client close it.
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(a.bytes.substr(0, 12), c.status) << c.what;
        EXPECT_FALSE(a.reset) << c.what << ": the answer must end with a close, not a reset";
        if (std::string(c.status) == "HTTP/1.0 503") {
            EXPECT_NE(a.bytes.find("\r\nRetry-After: 7\r\n"), std::string::npos) << a.bytes;
        }
    };
    // With 3 held from address 7, a fourth from 7 gets 503, while address 8 is served. Holding one
    // more from 8 and one from 9 makes 5 held, so a sixth from 10 gets 503. Closing one from 7
    // leaves 4 held, so 10 is served, and then 7, now at 2.
    expect({"a fourth from the address at its cap", 7, "HTTP/1.0 503"});
    expect({"another address", 8, "HTTP/1.0 200"});
    held.push_back(hold(8));
    held.push_back(hold(9));
    std::this_thread::sleep_for(milliseconds(200));
    expect({"a sixth connection in all", 10, "HTTP/1.0 503"});
    ::close(held[0]);
    std::this_thread::sleep_for(milliseconds(200));
    expect({"a place freed", 10, "HTTP/1.0 200"});
    expect({"the address below its cap again", 7, "HTTP/1.0 200"});
    for (std::size_t i = 1; i < held.size(); ++i) ::close(held[i]);
    EXPECT_EQ(server.Stop(), 0);
    std::string log = server.Log();
    // The log's counts show one refusal at each of the two caps.
    EXPECT_NE(log.find("1 over the per-address cap"), std::string::npos) << log;
    EXPECT_NE(log.find("1 over the total cap"), std::string::npos) << log;
}

TEST(UpdateServerLimits, AListReplacedMidTransferLeavesThatTransferWhole) {
    PeerDir dir;
    const std::string before(300000, 'o'), after(200000, 'n');
    std::string path = dir.WriteFile("VELDA.NOT", before);
    UpdateServerPeer server;
    // At 150000 bytes per second the 300000-byte list takes about 2 s, so the rename 500 ms in
    // lands mid-transfer.
    ASSERT_TRUE(server.Start({{"43", path, "VELDA.NOT"}}, {"--rate", "150000"}));
    Answer running;
    // The running request has its own thread so the test can replace the file while it is being
    // sent.
    std::thread client([&] { running = Get(server.port()); });
    std::this_thread::sleep_for(milliseconds(500));
    std::string temp = dir.WriteFile("VELDA.NOT.new", after);
    // rename points the path at the new file at once; the transfer already running must go on
    // sending the old file, with the old Content-Length.
    ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
    client.join();
    EXPECT_NE(running.bytes.find("\r\nContent-Length: 300000\r\n"), std::string::npos);
    EXPECT_EQ(Body(running), before);
    EXPECT_GT(running.seconds, 1.0) << "the rename came while the body was being sent";
    // A request after the rename gets the new 200000-byte list.
    EXPECT_EQ(Body(Get(server.port())), after);
}

TEST(UpdateServerLimits, ServesOnlyRegularFilesBeneathTheirFolder) {
    PeerDir dir, outside;
    std::string secret = outside.WriteFile("secret", "not for clients");
    std::string inside = dir.WriteFile("approved.bin", "approved list");
    namespace fs = std::filesystem;
    const std::string d = dir.path();
    fs::create_symlink(secret, d + "/abs-link-out");
    // A relative link that climbs out through .. into the other temporary folder, next to the
    // absolute link out.
    fs::create_symlink("../" + fs::path(outside.path()).filename().string() + "/secret",
                       d + "/rel-link-out");
    // A relative link that stays inside the folder is followed and served.
    fs::create_symlink("approved.bin", d + "/rel-link-in");
    // A FIFO and a directory are entries that are not regular files; both must be refused.
    ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0644), 0);
    fs::create_directory(d + "/folder");

    struct Case {
        const char* number;
        const char* name;
        const char* status;
        const char* body;
        const char* note;
    };
    const Case cases[] = {
        {"1", "approved.bin", "HTTP/1.0 200", "approved list", ""},
        {"2", "rel-link-in", "HTTP/1.0 200", "approved list", ""},
        {"3", "abs-link-out", "HTTP/1.0 404", nullptr, "a link out of its folder"},
        {"4", "rel-link-out", "HTTP/1.0 404", nullptr, "a link out of its folder"},
        {"5", "pipe", "HTTP/1.0 404", nullptr, "not a regular file"},
        {"6", "folder", "HTTP/1.0 404", nullptr, "not a regular file"},
    };
    std::vector<ContractFile> files;
    // Each case becomes list number c.number, pointing at its own entry in the folder.
    for (const auto& c : cases) files.push_back({c.number, d + "/" + c.name, "VELDA.NOT"});
    UpdateServerPeer server;
    ASSERT_TRUE(server.Start(files));
    for (const auto& c : cases) {
        Answer a =
            Get(server.port(), std::string("GET /filedown/") + c.number + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(a.bytes.substr(0, 12), c.status) << c.name;
        // Under a second even for the pipe, so the server must not wait on the FIFO.
        EXPECT_LT(a.seconds, 1.0) << c.name;
        if (c.body) {
            EXPECT_EQ(Body(a), c.body) << c.name;
        } else {
            // Refused cases must not carry any of the secret's text.
            EXPECT_EQ(a.bytes.find("not for clients"), std::string::npos) << c.name;
        }
    }
    EXPECT_EQ(server.Stop(), 0);
    std::string log = server.Log();
    for (const auto& c : cases) {
        if (!*c.note) continue;
        // The log names the entry and the reason, in the form "/name: reason)".
        EXPECT_NE(log.find(std::string("/") + c.name + ": " + c.note + ")"), std::string::npos)
            << c.name << "\n"
            << log;
    }
}

// Writes a .tmp file and renames it over the target, so a reload never reads a half-written
// config. The inner scope closes the stream, which flushes it, before the rename.
void WriteAtomically(const std::string& path, const std::string& text) {
    {
        std::ofstream out(path + ".tmp", std::ios::trunc);
        out << text;
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
}

TEST(UpdateServerLimits, SighupReadsTheFileListAgainAndKeepsItWhenTheNewOneIsBad) {
    PeerDir dir;
    std::string a = dir.WriteFile("first.bin", "first list");
    std::string b = dir.WriteFile("second.bin", "second list");
    std::string conf = dir.path() + "/mirror.conf";
    // One list, its file name, and a message that answers carry as the vd-message header.
    WriteAtomically(conf, "file 43=" + a + "\nname 43=VELDA.NOT\nmessage first\n");
    UpdateServerPeer server;
    ASSERT_TRUE(server.Start({}, {"--config", conf}));
    Answer first = Get(server.port());
    EXPECT_EQ(Body(first), "first list");
    EXPECT_NE(first.bytes.find("\r\nvd-message: first\r\n"), std::string::npos);

    // Sends SIGHUP, then polls up to 40 times, 50 ms apart, until list 43 has the expected body;
    // it returns the last answer either way.
    auto reloadUntil = [&](const std::string& body) {
        ::kill(server.process().pid(), SIGHUP);
        Answer got;
        for (int i = 0; i < 40; ++i) {
            got = Get(server.port());
            if (Body(got) == body) break;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return got;
    };
    // The new config also changes listen, which a reload cannot apply; the log must say that a
    // restart applies it.
    WriteAtomically(conf,
                    "file 43=" + b + "\nname 43=VELDA.NOT\nmessage second\nlisten 0.0.0.0:81\n");
    Answer second = reloadUntil("second list");
    EXPECT_EQ(Body(second), "second list");
    EXPECT_NE(second.bytes.find("\r\nvd-message: second\r\n"), std::string::npos);

    // An unknown line makes the new config invalid, so the server must keep serving the second
    // list and stay up.
    WriteAtomically(conf, "file 43=" + a + "\nbogus line\n");
    ::kill(server.process().pid(), SIGHUP);
    // No answer changes here to wait for, so a fixed pause gives the reload time to fail.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(Body(Get(server.port())), "second list");
    EXPECT_TRUE(server.process().Running());
    EXPECT_EQ(server.Stop(), 0);
    std::string log = server.Log();
    EXPECT_NE(log.find("reloaded: 1 file(s); a restart applies listen"), std::string::npos) << log;
    EXPECT_NE(log.find("reload failed, the old configuration stays: "), std::string::npos) << log;
}

// A line of /proc/PID/status ("Uid:", "CapEff:", ...), without its name.
std::string StatusField(pid_t pid, const std::string& name) {
    // Status lines are a name with a colon, followed by tab-separated values. The values come back
    // joined by single spaces, so "Uid:\t1000\t1000\t1000\t1000" gives "1000 1000 1000 1000". "?"
    // means the file or the field was not found.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // rfind from position 0 matches only at the start of a line, and the colon appended to the
    // name makes it match a whole field name, not a longer one that begins the same way.
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            std::istringstream words(value);
            std::string word, joined;
            while (words >> word) joined += (joined.empty() ? "" : " ") + word;
            return joined;
        }
    return "?";
}

TEST(UpdateServerLimits, UserDropsRootForGoodAfterBinding) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    PeerDir dir;
    UpdateServerPeer server;
    ASSERT_TRUE(server.Start({{"43", dir.WriteFile("VELDA.NOT", "list"), "VELDA.NOT"}},
                             {"--user", "nobody"}));
    EXPECT_EQ(Body(Get(server.port())), "list");
    pid_t pid = server.process().pid();
    std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    // The real, effective, saved and filesystem IDs all equal nobody's, so the process keeps no ID
    // it could switch back to root with.
    EXPECT_EQ(StatusField(pid, "Uid"), uid + " " + uid + " " + uid + " " + uid);
    EXPECT_EQ(StatusField(pid, "Gid"), gid + " " + gid + " " + gid + " " + gid);
    // No effective or permitted capabilities remain.
    EXPECT_EQ(StatusField(pid, "CapEff"), "0000000000000000");
    EXPECT_EQ(StatusField(pid, "CapPrm"), "0000000000000000");
    EXPECT_EQ(server.Stop(), 0);
    // The 4 is the length of the body "list"; the line is written after the switch, through the
    // log the server opened as root.
    EXPECT_NE(server.Log().find("\"GET /filedown/43 HTTP/1.0\" 200 4"), std::string::npos)
        << "the log opened as root is still written";

    // An unknown user must stop startup with a message that names it.
    UpdateServerPeer unknown;
    EXPECT_FALSE(unknown.Start({}, {"--user", "no-such-user-here"}));
    EXPECT_NE(unknown.Output().find("no user no-such-user-here"), std::string::npos);
}

// A port below 1024 on 127.0.0.1 that is free now (we are root).
int FreeLowPort() {
    // Tries ports 700 to 999 in turn. A port counts as free if a bind to loopback succeeds, and
    // the socket is closed again at once. 0 means none was free.
    for (int port = 700; port < 1000; ++port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (free) return port;
    }
    return 0;
}

TEST(UpdateServerLimits, AsAServiceItBindsALowPortWithTheCapabilityAndThenGivesItUp) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to start as the service manager would";
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    PeerDir dir;
    std::string list = dir.WriteFile("VELDA.NOT", "list");
    int port = FreeLowPort();
    ASSERT_GT(port, 0);
    // As systemd starts the unit: an unprivileged user with CAP_NET_BIND_SERVICE ambient.
    ChildProcess server;
    // setpriv drops to nobody's uid and gid with no supplementary groups, and makes
    // CAP_NET_BIND_SERVICE inheritable and ambient, so the server binds the low port without being
    // root.
    ASSERT_TRUE(server.Start(
        {"/usr/bin/setpriv", "--reuid", std::to_string(nobody->pw_uid), "--regid",
         std::to_string(nobody->pw_gid), "--clear-groups", "--inh-caps", "+net_bind_service",
         "--ambient-caps", "+net_bind_service", BuiltProgram("veldana-update-server"), "--listen",
         "127.0.0.1:" + std::to_string(port), "--file", "43=" + list},
        dir.path() + "/output.txt"));
    ASSERT_TRUE(WaitForPort(port)) << ReadWholeFile(dir.path() + "/output.txt");
    EXPECT_EQ(Body(Get(port)), "list");
    // After binding, every capability set must be empty, including the ambient and inheritable
    // sets that carried the bind right in.
    for (const char* field : {"CapEff", "CapPrm", "CapAmb", "CapInh"})
        EXPECT_EQ(StatusField(server.pid(), field), "0000000000000000") << field;
    // Compares only the first field, the real UID, with nobody's.
    EXPECT_EQ(StatusField(server.pid(), "Uid").substr(0, std::to_string(nobody->pw_uid).size()),
              std::to_string(nobody->pw_uid));
    EXPECT_EQ(server.Stop(), 0);
}

// The service unit and the config example that updateserver/deploy ships.
TEST(UpdateServerLimits, TheShippedServiceFilesAreValid) {
    const std::string deploy = std::string(VELDANA_SOURCE_DIR) + "/updateserver/deploy";
    ServerConfig config;
    std::string error;
    // The shipped example config must parse to port 80 and four lists, with list 43 at its
    // installed path.
    ASSERT_TRUE(ParseArguments({"--config", deploy + "/update-server.conf"}, config, error))
        << error;
    EXPECT_EQ(config.listenPort, 80);
    EXPECT_EQ(config.files.size(), 4u);
    EXPECT_EQ(config.files["43"].path, "/srv/veldana/lists/VELDA.NOT");

    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "no systemd-analyze";
    // The unit as installed, with its program where this tree built it.
    PeerDir dir;
    std::string unit = ReadWholeFile(deploy + "/veldana-update-server.service");
    const std::string program = "/usr/local/bin/veldana-update-server";
    ASSERT_NE(unit.find("ExecStart=" + program + " --config /etc/veldana/update-server.conf"),
              std::string::npos);
    // The unit's ExecStart program is replaced by the one this tree built, so the check finds an
    // executable at that path.
    unit.replace(unit.find(program), program.size(), BuiltProgram("veldana-update-server"));
    std::string path = dir.WriteFile("veldana-update-server.service", unit);
    std::string out, err;
    EXPECT_EQ(RunCommand("/usr/bin/systemd-analyze verify " + path, &out, &err), 0) << out << err;
    EXPECT_EQ(err, "") << "systemd finds nothing to warn about";
}

// A full disk under the log, and a second server started on the port of the first.
TEST(UpdateServerLimits, AFullLogIsReportedAndASecondServerOnThePortFails) {
    PeerDir dir;
    std::string list = dir.WriteFile("VELDA.NOT", "list");
    ChildProcess first;
    int port = FreeLoopbackPort();
    // Writes to /dev/full always fail with ENOSPC, so every log write fails while serving goes on.
    ASSERT_TRUE(first.Start(
        {BuiltProgram("veldana-update-server"), "--listen", "127.0.0.1:" + std::to_string(port),
         "--file", "43=" + list, "--log", "/dev/full"},
        dir.path() + "/first.txt"));
    ASSERT_TRUE(WaitForPort(port));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Body(Get(port)), "list") << "serving goes on";

    ChildProcess second;
    ASSERT_TRUE(second.Start({BuiltProgram("veldana-update-server"), "--listen",
                              "127.0.0.1:" + std::to_string(port), "--file", "43=" + list},
                             dir.path() + "/second.txt"));
    // Polls up to 200 times, 25 ms apart (5 s), for the second server to exit after it cannot
    // listen.
    for (int i = 0; i < 200 && second.Running(); ++i) std::this_thread::sleep_for(milliseconds(25));
    EXPECT_FALSE(second.Running());
    EXPECT_NE(
        ReadWholeFile(dir.path() + "/second.txt").find("cannot listen: Address already in use"),
        std::string::npos);
    EXPECT_EQ(Body(Get(port)), "list") << "the first one serves on";

    EXPECT_EQ(first.Stop(), 0);
    std::string said = ReadWholeFile(dir.path() + "/first.txt");
    // The log failure is reported exactly once, though every request tried to log.
    EXPECT_EQ(CountOccurrences(said, "cannot write the log /dev/full: No space left on device"), 1u)
        << said;
}

// With fewer descriptors than its caps need, the server serves as many connections as the
// limit leaves room for, refuses the rest with 503 and says so, instead of failing to accept.
TEST(UpdateServerLimits, TheTotalCapFitsTheDescriptorLimit) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    PeerDir dir;
    std::string list = dir.WriteFile("VELDA.NOT", "list");
    int port = FreeLoopbackPort();
    // With 360 descriptors and one worker, 264 spare for refused clients and 64 for the worker
    // leave 360 − 264 − 64 = 32 connections, which the log must report. --max-per-address 1000
    // keeps the per-address cap from refusing the 32 held from one address.
    ChildProcess server;
    // One worker keeps 264 descriptors spare for refused clients and 64 for itself.
    ASSERT_TRUE(server.Start(
        {"/usr/bin/prlimit", "--nofile=360:360", "--", BuiltProgram("veldana-update-server"),
         "--listen", "127.0.0.1:" + std::to_string(port), "--file", "43=" + list, "--workers", "1",
         "--max-per-address", "1000"},
        dir.path() + "/output.txt"));
    ASSERT_TRUE(WaitForPort(port));
    // WaitForPort's own connection counts until the server has seen it close.
    std::this_thread::sleep_for(milliseconds(200));
    std::vector<int> held;
    // Holding 32 connections fills every place, so the next request must get 503.
    for (int i = 0; i < 32; ++i) {
        held.push_back(ConnectFrom(2, port));
        ASSERT_GE(held.back(), 0) << std::strerror(errno);
    }
    std::this_thread::sleep_for(milliseconds(300));
    Answer refused = Get(port);
    EXPECT_EQ(refused.bytes.substr(0, 12), "HTTP/1.0 503")
        << ReadWholeFile(dir.path() + "/output.txt");
    ::close(held.back());
    // Closing one held connection frees a place, so the next request must be served.
    held.pop_back();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(Body(Get(port)), "list");
    for (int fd : held) ::close(fd);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(ReadWholeFile(dir.path() + "/output.txt")
                  .find("the descriptor limit (360) leaves room for 32 connections, not 4096"),
              std::string::npos)
        << ReadWholeFile(dir.path() + "/output.txt");
}

}  // namespace
