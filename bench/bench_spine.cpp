// The 24-bit swap of a large picture against a synced copy of the same file,
// and the main that prints every swap's cost as a multiple of the copy.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

#include "BenchFiles.h"
#include "KRgb.h"

namespace {

constexpr int kWidth = 8000, kHeight = 6000;

const std::string &Bmp24() {
    static const std::string path = [] {
        std::string p = benchfiles::Dir() + "/swap24.bmp";
        benchfiles::WriteBmp24(p, kWidth, kHeight);
        return p;
    }();
    return path;
}

double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void SyncedCopy(benchmark::State &state) {
    const std::string src = Bmp24();
    const std::string dst = benchfiles::Dir() + "/copy24.bmp";
    for (auto _ : state) benchfiles::SyncedCopy(src, dst);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchfiles::FileSize(src)));
}

void Swap24(benchmark::State &state) {
    const std::string path = Bmp24();
    for (auto _ : state) {
        if (SwapColorsInFile(path.c_str(), 255, 255, 255, 0, 0, 0) != 0) state.SkipWithError("swap failed");
    }
    state.counters["planes_MiB"] = 3.0 * kWidth * kHeight / (1 << 20);
    state.counters["peak_rss_MiB"] = PeakMiB();
}

}  // namespace

BENCHMARK(SyncedCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Swap24)->Name("Swap/bmp24")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

namespace {

// Prints, after the table, each swap's wall and CPU time as a multiple of the
// synced copy's, and the speed-up of every "Batch/j:N" run over "Batch/j:1".
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times_[r.benchmark_name()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto copy = times_.find("SyncedCopy/iterations:5/real_time");
        for (const auto &[name, t] : times_) {
            if (name.rfind("Swap/", 0) == 0 && copy != times_.end())
                std::printf("%-40s wall %.2fx copy, cpu %.2fx copy\n", name.c_str(), t.first / copy->second.first,
                            t.second / copy->second.second);
        }
        for (const auto &[name, t] : times_) {
            if (name.rfind("Batch/j:", 0) != 0 || name.rfind("Batch/j:1/", 0) == 0) continue;
            for (const auto &[base, b] : times_)
                if (base.rfind("Batch/j:1/", 0) == 0)
                    std::printf("%-40s %.2fx faster than -j 1\n", name.c_str(), b.first / t.first);
        }
    }

private:
    std::map<std::string, std::pair<double, double>> times_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
