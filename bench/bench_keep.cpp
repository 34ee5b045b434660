// Keep mode through tavelin-swap -k against a synced copy of the same file
// in the same run: an 8-bit palette BMP, where only the table changes and
// the rest is copied, and a 24-bit BMP, where the pixels of the two colours
// are rewritten as the rows stream past; both 8000 x 6000. Each comes in
// stripes, long runs as in drawn art, and scattered: random indices over a
// random palette, random colours among the swapped ones, as in photographs
// and dithered art, where a kernel that branches on each pixel guesses
// wrong half the time. The child's CPU time and peak memory come from its
// rusage.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "BenchFiles.h"

#ifdef TAVELIN_SWAP_EXE

namespace {

constexpr int kWidth = 8000, kHeight = 6000;

// A grey ramp palette (index = shade) over the stripes of the other
// benchmarks, so that white and black are both in the table and in use.
const std::string &Pal8() {
    static const std::string path = [] {
        std::string p = benchfiles::Dir() + "/keep-pal8.bmp";
        std::string table;
        for (uint32_t i = 0; i < 256; ++i) benchfiles::Put(table, i * 0x010101u, 4);
        const std::string h = benchfiles::BmpHeader(kWidth, kHeight, 8, 0, table);
        const uint32_t stride = kWidth;
        benchfiles::WriteRows(p, h, stride, kHeight, [](int y, unsigned char *row) {
            for (int x = 0; x < kWidth; ++x) {
                const int band = ((x / 64) + y / 64) % 3;
                row[x] = band == 0 ? 255 : band == 1 ? 0 : static_cast<unsigned char>(x ^ y);
            }
        });
        return p;
    }();
    return path;
}

const std::string &Bmp24() {
    static const std::string path = [] {
        std::string p = benchfiles::Dir() + "/keep24.bmp";
        benchfiles::WriteBmp24(p, kWidth, kHeight);
        return p;
    }();
    return path;
}

// Random indices over random colours, white and black among them.
const std::string &Pal8Random() {
    static const std::string path = [] {
        std::string p = benchfiles::Dir() + "/keep-pal8-random.bmp";
        std::mt19937 random(8);
        std::string table;
        for (uint32_t i = 0; i < 256; ++i)
            benchfiles::Put(table, i == 0 ? 0xFFFFFFu : i == 1 ? 0u : random() & 0xFFFFFFu, 4);
        const std::string h = benchfiles::BmpHeader(kWidth, kHeight, 8, 0, table);
        benchfiles::WriteRows(p, h, kWidth, kHeight, [&random](int, unsigned char *row) {
            for (int x = 0; x < kWidth; ++x) row[x] = static_cast<unsigned char>(random());
        });
        return p;
    }();
    return path;
}

// Half the pixels white or black, in no order; the rest random colours.
const std::string &Bmp24Random() {
    static const std::string path = [] {
        std::string p = benchfiles::Dir() + "/keep24-random.bmp";
        std::mt19937 random(24);
        const std::string h = benchfiles::BmpHeader(kWidth, kHeight, 24, 0, "");
        const uint32_t stride = (kWidth * 3 + 3) & ~3u;
        benchfiles::WriteRows(p, h, stride, kHeight, [&random](int, unsigned char *row) {
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t r = random();
                const uint32_t colour = (r & 3) == 0 ? 0xFFFFFFu : (r & 3) == 1 ? 0u : r >> 8;
                row[3 * x] = static_cast<unsigned char>(colour);
                row[3 * x + 1] = static_cast<unsigned char>(colour >> 8);
                row[3 * x + 2] = static_cast<unsigned char>(colour >> 16);
            }
        });
        return p;
    }();
    return path;
}

double Seconds(const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

using File = const std::string &(*)();

void CopyOf(benchmark::State &state, File file) {
    const std::string &src = file();
    const std::string dst = benchfiles::Dir() + "/keep-copy.bmp";
    benchfiles::Settle();
    for (auto _ : state) benchfiles::SyncedCopy(src, dst);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * benchfiles::FileSize(src)));
}

// tavelin-swap -k white <-> black on the file; its CPU time and peak memory
// as counters.
void KeepOf(benchmark::State &state, File file) {
    const std::string &path = file();
    double cpu = 0;
    long peakKiB = 0;
    benchfiles::Settle();
    for (auto _ : state) {
        std::vector<std::string> args = {TAVELIN_SWAP_EXE, "-k", "255,255,255", "0,0,0", path};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        int status = 0;
        rusage usage{};
        const int spawned = posix_spawn(&child, TAVELIN_SWAP_EXE, &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("tavelin-swap -k failed");
            break;
        }
        cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    state.counters["child_cpu_ms"] =
        1000.0 * cpu / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

}  // namespace

// Each keep run "Keep/X" is set beside "KeepCopy/X" by the ratio report,
// median against median; the files are written on first use.
#define KEEP_BENCH(fn, name, file)      \
    BENCHMARK_CAPTURE(fn, file, &file)  \
        ->Name(name)                    \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()                 \
        ->Iterations(1)                 \
        ->Repetitions(5)                \
        ->ReportAggregatesOnly(true)

KEEP_BENCH(CopyOf, "KeepCopy/pal8", Pal8);
KEEP_BENCH(KeepOf, "Keep/pal8 via tavelin-swap", Pal8);
KEEP_BENCH(CopyOf, "KeepCopy/bmp24", Bmp24);
KEEP_BENCH(KeepOf, "Keep/bmp24 via tavelin-swap", Bmp24);
KEEP_BENCH(CopyOf, "KeepCopy/pal8-random", Pal8Random);
KEEP_BENCH(KeepOf, "Keep/pal8-random via tavelin-swap", Pal8Random);
KEEP_BENCH(CopyOf, "KeepCopy/bmp24-random", Bmp24Random);
KEEP_BENCH(KeepOf, "Keep/bmp24-random via tavelin-swap", Bmp24Random);

#endif
