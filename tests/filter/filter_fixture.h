// An installation whose databases "veldana /qr" built from known inputs, for the filter's
// tests: a restricted list (level 3: path keys as segment checksums) with whole sites, path
// items, a site block and an alias; an approved list (level 2: path keys as text); raw name
// lists that give the list sites their names; the administrator's sites (dotted addresses,
// paths, and www.veldana.test resolved through nsd on loopback) and domain parts. And a
// helper process on pipes, as Squid runs one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbread/client_groups.h"
#include "tests/resolve/dns_peers.h"
#include "tests/support/temp_install.h"

namespace filtertest {

// Inputs a test adds to the fixture's own before Build: lines of the restricted list source,
// names (with their dotted addresses) for the raw restricted name list, and the
// administrator's restricted sites and restricted domain parts.
struct FixtureAdditions {
    std::string restrictedList;
    std::vector<std::pair<std::string, std::string>> restrictedNames;
    std::vector<std::string> restrictedSites;
    std::vector<std::string> restrictedDomains;
};

class FilterInstallation {
  public:
    // `dnsBase` is the nsd chain's address block ("127.53.230.").
    explicit FilterInstallation(const std::string& dnsBase);
    // False, with the reason, when the machine cannot run nsd (a reason to skip).
    bool Available(std::string& why) const;
    // Writes the inputs and runs veldana /qr; false with its output when that fails.
    bool Build(std::string& error);
    // Sets a policy value as the console publishes it (and VELDADATA_Changed).
    void SetPolicy(const std::string& name, const std::string& value);
    // Opens the installation to Squid's helpers, which run as the user proxy: its folders
    // readable, a folder for Squid's own files (`squidDir`, anyone may write) and a copy of
    // veldana-filter that proxy may run; the copy's path.
    std::string OpenToSquid(std::string& squidDir);
    // Runs "veldana /qr" again (a rebuild, after changed inputs).
    bool Rebuild(std::string& error);
    // Publishes client groups as the groups library does: the key's values replaced, then
    // GROUPS_Changed set to `flag`. SetGroupValues takes the values as they are, to store
    // what the library would refuse.
    void SetGroups(const std::vector<dbread::ClientGroup>& groups);
    void SetGroupValues(const dbread::GroupValues& values, std::string_view flag = "1");

    testsupport::TempInstall install;
    std::unique_ptr<dnspeers::NsdChain> chain;
    FixtureAdditions additions;
};

// A child with its standard input and output on pipes.
class Helper {
  public:
    bool Start(const std::vector<std::string>& argv, const std::string& errPath) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            close(in[1]);
            close(out[0]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return pid_ > 0;
    }
    ~Helper() {
        if (to_ >= 0) close(to_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0) close(from_);
    }
    void Send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(to_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // The next answer line, or empty after `ms` without one.
    std::string Line(int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            std::size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char chunk[4096];
            ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    pid_t pid() const { return pid_; }
    // Ends the input; the exit status.
    int Finish() {
        close(to_);
        to_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buffer_;
};

// The addresses the fixture's names stand for.
inline constexpr const char* kRestrictedListSource =
    "level 3\n"
    "kind restricted\n"
    "address 192.0.2.10 0x0001\n"                                      // bad.example
    "address 192.0.2.20 path /ads/ 0x0004 path /img/banners 0x0008\n"  // paths.example
    "block 192.0.2.30 0x0002\n"                                        // siteblock.example
    "alias 192.0.2.10 192.0.2.11\n"                                    // alias.example
    "address 192.0.2.40 0x0400\n"                                      // gamble.example
    "address 192.0.2.50 path !SLBLOCK! 0x0001 path /ads/ 0x0001\n"     // wholepaths.example
    "address 192.0.2.60 0x0400\n";                                     // sub.bad.example
inline constexpr const char* kApprovedListSource =
    "level 2\n"
    "kind approved\n"
    "address 198.51.100.1 0x0200\n"               // school.example
    "address 198.51.100.2 path /kids/ 0x0001\n";  // mixed.example

// A name of 63 bytes, the most DNSHASH.DAT keeps, listed as an approved site: a longer name
// that begins with it is found under it, cut.
inline const std::string kLongApprovedName = std::string(49, 'a') + ".approved.test";

}  // namespace filtertest
