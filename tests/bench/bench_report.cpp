// The report over Squid's access log in the filter's format: 1,000,000 and 10,000,000 lines
// written to a temporary file (clients of 5,000 addresses, 200,000 sites, one request in
// three blocked, 50 client groups, one line in twenty undecided, 60 days of time), then read
// in one pass on one core: lines per second, processor time, and the peak memory the report
// took over the process's size before it (the peak reset first). The same for the 1,000,000
// lines compressed. Targets: at least 1,000,000 lines a second; memory that does not grow
// with the log's length (the top tables hold 10,000 counters each).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "reports/annotation.h"
#include "reports/report.h"
#include "tests/bench/bench_support.h"
#include "tests/support/temp_install.h"

namespace {

using namespace benchsupport;

constexpr double kLinesTarget = 1e6;

// xorshift: fast and the same on every run.
struct Random {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Skewed towards small numbers below n, as requests favour a few sites and clients.
    std::uint64_t Skewed(std::uint64_t n) {
        const std::uint64_t a = Next() % n, b = Next() % n;
        return a * b / n;
    }
};

// Writes `lines` lines to `path` (compressed when `gz`); the bytes written.
std::uint64_t WriteLog(const std::string& path, std::uint64_t lines, bool gz) {
    Random random;
    std::string chunk;
    std::uint64_t bytes = 0;
    gzFile z = gz ? gzopen(path.c_str(), "wb1") : nullptr;
    std::FILE* f = gz ? nullptr : std::fopen(path.c_str(), "wb");
    const std::time_t start = 1796637600 - 60 * 86400;
    const double step = 60.0 * 86400 / static_cast<double>(lines);
    char line[512];
    for (std::uint64_t i = 0; i < lines; ++i) {
        const auto t = static_cast<std::time_t>(start + static_cast<double>(i) * step);
        const std::uint64_t client = random.Skewed(5000), site = random.Skewed(200000);
        const std::uint64_t kind = random.Next() % 60;
        reports::Annotation a;
        a.verdict = kind < 20 ? reports::Verdict::kBlocked : reports::Verdict::kAllowed;
        a.rule = kind < 18 ? "restricted-list" : kind < 20 ? "restricted-site" : "not-restricted";
        a.categories = kind < 18 ? static_cast<std::uint16_t>(1u << (kind % 14)) : 0;
        if (client % 3 == 0) a.group = "group " + std::to_string(client % 50);
        const std::string annotation = kind >= 57 ? "-" : reports::FormatAnnotation(a);
        const int n = std::snprintf(
            line, sizeof line,
            "%lld.%03d %6d 10.%d.%d.%d TCP_MISS/200 %d GET http://www.site%llu.example/page/%d "
            "- HIER_DIRECT/192.0.2.%d text/html %s\n",
            static_cast<long long>(t), static_cast<int>(i % 1000), static_cast<int>(i % 5000),
            static_cast<int>(client >> 16), static_cast<int>((client >> 8) & 255),
            static_cast<int>(client & 255), static_cast<int>(200 + i % 9000),
            static_cast<unsigned long long>(site), static_cast<int>(i % 97),
            static_cast<int>(site % 250), annotation.c_str());
        chunk.append(line, static_cast<std::size_t>(n));
        if (chunk.size() > (1 << 20) || i + 1 == lines) {
            if (z)
                gzwrite(z, chunk.data(), static_cast<unsigned>(chunk.size()));
            else
                std::fwrite(chunk.data(), 1, chunk.size(), f);
            bytes += chunk.size();
            chunk.clear();
        }
    }
    if (z) gzclose(z);
    if (f) std::fclose(f);
    return bytes;
}

void BM_Report(benchmark::State& state) {
    const auto lines = static_cast<std::uint64_t>(state.range(0));
    const bool gz = state.range(1) != 0;
    testsupport::TempInstall install;
    const std::string path = install.root() + (gz ? "/access.log.1.gz" : "/access.log");
    const std::uint64_t bytes = WriteLog(path, lines, gz);
    for (auto _ : state) {
        malloc_trim(0);  // what an earlier run freed does not count as this one's start
        const double before = StatusMb("VmRSS");
        const bool reset = ResetPeakMemory();
        const double w = WallMs(), c = ThreadCpuSeconds();
        reports::ReportBuilder builder({});
        std::string error;
        if (!builder.AddFile(path, error)) return state.SkipWithError(error.c_str());
        const reports::Report report = builder.Build(20);
        const double wall = WallMs() - w, cpu = (ThreadCpuSeconds() - c) * 1000;
        const double peak = StatusMb("VmHWM");
        if (report.lines != lines || report.total.requests != lines)
            return state.SkipWithError("the report did not count every line");
        const double rate = static_cast<double>(lines) / cpu * 1000;
        std::printf(
            "report over %llu lines%s (%.0f MB%s): %.0f ms (cpu %.0f ms), %.2f million lines a "
            "second of processor time (target %.1f); memory: %.1f MB at the start, peak %.1f MB "
            "(+%.1f MB)%s; top sites exact: %s\n",
            static_cast<unsigned long long>(lines), gz ? " compressed" : "",
            static_cast<double>(bytes) / 1e6, gz ? " before compression" : "", wall, cpu,
            rate / 1e6, kLinesTarget / 1e6, before, peak, peak - before,
            reset ? "" : " (peak not reset: since the start)",
            report.allowedSites.exact ? "yes" : "no, over 10,000 sites");
        state.counters["lines_per_s"] = rate;
        state.counters["peak_mb"] = peak;
        state.counters["added_mb"] = peak - before;
    }
}
BENCHMARK(BM_Report)
    ->Args({1000000, 0})
    ->Args({10000000, 0})
    ->Args({1000000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
