#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

// What the loading benchmarks share: buffers allocated the way the readers
// allocate theirs, and a reporter that keeps the medians for a table.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// The readers ask for huge pages for picture buffers (a hint, for buffers
// of 16 MiB or more); every floor gets the same for its buffers.
inline void *allocateLikeTheReader(size_t size) {
    void *data = malloc(size);
    const size_t kWorthIt = 16 * 1024 * 1024;
    const uintptr_t kPage = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    if (data != nullptr && size >= kWorthIt) {
        madvise(reinterpret_cast<void *>(start), reinterpret_cast<uintptr_t>(data) + size - start,
                MADV_HUGEPAGE);
    }
    return data;
}

// Takes Google Benchmark's options from the command line and makes a fresh
// folder for the pictures under $TMPDIR; empty when either fails.
inline std::string startBenchmarks(int *argc, char *argv[], const char *name) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) {
        return "";
    }
    const char *tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        perror(folder.c_str());
        return "";
    }
    return folder;
}

// Removes the pictures and their folder; gives main's exit status.
template <typename Picture>
int endBenchmarks(const std::vector<Picture> &pictures, const std::string &folder, bool ready) {
    for (const Picture &picture : pictures) {
        unlink(picture.path.c_str());
    }
    rmdir(folder.c_str());
    return ready ? 0 : 1;
}

// Times `run(state, args...)` as NAME: in milliseconds of real time, seven
// times, keeping the medians.
template <typename Function, typename... Args>
void registerTimed(const std::string &name, Function run, Args... args) {
    benchmark::RegisterBenchmark(name.c_str(), run, args...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(7)
        ->ReportAggregatesOnly(true);
}

// Shows every run as usual and keeps the medians for the table at the end.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.aggregate_name == "median") {
                medianMs[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
                    1e3;
            }
        }
    }

    std::map<std::string, double> medianMs;
};

#endif
