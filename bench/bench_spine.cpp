// The 24-bit swap of a large picture against a synced copy of the same file,
// and the main that prints every swap's cost as a multiple of the copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// One everyday picture, where what a file costs besides its pixels shows.
const std::string &SmallBmp24() {
    static const std::string path = [] {
        std::string p = benchfiles::Dir() + "/swap24-2000x1500.bmp";
        benchfiles::WriteBmp24(p, 2000, 1500);
        return p;
    }();
    return path;
}

double PeakMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

template <const std::string &(*File)()>
void SyncedCopy(benchmark::State &state) {
    const std::string src = File();
    const std::string dst = benchfiles::Dir() + "/copy24.bmp";
    // One copy untimed: the first after the files are made took up to 2.5
    // times the others here, and the copy is what every swap is held to.
    benchfiles::SyncedCopy(src, dst);
    benchfiles::Settle();
    for (auto _ : state) benchfiles::SyncedCopy(src, dst);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchfiles::FileSize(src)));
}

void Swap24(benchmark::State &state) {
    const std::string path = Bmp24();
    benchfiles::Settle();
    for (auto _ : state) {
        if (SwapColorsInFile(path.c_str(), 255, 255, 255, 0, 0, 0) != 0) state.SkipWithError("swap failed");
    }
    state.counters["planes_MiB"] = 3.0 * kWidth * kHeight / (1 << 20);
    state.counters["peak_rss_MiB"] = PeakMiB();
}

#ifdef TAVELIN_SWAP_EXE
// The same swap through the program users run: exec, load, swap and the safe
// replace of an existing file. Its CPU time is the child's, so it goes to a
// counter the ratios below prefer over the benchmark's own CPU time.
template <const std::string &(*File)()>
void Swap24Program(benchmark::State &state) {
    const std::string path = File();
    double childCpu = 0;
    benchfiles::Settle();
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
        char *const argv[] = {const_cast<char *>(TAVELIN_SWAP_EXE), const_cast<char *>("255,255,255"),
                              const_cast<char *>("0,0,0"), const_cast<char *>(path.c_str()), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        int status = 0;
        const int spawned = posix_spawn(&child, TAVELIN_SWAP_EXE, &quiet, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("tavelin-swap failed");
            break;
        }
        getrusage(RUSAGE_CHILDREN, &after);
        auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        childCpu += seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                    seconds(before.ru_stime);
    }
    state.counters["child_cpu_ms"] =
        1000.0 * childCpu / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}
#endif

}  // namespace

BENCHMARK(SyncedCopy<Bmp24>)->Name("SyncedCopy")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(Swap24)->Name("Swap/bmp24")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
#ifdef TAVELIN_SWAP_EXE
BENCHMARK(Swap24Program<Bmp24>)
    ->Name("Swap/bmp24 via tavelin-swap")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(SyncedCopy<SmallBmp24>)
    ->Name("SyncedCopy/2000x1500")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);
BENCHMARK(Swap24Program<SmallBmp24>)
    ->Name("Swap/2000x1500 bmp24 via tavelin-swap")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);
#endif

namespace {

// Prints, after the table, each swap's wall and CPU time as a multiple of the
// synced copy's, the speed-up of every "Batch/j:N" run over "Batch/j:1", and
// each batch against "BatchCopy/j:N", the same files copied by N streams.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            // Repeated runs are compared by their medians.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred) {
                const auto child = r.counters.find("child_cpu_ms");
                const auto peak = r.counters.find("peak_rss_MiB");
                medians_[r.run_name.function_name] = {
                    r.GetAdjustedRealTime(),
                    child != r.counters.end() ? child->second.value : r.GetAdjustedCPUTime(),
                    peak != r.counters.end() ? peak->second.value : 0.0};
            }
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const auto child = r.counters.find("child_cpu_ms");
            times_[r.benchmark_name()] = {r.GetAdjustedRealTime(), child != r.counters.end()
                                                                       ? child->second.value
                                                                       : r.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto copy = times_.find("SyncedCopy/iterations:5/real_time");
        const auto smallCopy = times_.find("SyncedCopy/2000x1500/iterations:30/real_time");
        for (const auto &[name, t] : times_) {
            if (name.rfind("Swap/2000x1500", 0) == 0) {
                if (smallCopy != times_.end())
                    std::printf("%-40s wall %.2fx copy, cpu %.2fx copy\n", name.c_str(),
                                t.first / smallCopy->second.first, t.second / smallCopy->second.second);
                continue;
            }
            if (name.rfind("Swap/", 0) == 0 && copy != times_.end())
                std::printf("%-40s wall %.2fx copy, cpu %.2fx copy\n", name.c_str(),
                            t.first / copy->second.first, t.second / copy->second.second);
        }
        for (const auto &[name, t] : times_) {
            if (name.rfind("Batch/j:", 0) != 0 || name.rfind("Batch/j:1/", 0) == 0) continue;
            for (const auto &[base, b] : times_)
                if (base.rfind("Batch/j:1/", 0) == 0)
                    std::printf("%-40s %.2fx faster than -j 1\n", name.c_str(), b.first / t.first);
        }
        // Each keep-mode run against the synced copy of the same file.
        for (const auto &[name, t] : medians_) {
            if (name.rfind("Keep/", 0) != 0) continue;
            const auto copy = medians_.find("KeepCopy/" + name.substr(5, name.find(' ') - 5));
            if (copy == medians_.end()) continue;
            std::printf("%-40s wall %.2fx copy, cpu %.2fx copy, peak %.1f MiB (medians)\n", name.c_str(),
                        t.wall / copy->second.wall, t.cpu / copy->second.cpu, t.peakMiB);
        }
        // Each batch against as many parallel streams of synced copies.
        for (const auto &[name, t] : times_) {
            if (name.rfind("Batch/j:", 0) != 0) continue;
            const std::string jobs = name.substr(8, name.find('/', 8) - 8);
            for (const auto &[base, b] : times_)
                if (base.rfind("BatchCopy/j:" + jobs + "/", 0) == 0)
                    std::printf("%-40s wall %.2fx %s parallel synced copies\n", name.c_str(),
                                t.first / b.first, jobs.c_str());
        }
    }

private:
    struct Times {
        double wall, cpu, peakMiB;
    };
    std::map<std::string, std::pair<double, double>> times_;
    std::map<std::string, Times> medians_;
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
