// veldana-list import on 5,000,000 names in 20 categories (a category tree of domains files
// the size of the largest public ones, names like the public lists' own), run in a child
// process of its own so that its peak memory is its own: the time, the processor time and
// the peak resident size, next to the time this machine takes to write the output bytes
// sequentially; then the console's rebuild of its databases from the imported lists.
// Targets: the import under 2.5 seconds and under 200 MB; a rate above 1.28 million names in
// 0.78 seconds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "listimport/list_import.h"
#include "policy/database_rebuild.h"
#include "policy/policy.h"
#include "tests/bench/bench_support.h"
#include "tests/support/temp_install.h"

namespace {

using namespace benchsupport;

constexpr int kCategories = 20;
constexpr int kNamesPerCategory = 250000;
const char* const kCategoryNames[kCategories] = {
    "adult",   "porn",    "gambling", "drugs",   "violence",  "aggressive", "sect",
    "hate",    "weapons", "phishing", "malware", "warez",     "hacking",    "alcohol",
    "tobacco", "games",   "sports",   "kids",    "education", "reference"};

struct ChildFigures {
    bool ok = false;
    double wallMs = 0, cpuMs = 0;
    double peakMb = 0;  // the child's peak resident size
};

// Runs `work` in a child process: what it reports, and the child's peak resident size.
template <class Work>
ChildFigures InChild(Work&& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        ChildFigures f = work();
        const bool sent = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    ChildFigures f;
    const bool got = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !got || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return {};
    f.peakMb = static_cast<double>(usage.ru_maxrss) / 1024;  // KB
    return f;
}

void BM_Import(benchmark::State& state) {
    testsupport::TempInstall install;
    const std::string tree = install.root() + "/tree", out = install.root() + "/out";
    std::filesystem::create_directories(out);
    std::uint64_t sourceBytes = 0;
    for (int c = 0; c < kCategories; ++c) {
        std::filesystem::create_directories(tree + "/" + kCategoryNames[c]);
        std::ofstream file(tree + "/" + kCategoryNames[c] + "/domains");
        std::string text;
        for (int i = 0; i < kNamesPerCategory; ++i) {
            text += "site" + std::to_string(i) + "-" + kCategoryNames[c] + ".example" +
                    std::to_string(i % 97) + ".com\n";
            if (text.size() > (1 << 20) || i + 1 == kNamesPerCategory) {
                sourceBytes += text.size();
                file << text;
                text.clear();
            }
        }
    }
    listimport::CategoryMap map;
    std::vector<std::string> problems;
    listimport::ParseCategoryMap(listimport::DefaultCategoryMap(), map, problems);
    const int names = kCategories * kNamesPerCategory;
    for (auto _ : state) {
        const ChildFigures idle = InChild([] { return ChildFigures{true, 0, 0, 0}; });
        const ChildFigures run = InChild([&] {
            listimport::ImportSummary summary;
            std::string error;
            const double w = WallMs(), c = CpuMs();
            const bool ok = listimport::Import({{listimport::ImportSource::kTree, tree, ""}}, map,
                                               out, summary, error);
            const double wall = WallMs() - w, cpu = CpuMs() - c;
            if (!ok) std::fprintf(stderr, "import failed: %s\n", error.c_str());
            return ChildFigures{ok && summary.names == static_cast<std::size_t>(names), wall, cpu,
                                0};
        });
        if (!run.ok) return state.SkipWithError("the import failed");
        std::uint64_t bytes = 0;
        for (const char* f : {"VELDA.NOT", "VELDA.YES", "DNSRAW.NOT", "DNSRAW.YES"})
            bytes += std::filesystem::file_size(out + "/" + f);
        const Times seq = SequentialWrite(install.root() + "/SEQ.BIN", bytes, true);
        const double rate = names / run.wallMs * 1000, reference = 1.28e6 / 0.78;
        std::printf(
            "import of %d names in %d categories (%.1f MB read): %.0f ms (cpu %.0f ms), "
            "%.1f MB written; peak memory %.0f MB (an idle child %.0f MB); %.2f million names "
            "a second (reference %.2f); sequential write and flush of as many bytes %.0f ms; "
            "targets: under 2500 ms, under 200 MB\n",
            names, kCategories, static_cast<double>(sourceBytes) / 1e6, run.wallMs, run.cpuMs,
            static_cast<double>(bytes) / 1e6, run.peakMb, idle.peakMb, rate / 1e6, reference / 1e6,
            seq.wall);
        state.counters["import_ms"] = run.wallMs;
        state.counters["peak_mb"] = run.peakMb;
        state.counters["names_per_s"] = rate;

        // The console's rebuild from what the import wrote.
        for (const char* f : {"VELDA.NOT", "VELDA.YES", "DNSRAW.NOT", "DNSRAW.YES"})
            std::filesystem::copy_file(out + "/" + f, install.file(f),
                                       std::filesystem::copy_options::overwrite_existing);
        const double r = WallMs();
        const bool rebuilt = policy::PublishValues() == 1 &&
                             policy::RebuildDatabases(dbbuild::NoneDatabases::kBuilt) == 1;
        std::printf("the console's rebuild from the imported lists: %.0f ms%s\n", WallMs() - r,
                    rebuilt ? "" : " (failed)");
        state.counters["rebuild_ms"] = WallMs() - r;
    }
}
BENCHMARK(BM_Import)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
