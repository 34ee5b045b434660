// A batch of 40 pictures through the command-line program's runner, with two
// workers against one in the same run: the speed-up of -j 2 over -j 1.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "BatchPool.h"
#include "BenchFiles.h"

namespace {

// User and system time of the whole process, all threads, in seconds.
double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

constexpr int kFiles = 40, kWidth = 2000, kHeight = 1500;

const std::vector<std::string> &BatchFiles() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> p;
        for (int i = 0; i < kFiles; ++i) {
            p.push_back(benchfiles::Dir() + "/batch" + std::to_string(i) + ".bmp");
            benchfiles::WriteBmp24(p.back(), kWidth, kHeight);
        }
        return p;
    }();
    return paths;
}

void Batch(benchmark::State &state) {
    const std::vector<std::string> &paths = BatchFiles();
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    benchfiles::Settle();
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        // Each run swaps every file once, so the files alternate between two
        // states and every run does the same work.
        int failed = 0;
        for (const swapcli::FileResult &r : swapcli::SwapFiles(paths, {255, 255, 255}, {0, 0, 0}, jobs))
            failed += r.result;
        if (failed) {
            state.SkipWithError("a file of the batch failed");
            break;
        }
    }
    // The workers' CPU time: wall time well above it means waiting for the
    // disk (every file is synced) or for a busy machine.
    state.counters["cpu_s_per_batch"] =
        (ProcessCpuSeconds() - cpuBefore) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * kFiles * benchfiles::FileSize(paths[0])));
}

// What the batch is held against: the same files copied with a sync each, by
// `jobs` streams at once, each taking every jobs-th file.
void BatchCopy(benchmark::State &state) {
    const std::vector<std::string> &paths = BatchFiles();
    const unsigned jobs = static_cast<unsigned>(state.range(0));
    benchfiles::Settle();
    for (auto _ : state) {
        std::vector<std::thread> streams;
        for (unsigned j = 0; j < jobs; ++j)
            streams.emplace_back([&, j] {
                for (size_t i = j; i < paths.size(); i += jobs)
                    benchfiles::SyncedCopy(paths[i], paths[i] + ".copy");
            });
        for (std::thread &t : streams) t.join();
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * kFiles * benchfiles::FileSize(paths[0])));
}

}  // namespace

BENCHMARK(BatchCopy)
    ->ArgName("j")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(Batch)->ArgName("j")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
