// What a name the databases do not know costs: through veldana-filter, each request waiting
// for its answer before the next is sent (as Squid does without concurrency), against the
// system resolver's own time for such a name. The names (nameN.veldana.test, each asked
// once) are answered by nsd on loopback: the benchmark runs in a mount namespace of its own
// whose /etc/resolv.conf names it (so it needs root), and the helper inherits it.
//  - BM_SystemResolver: getaddrinfo in this process;
//  - BM_ResolveNow: HostResolver::ResolveNow (the lookup in a worker thread, and back);
//  - BM_Helper/0: `veldana-filter rewrite` (no channel ids), a new name per request;
//  - BM_Helper/1: `veldana-filter acl` with one channel id, a new name per request;
//  - BM_Helper/2: `veldana-filter rewrite`, a name DNSHASH.DAT holds: the yardstick.
// BENCH_RESOLVER_HELPER names another helper program to time (an older build, say).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "filter/resolver.h"
#include "policy/database_rebuild.h"
#include "policy/policy.h"
#include "tests/bench/bench_support.h"
#include "tests/resolve/dns_peers.h"
#include "tests/support/temp_install.h"

namespace {

using namespace benchsupport;

struct Setup {
    std::unique_ptr<testsupport::TempInstall> install;
    std::unique_ptr<dnspeers::NsdChain> nsd;
    std::string error;  // empty when ready
    int next = 0;       // the next new name
    std::string NewName() { return "name" + std::to_string(next++) + ".veldana.test"; }
};

Setup& Ready() {
    static Setup s = [] {
        Setup in;
        in.nsd = std::make_unique<dnspeers::NsdChain>("127.57.0.", "* A 10.9.9.9\n");
        if (!in.nsd->ok()) {
            in.error = "nsd: " + in.nsd->error();
            return in;
        }
        in.install = std::make_unique<testsupport::TempInstall>();
        const std::string resolv = in.install->root() + "/resolv.conf";
        in.install->writeFile(resolv, "nameserver " + in.nsd->ZoneServer() + "\n");
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            in.error =
                std::string("no mount namespace of our own (run as root): ") + std::strerror(errno);
            return in;
        }
        // Small databases: what matters is that a set is open and the names are not in it.
        std::string error;
        if (testsupport::MakeListFile("level 3\nkind restricted\naddress 192.0.2.10 0x0001\n",
                                      in.install->file("VELDA.NOT"), &error) != 0 ||
            testsupport::MakeListFile("level 2\nkind approved\naddress 198.51.100.1 0x0200\n",
                                      in.install->file("VELDA.YES"), &error) != 0) {
            in.error = "lists: " + error;
            return in;
        }
        in.install->writeFile(
            in.install->file("DNSRAW.NOT"),
            testsupport::RawNameList("known.example", dnspeers::Address("192.0.2.10")));
        in.install->writeFile(
            in.install->file("DNSRAW.YES"),
            testsupport::RawNameList("school.example", dnspeers::Address("198.51.100.1")));
        if (policy::PublishValues() != 1 ||
            policy::RebuildDatabases(dbbuild::NoneDatabases::kBuilt) != 1)
            in.error = "the databases could not be built";
        return in;
    }();
    return s;
}

void BM_SystemResolver(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    int failed = 0;
    const double wall0 = WallMs();
    for (auto _ : state) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        failed += getaddrinfo(s.NewName().c_str(), nullptr, &hints, &list) != 0;
        if (list) freeaddrinfo(list);
    }
    const double us = (WallMs() - wall0) * 1e3 / static_cast<double>(state.iterations());
    state.counters["us_per_name"] = us;
    std::printf("the system resolver alone (getaddrinfo): %.0f us per new name (%d failed)\n", us,
                failed);
}
BENCHMARK(BM_SystemResolver)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ResolveNow(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    filter::HostResolver resolver;
    int failed = 0;
    const double wall0 = WallMs();
    for (auto _ : state) failed += resolver.ResolveNow(s.NewName()).empty();
    const double us = (WallMs() - wall0) * 1e3 / static_cast<double>(state.iterations());
    state.counters["us_per_name"] = us;
    std::printf("HostResolver::ResolveNow: %.0f us per new name (%d failed)\n", us, failed);
}
BENCHMARK(BM_ResolveNow)->Iterations(300)->Unit(benchmark::kMicrosecond)->UseRealTime();

enum HelperRun { kRewriteNew = 0, kAclNew = 1, kRewriteKnown = 2 };

void BM_Helper(benchmark::State& state) {
    Setup& s = Ready();
    if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
    const auto run = static_cast<HelperRun>(state.range(0));
    const char* other = std::getenv("BENCH_RESOLVER_HELPER");
    const std::string program =
        other && *other ? other : testsupport::BuiltProgram("veldana-filter");
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return state.SkipWithError("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(toChild[1]);
        close(fromChild[0]);
        execl(program.c_str(), program.c_str(), run == kAclNew ? "acl" : "rewrite", "--at",
              "2026-12-07 10:00", nullptr);
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    // One request, then its answer.
    auto ask = [&](const std::string& host) {
        const std::string line = (run == kAclNew ? "1 http://" : "http://") + host +
                                 (run == kAclNew ? "/ 10.0.0.9 GET -\n" : "/ 10.0.0.9/- - GET\n");
        if (write(toChild[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return false;
        char c;
        for (ssize_t n; (n = read(fromChild[0], &c, 1)) == 1;)
            if (c == '\n') return true;
        return false;
    };
    bool ok = ask("known.example");  // the helper is up, its databases open
    const double wall0 = WallMs();
    for (auto _ : state) ok = ok && ask(run == kRewriteKnown ? "known.example" : s.NewName());
    const double us = (WallMs() - wall0) * 1e3 / static_cast<double>(state.iterations());
    close(toChild[1]);
    close(fromChild[0]);
    waitpid(pid, nullptr, 0);
    if (!ok) return state.SkipWithError("the helper did not answer");
    state.counters["us_per_request"] = us;
    const char* what[] = {"rewrite (no channel ids), a new name", "acl, one channel id, a new name",
                          "rewrite, a name of DNSHASH.DAT"};
    std::printf("through the helper, %s: %.0f us per request\n", what[run], us);
}
BENCHMARK(BM_Helper)
    ->Arg(kRewriteNew)
    ->Arg(kAclNew)
    ->Arg(kRewriteKnown)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
