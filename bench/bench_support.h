#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

// What the loading benchmarks share: buffers allocated the way the readers
// allocate theirs, and a reporter that keeps the medians for a table.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/mman.h>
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
