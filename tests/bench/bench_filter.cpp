// The filter's speed on databases of the largest size: 98304 list addresses (half of them
// with path items), 2048 sites and 5,000,000 names in DNSHASH.DAT (the largest public
// category lists), made by the console's rebuild, whose time and memory are shown first.
// The requests are a mix of URLs as browsers and clients spell them: list addresses in
// dotted and other numeric forms, names of the raw lists and their subdomains in mixed case,
// with ports, user info, trailing dots, percent-encoded paths, queries, dot segments and
// repeated slashes, CONNECT targets, unknown names and a few internationalised ones.
//  - BM_Parsing: the URL reading alone (ParseRequestTarget), to show its share;
//  - BM_Decisions: whole decisions in process on one core, as the helper takes them: the
//    URL read, the host's values found, the administrator's entries and the list looked up;
//  - BM_NameLookups: the DNSHASH.DAT part alone, mapped against the same lookups made with
//    pread on the file, and the host and its parents asked for together (FindDnsNames);
//  - BM_HelperChannels: veldana-filter acl as Squid drives it, 16 channels kept busy over
//    its pipes, with the URLs escaped as Squid escapes its helpers' fields;
//  - BM_GroupDecisions: whole decisions as BM_Decisions, each for a client, with 1,000
//    client groups published (3 IPv4 ranges and an IPv6 block each, their policies mixed);
//    the clients spread over the groups' members, the gaps between them and IPv6.
// Targets: 500,000 decisions per second in process (with groups too), 100,000 through the
// helper.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/inet.h"
#include "dbread/client_groups.h"
#include "dbread/contract.h"
#include "dbread/text.h"
#include "filter/filter.h"
#include "platform/locations.h"
#include "platform/registry.h"
#include "policy/database_rebuild.h"
#include "policy/policy.h"
#include "tests/bench/bench_support.h"
#include "tests/bench/full_inputs.h"

namespace {

using namespace benchsupport;
using namespace fullinputs;

constexpr double kDecisionTarget = 500000, kHelperTarget = 100000;

struct Request {
    std::string url;
    bool connect = false;  // a CONNECT target "host:port"
    bool known = false;    // decided without the resolver (the helper's mix)
};

struct Installed {
    std::unique_ptr<RebuildInputs> inputs;
    std::vector<Request> mix;
    std::vector<const Request*> known;  // the mix without names the resolver would be asked for
    bool ok = false;
};

std::string Capitalised(std::string s) {
    for (std::size_t k = 0; k < s.size(); ++k)
        if (k == 0 || s[k - 1] == '.') s[k] = base::ToUpper(s[k]);
    return s;
}

// An address word (first octet in the lowest byte) as one 32-bit number, the way inet_aton
// also reads a host: in decimal or in hex.
std::string NumericHost(std::uint32_t word, bool hex) {
    const std::uint32_t n = ((word & 0xFF) << 24) | (((word >> 8) & 0xFF) << 16) |
                            (((word >> 16) & 0xFF) << 8) | (word >> 24);
    return hex ? dbread::Printf("0x%08X", n) : std::to_string(n);
}

// Every byte of `text` percent-encoded, as some clients send plain letters.
std::string AllEncoded(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += dbread::Printf("%%%02X", c);
    return out;
}

// A field as Squid hands it to an external ACL helper: the bytes RFC 1738 calls unsafe,
// controls and non-ASCII bytes percent-encoded, '%' too.
std::string SquidEscaped(std::string_view text) {
    constexpr std::string_view kUnsafe = "<>\"#%{}|\\^~[]`' ";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F || kUnsafe.find(static_cast<char>(c)) != std::string_view::npos)
            out += dbread::Printf("%%%02X", c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// The mix: one kind of request after another, 20 kinds; 4 of list addresses, 12 of names
// in DNSHASH.DAT, 4 of names it does not hold.
Request MixRequest(int kind, std::size_t n, std::size_t rawNames,
                   const std::vector<std::uint32_t>& listed, std::uint32_t random) {
    const std::size_t a = random % listed.size();  // a list address and its item
    const std::string dotted = base::DottedAddress(listed[a]);
    const std::string host = RawHost(n);
    const std::size_t entry = EntryOfRawName(n, rawNames).index;
    const std::string num = std::to_string(random % 100000);
    switch (kind) {
        case 0:
            return {"http://" + dotted + "/" + ItemPath(a), false, true};
        case 1:
            return {"http://" + dotted + ":80/" + ItemPath(a) + "?id=" + num + "&ref=home", false,
                    true};
        case 2:
            return {"http://" + dotted + "/static/../" + ItemPath(a), false, true};
        case 3:
            return {"http://" + NumericHost(listed[a], random % 2 == 0) + "/" + ItemPath(a), false,
                    false};
        case 4:
            return {"http://" + host + "/" + ItemPath(entry), false, true};
        case 5:
            return {"http://www.cdn" + std::to_string(n % 7) + "." + host +
                        "/assets/app.js?v=3.2." + num,
                    false, true};
        case 6:
            return {"http://" + Capitalised(host) + "/Index.HTML", false, true};
        case 7:
            return {host + ":443", true, true};
        case 8:
            return {"http://" + host + "./path%20with%20spaces/file%2Ehtml", false, true};
        case 9:
            return {"http://" + host +
                        "/search?q=caf%C3%A9+cr%C3%A8me&utm_source=newsletter"
                        "&utm_medium=email&utm_campaign=2026-12&sid=" +
                        num + "#results",
                    false, true};
        case 10:
            return {"http://user@" + host + ":8080/./a/./b/../c.php?x=1&y=" + num, false, true};
        case 11:
            return {"http://" + host + "/images/%7Euser/photo%2D" + num + ".jpg", false, true};
        case 12:
            return {"http://WWW." + base::ToUpper(host) + "/", false, true};
        case 13:
            return {"http://" + host + "/a//b///c.css", false, true};
        case 14:
            return {"http://" + host + "/" + AllEncoded("page") + ItemPath(entry).substr(4), false,
                    true};
        case 15:
            return {"https://" + host + "/news/2026/12/07/a-rather-long-article-title-" + num +
                        ".html?page=2",
                    false, true};
        case 16:
            return {"http://nohost" + std::to_string(n) + ".example.org/", false, false};
        case 17:
            // Browsers send names in their ASCII form; a few clients do not.
            return {n % 4 == 0 ? "http://shop" + num +
                                     ".b\xC3\xBC"
                                     "cher.example/stra\xC3\x9F"
                                     "e?q=gr\xC3\xBC\xC3\x9F"
                                     "e"
                               : "http://shop" + num + ".xn--bcher-kva.example/",
                    false, false};
        case 18:
            return {"http://NoHost" + num + ".Example.NET:8080/Some%2FPath/?a=1", false, false};
        default:
            return {"cdn" + num + ".unknown-example.com:443", true, false};
    }
}

Installed& Setup() {
    static Installed s = [] {
        Installed in;
        const double made0 = WallMs();
        in.inputs = std::make_unique<RebuildInputs>(kSites, kLargestRawNames);
        if (!in.inputs->ok() || policy::PublishValues() != 1) return in;
        const double made = (WallMs() - made0) / 1e3;

        // The rebuild, timed, with the process's peak memory counted from its start.
        const double rss0 = StatusMb("VmRSS");
        const bool peakReset = ResetPeakMemory();
        const double wall0 = WallMs(), cpu0 = CpuMs();
        const int rebuilt = policy::RebuildDatabases(dbbuild::NoneDatabases::kBuilt);
        const double wall = (WallMs() - wall0) / 1e3, cpu = (CpuMs() - cpu0) / 1e3;
        const double peak = StatusMb("VmHWM");
        std::printf(
            "rebuild with %zu names in the raw lists (inputs made in %.1f s): %.1f s (cpu %.1f s), "
            "DNSHASH.DAT %.0f MB; memory: %.0f MB resident before, peak %.0f MB%s (+%.0f MB)\n",
            in.inputs->rawNames(), made, wall, cpu,
            static_cast<double>(FileBytes(in.inputs->install().file("DNSHASH.DAT"))) / 1e6, rss0,
            peak, peakReset ? " during the rebuild" : " of the process", peak - rss0);
        if (rebuilt != 1) return in;

        const std::vector<std::uint32_t> listed = ListAddresses(kNotSeed);
        std::mt19937 next(12345);  // all bits random (an LCG's low bits alternate)
        for (int i = 0; i < 200000; ++i) {
            const std::uint32_t r = next();
            in.mix.push_back(MixRequest(i % 20, next() % in.inputs->rawNames(),
                                        in.inputs->rawNames(), listed, r));
        }
        for (const Request& r : in.mix)
            if (r.known) in.known.push_back(&r);
        in.ok = true;
        return in;
    }();
    return s;
}

void BM_Parsing(benchmark::State& state) {
    Installed& in = Setup();
    if (!in.ok) return state.SkipWithError("the databases could not be built");
    std::size_t i = 0, refused = 0;
    const double cpu0 = ThreadCpuSeconds();
    for (auto _ : state) {
        filter::RequestTarget target;
        std::string error;
        refused += !filter::ParseRequestTarget(in.mix[i++ % in.mix.size()].url, target, error);
        benchmark::DoNotOptimize(target);
    }
    const double cpu = ThreadCpuSeconds() - cpu0;
    const double rate = cpu > 0 ? static_cast<double>(state.iterations()) / cpu : 0;
    state.counters["parses_per_cpu_s"] = rate;
    std::printf("URLs read alone: %.0f per second of one core (%zu of %zu refused)\n", rate,
                refused, static_cast<std::size_t>(state.iterations()));
}
BENCHMARK(BM_Parsing)->Iterations(400000)->Unit(benchmark::kMicrosecond);

void BM_Decisions(benchmark::State& state) {
    Installed& in = Setup();
    if (!in.ok) return state.SkipWithError("the databases could not be built");
    filter::FilterOptions options;
    options.storePath = platform::RegistryStorePath();
    filter::Filter f(options);
    f.Refresh(true);
    if (!f.HasDatabases()) return state.SkipWithError(f.problem().c_str());
    std::tm at{};
    at.tm_wday = 1;
    at.tm_hour = 10;
    std::size_t i = 0, blocked = 0, refused = 0;
    const double cpu0 = ThreadCpuSeconds();
    for (auto _ : state) {
        filter::RequestTarget target;
        std::string error;
        if (!filter::ParseRequestTarget(in.mix[i++ % in.mix.size()].url, target, error)) {
            ++refused;  // the helper answers these without a decision
            continue;
        }
        // As the helper answers: the rule, without the texts for a person.
        const filter::Decision d =
            f.DecideAt(target, f.FindValues(target), at, {}, filter::Wording::kRuleOnly);
        blocked += d.verdict == filter::Verdict::kBlock;
    }
    const double cpu = ThreadCpuSeconds() - cpu0;
    const double rate = cpu > 0 ? static_cast<double>(state.iterations()) / cpu : 0;
    state.counters["decisions_per_cpu_s"] = rate;
    std::printf(
        "decisions in process: %.0f per second of one core (%zu blocked, %zu refused, "
        "of %zu); target %.0f: %s\n",
        rate, blocked, refused, static_cast<std::size_t>(state.iterations()), kDecisionTarget,
        rate >= kDecisionTarget ? "met" : "MISSED");
}
BENCHMARK(BM_Decisions)->Iterations(400000)->Unit(benchmark::kMicrosecond);

// Group g holds 10.A.B.0-10.A.B.199 for the three /24 blocks 3g..3g+2 and 2001:db8:g::/48.
std::vector<dbread::ClientGroup> ThousandGroups() {
    std::vector<dbread::ClientGroup> groups;
    for (unsigned g = 0; g < dbread::kMaxGroups; ++g) {
        dbread::ClientGroup group;
        group.name = "group " + std::to_string(g + 1);
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned block = 3 * g + k;
            const std::string net = dbread::Printf("10.%u.%u.", block >> 8, block & 0xFF);
            dbread::AddressRange range;
            std::string error;
            if (dbread::ParseAddressMember(net + "0-" + net + "199", range, error))
                group.addresses.push_back(range);
        }
        dbread::AddressRange range;
        std::string error;
        if (dbread::ParseAddressMember(dbread::Printf("2001:db8:%x::/48", g), range, error))
            group.addresses.push_back(range);
        // Full access, no access, the restricted list in every category, the approved list.
        const dbread::PeriodWord words[] = {{0, 2, 0}, {0, 3, 0}, {0, 1, 0xFFFF}, {1, 1, 0x0200}};
        group.followsConsole = g % 10 == 9;
        group.work = dbread::PackPolicyWord(words[g % 4]);
        group.leisure = dbread::PackPolicyWord(words[(g + 1) % 4]);
        groups.push_back(std::move(group));
    }
    return groups;
}

// Clients: 3 in 5 in a group's IPv4 range, 1 in 5 in the gaps between them, 1 in 5 IPv6
// (half of them in a group's block).
std::vector<std::string> GroupClients(std::size_t count) {
    std::mt19937 random(777);
    auto next = [&random] { return static_cast<unsigned>(random()); };
    std::vector<std::string> clients;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned block = next() % (3u * static_cast<unsigned>(dbread::kMaxGroups));
        switch (i % 5) {
            case 0:
                clients.push_back(dbread::Printf(
                    "2001:db8:%x::%x", next() % (2u * static_cast<unsigned>(dbread::kMaxGroups)),
                    next() % 65536));
                break;
            case 1:
                clients.push_back(
                    dbread::Printf("10.%u.%u.%u", block >> 8, block & 0xFF, 200 + next() % 56));
                break;
            default:
                clients.push_back(
                    dbread::Printf("10.%u.%u.%u", block >> 8, block & 0xFF, next() % 200));
        }
    }
    return clients;
}

void BM_GroupDecisions(benchmark::State& state) {
    Installed& in = Setup();
    if (!in.ok) return state.SkipWithError("the databases could not be built");
    const std::vector<dbread::ClientGroup> groups = ThousandGroups();
    platform::RegKey key;
    if (platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kGroupsKeyPath, key) != 0)
        return state.SkipWithError("no groups key");
    for (const auto& [name, value] : dbread::WriteGroupValues(groups))
        platform::RegSetValue(key, name, platform::kRegSz, value);
    platform::RegSetValue(key, dbread::kGroupsChangedFlag, platform::kRegSz, dbread::kFlagSet);
    const std::vector<std::string> clients = GroupClients(100003);

    filter::FilterOptions options;
    options.storePath = platform::RegistryStorePath();
    const double read0 = WallMs();
    filter::Filter f(options);
    f.Refresh(true);
    const double readMs = WallMs() - read0;
    if (!f.HasDatabases()) return state.SkipWithError(f.problem().c_str());
    if (f.groups().groups.size() != groups.size())
        return state.SkipWithError("the groups were not all read");
    std::tm at{};
    at.tm_wday = 1;
    at.tm_hour = 10;
    // The helper decides with a mapping it has used for long: one pass over the mix first,
    // so that the figure is not that of first touches of a fresh mapping.
    for (const Request& r : in.mix) {
        filter::RequestTarget target;
        std::string error;
        if (filter::ParseRequestTarget(r.url, target, error))
            benchmark::DoNotOptimize(f.DecideAt(target, f.FindValues(target), at));
    }
    std::size_t i = 0, blocked = 0, refused = 0, grouped = 0;
    const double cpu0 = ThreadCpuSeconds();
    for (auto _ : state) {
        const std::size_t n = i++;
        filter::RequestTarget target;
        std::string error;
        if (!filter::ParseRequestTarget(in.mix[n % in.mix.size()].url, target, error)) {
            ++refused;
            continue;
        }
        const filter::Decision d =
            f.DecideAt(target, f.FindValues(target), at, {clients[n % clients.size()], "-"},
                       filter::Wording::kRuleOnly);
        blocked += d.verdict == filter::Verdict::kBlock;
        grouped += !d.group.empty();
    }
    const double cpu = ThreadCpuSeconds() - cpu0;
    const double rate = cpu > 0 ? static_cast<double>(state.iterations()) / cpu : 0;
    state.counters["decisions_per_cpu_s"] = rate;
    // The group's part alone: one matcher lookup per request.
    std::size_t found = 0;
    const double lookup0 = ThreadCpuSeconds();
    for (std::size_t n = 0; n < 1000000; ++n)
        found += f.GroupOf({clients[n % clients.size()], "-"}) != nullptr;
    const double lookup = ThreadCpuSeconds() - lookup0;
    std::printf("client group lookups alone: %.0f per second of one core (%zu of 1000000 found)\n",
                lookup > 0 ? 1e6 / lookup : 0, found);
    std::printf(
        "decisions in process with %zu client groups (read with the policy in %.0f ms): %.0f "
        "per second of one core (%zu by a group, %zu blocked, %zu refused, of %zu); target "
        "%.0f: %s\n",
        groups.size(), readMs, rate, grouped, blocked, refused,
        static_cast<std::size_t>(state.iterations()), kDecisionTarget,
        rate >= kDecisionTarget ? "met" : "MISSED");
}
BENCHMARK(BM_GroupDecisions)->Iterations(400000)->Unit(benchmark::kMicrosecond);

// 0: FindHostValues with pread on the file; 1: FindHostValues on the mapping; 2: the host and
// its parents asked for together (FindDnsNames) on the mapping.
void BM_NameLookups(benchmark::State& state) {
    Installed& in = Setup();
    if (!in.ok) return state.SkipWithError("the databases could not be built");
    const int how = static_cast<int>(state.range(0));
    filter::MappedFile file;
    dbread::DnsHashImage image;
    std::string error;
    const std::string path = in.inputs->install().file("DNSHASH.DAT");
    const bool opened =
        how != 0 ? file.Open(path, error) && dbread::OpenDnsHashBytes(file.bytes(), image, error)
                 : dbread::OpenDnsHashFile(path, image, error);
    if (!opened) return state.SkipWithError(error.c_str());
    filter::DatabaseSet set;
    set.dns = std::move(image);
    std::vector<filter::RequestTarget> targets;
    for (std::size_t i = 0; i < 100000; ++i) {
        filter::RequestTarget t;
        if (filter::ParseRequestTarget(in.mix[i].url, t, error) && !t.ipv4) targets.push_back(t);
    }
    std::size_t i = 0, found = 0;
    std::vector<dbread::DnsNameQuery> queries;
    const double cpu0 = ThreadCpuSeconds(), wall0 = WallMs();
    for (auto _ : state) {
        const filter::RequestTarget& t = targets[i++ % targets.size()];
        if (how != 2) {
            found += !filter::FindHostValues(set, t).values.empty();
            continue;
        }
        queries.clear();
        for (std::string_view name = t.host;;) {
            queries.push_back({name});
            const std::size_t dot = name.find('.');
            if (dot == std::string_view::npos) break;
            name.remove_prefix(dot + 1);
        }
        dbread::FindDnsNames(set.dns, queries, error);
        found += std::any_of(queries.begin(), queries.end(), [](const dbread::DnsNameQuery& q) {
            return q.result == dbread::Lookup::kFound;
        });
    }
    const double cpu = ThreadCpuSeconds() - cpu0, wall = (WallMs() - wall0) / 1e3;
    static const char* const kHow[] = {"pread ", "mapped", "mapped, host and parents together"};
    std::printf(
        "DNSHASH.DAT lookups (host and parents), %s: %.0f per second (cpu %.0f), %zu of %zu "
        "found\n",
        kHow[how], static_cast<double>(state.iterations()) / wall,
        cpu > 0 ? static_cast<double>(state.iterations()) / cpu : 0, found,
        static_cast<std::size_t>(state.iterations()));
}
BENCHMARK(BM_NameLookups)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Iterations(300000)
    ->Unit(benchmark::kMicrosecond);

void BM_HelperChannels(benchmark::State& state) {
    Installed& in = Setup();
    if (!in.ok) return state.SkipWithError("the databases could not be built");
    constexpr int kChannels = 16;
    for (auto _ : state) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return state.SkipWithError("pipe");
        const std::string program = testsupport::BuiltProgram("veldana-filter");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(toChild[1]);
            close(fromChild[0]);
            execl(program.c_str(), program.c_str(), "acl", "--at", "2026-12-07 10:00", nullptr);
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        const std::size_t total = in.known.size();
        std::vector<std::string> lines;  // as Squid writes them, without the channel
        for (const Request* r : in.known)
            lines.push_back(" " + SquidEscaped(r->url) + " 10.0.0.9 " +
                            (r->connect ? "CONNECT" : "GET") + "\n");
        const double wall0 = WallMs();
        // Squid keeps each channel busy: a channel gets its next request when it has answered.
        std::size_t sent = 0, answered = 0, refused = 0;
        std::string pending;
        auto send = [&](int channel) {
            const std::string line = std::to_string(channel) + lines[sent++];
            if (write(toChild[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                sent = total;
        };
        for (int c = 0; c < kChannels && sent < total; ++c) send(c);
        char buffer[65536];
        while (answered < total) {
            const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0, nl;
            while ((nl = pending.find('\n', start)) != std::string::npos) {
                const int channel = std::atoi(pending.c_str() + start);
                ++answered;
                refused +=
                    std::string_view(pending).substr(start, nl - start).find("bad-request") !=
                    std::string_view::npos;
                if (sent < total) send(channel);
                start = nl + 1;
            }
            pending.erase(0, start);
        }
        const double seconds = (WallMs() - wall0) / 1e3;
        close(toChild[1]);
        close(fromChild[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        const double rate = seconds > 0 ? static_cast<double>(answered) / seconds : 0;
        state.counters["answers_per_s"] = rate;
        std::printf(
            "through the helper, %d channels: %zu answers (%zu refused) in %.2f s, %.0f per "
            "second; target %.0f: %s\n",
            kChannels, answered, refused, seconds, rate, kHelperTarget,
            rate >= kHelperTarget ? "met" : "MISSED");
    }
}
BENCHMARK(BM_HelperChannels)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
