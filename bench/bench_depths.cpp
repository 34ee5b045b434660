// The swap of 8000 x 6000 pictures stored at other depths: an 8-bit palette
// BMP, 32-bit bit-field BMPs and a binary PPM. Each is measured beside the
// synced copy of bench_spine.cpp, a file as large as the 24-bit output.
//
// The swap rewrites its input as a 24-bit BMP, so every iteration starts from
// a fresh synced copy of the original, made with the timers paused.
#include <benchmark/benchmark.h>

#include <string>

#include "BenchFiles.h"
#include "KRgb.h"

namespace {

using benchfiles::Put;

constexpr int kWidth = 8000, kHeight = 6000;

// File and info header of a bottom-up BMP of the benchmark's size, followed
// by `tables` (palette or masks).
std::string BmpHeader(int bitCount, uint32_t compression, const std::string &tables) {
    return benchfiles::BmpHeader(kWidth, kHeight, bitCount, compression, tables);
}

// Stripes as in the 24-bit case: a third white, a third black, a third a
// shade, so both swapped colours occur often.
unsigned char Shade(int x, int y) {
    const int band = ((x / 64) + y / 64) % 3;
    return band == 0 ? 255 : band == 1 ? 0 : static_cast<unsigned char>(x ^ y);
}

std::string WritePal8() {
    const std::string path = benchfiles::Dir() + "/depth-pal8.bmp";
    std::string palette;
    for (uint32_t i = 0; i < 256; ++i) Put(palette, i * 0x010101u, 4);  // grey ramp: index = shade
    benchfiles::WriteRows(path, BmpHeader(8, 0, palette), kWidth, kHeight, [](int y, unsigned char *row) {
        for (int x = 0; x < kWidth; ++x) row[x] = Shade(x, y);
    });
    return path;
}

// 32 bits with masks from the file; 8-8-8 is what writers of bit-field files
// produce, 10-10-10 takes the general shift path.
std::string WriteBmp32(const char *name, uint32_t r, uint32_t g, uint32_t b) {
    const std::string path = benchfiles::Dir() + "/" + name;
    std::string masks;
    Put(masks, r, 4);
    Put(masks, g, 4);
    Put(masks, b, 4);
    auto spread = [](unsigned char v, uint32_t mask) {
        const int low = __builtin_ctz(mask), bits = __builtin_popcount(mask);
        return ((static_cast<uint32_t>(v) << (bits - 8)) << low) & mask;
    };
    benchfiles::WriteRows(path, BmpHeader(32, 3, masks), 4u * kWidth, kHeight,
                          [&](int y, unsigned char *row) {
                              for (int x = 0; x < kWidth; ++x) {
                                  const unsigned char v = Shade(x, y);
                                  const uint32_t p = spread(v, r) | spread(v, g) | spread(v, b);
                                  for (int i = 0; i < 4; ++i)
                                      row[4 * x + i] = static_cast<unsigned char>(p >> (8 * i));
                              }
                          });
    return path;
}

std::string WritePpm() {
    const std::string path = benchfiles::Dir() + "/depth.ppm";
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    benchfiles::WriteRows(path, header, 3u * kWidth, kHeight, [](int y, unsigned char *row) {
        for (int x = 0; x < kWidth; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = Shade(x, y);
    });
    return path;
}

void SwapFresh(benchmark::State &state, const std::string &original, const char *workName) {
    const std::string work = benchfiles::Dir() + "/" + workName;
    benchfiles::Settle();
    for (auto _ : state) {
        state.PauseTiming();
        benchfiles::SyncedCopy(original, work);
        state.ResumeTiming();
        if (SwapColorsInFile(work.c_str(), 255, 255, 255, 0, 0, 0) != 0) state.SkipWithError("swap failed");
    }
}

void SwapPal8(benchmark::State &state) {
    static const std::string original = WritePal8();
    SwapFresh(state, original, "work-pal8.bmp");
}

void SwapBmp32(benchmark::State &state) {
    static const std::string original = WriteBmp32("depth-bmp32-888.bmp", 0xFF0000, 0xFF00, 0xFF);
    SwapFresh(state, original, "work-bmp32.bmp");
}

void SwapBmp32Wide(benchmark::State &state) {
    static const std::string original =
        WriteBmp32("depth-bmp32-101010.bmp", 0x3FF00000, 0x000FFC00, 0x000003FF);
    SwapFresh(state, original, "work-bmp32-101010.bmp");
}

void SwapPpm(benchmark::State &state) {
    static const std::string original = WritePpm();
    SwapFresh(state, original, "work.ppm");
}

}  // namespace

BENCHMARK(SwapPal8)->Name("Swap/pal8")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(SwapBmp32)
    ->Name("Swap/bmp32-bitfields")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(SwapBmp32Wide)
    ->Name("Swap/bmp32-bitfields-101010")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(SwapPpm)->Name("Swap/ppm")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
