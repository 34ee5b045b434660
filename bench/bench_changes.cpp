// The cost per pixel of the colour rule with 2 and with 256 changes on the
// same picture, in memory: the planes' row kernel (default mode) and keep
// mode's 24-bit row loop. Each rule is a cycle of colours present in the
// picture, so every pass matches as many pixels as the first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KColourRule.h"
#include "Keep.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1024;
constexpr int kCycle = 256;  // colours the rules may change
constexpr int kOthers = 64;  // colours no rule changes

KColourRule::Rgb CycleColour(int i) {
    return {static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i),
            static_cast<unsigned char>(i * 7)};
}

// Runs of one to eight pixels, each of a colour drawn from the cycle and
// from the others alike, as packed colours, top row first.
const std::vector<uint32_t> &Picture() {
    static const std::vector<uint32_t> pixels = [] {
        std::mt19937 rng(11);
        std::vector<uint32_t> p;
        p.reserve(size_t{kWidth} * kHeight);
        while (p.size() < size_t{kWidth} * kHeight) {
            const int pick = static_cast<int>(rng() % (kCycle + kOthers));
            const KColourRule::Rgb c = pick < kCycle
                                           ? CycleColour(pick)
                                           : KColourRule::Rgb{static_cast<unsigned char>(pick), 3, 250};
            const uint32_t packed = kpix::Pack(c.r, c.g, c.b);
            for (int n = 1 + static_cast<int>(rng() % 8); n > 0 && p.size() < p.capacity(); --n)
                p.push_back(packed);
        }
        return p;
    }();
    return pixels;
}

// changes == 2: the first two colours of the cycle exchanged; otherwise
// each colour of the first `changes` becomes the next, the last the first.
KColourRule Rule(int changes) {
    std::vector<KColourRule::Typed> typed;
    for (int i = 0; i < changes; ++i) {
        const KColourRule::Rgb from = CycleColour(i), to = CycleColour((i + 1) % changes);
        typed.push_back({{from.r, from.g, from.b}, {to.r, to.g, to.b}});
    }
    KColourRule rule;
    std::string error;
    KColourRule::Make(typed, rule, error);
    return rule;
}

void Planes(benchmark::State &state) {
    const KColourRule rule = Rule(static_cast<int>(state.range(0)));
    const std::vector<uint32_t> &p = Picture();
    std::vector<unsigned char> r(p.size()), g(p.size()), b(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        r[i] = static_cast<unsigned char>(p[i]);
        g[i] = static_cast<unsigned char>(p[i] >> 8);
        b[i] = static_cast<unsigned char>(p[i] >> 16);
    }
    for (auto _ : state) {
        for (size_t y = 0; y < kHeight; ++y) {
            const size_t at = y * kWidth;
            rule.ApplyRow(r.data() + at, g.data() + at, b.data() + at, kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
    state.counters["per_pixel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["kernel"] = rule.IsSwap() ? 2 : 1;  // 2: the two-colour kernel, 1: the look-up
}

void KeepRows(benchmark::State &state) {
    const KColourRule rule = Rule(static_cast<int>(state.range(0)));
    const std::vector<uint32_t> &p = Picture();
    std::vector<unsigned char> rows(3 * p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        rows[3 * i] = static_cast<unsigned char>(p[i] >> 16);
        rows[3 * i + 1] = static_cast<unsigned char>(p[i] >> 8);
        rows[3 * i + 2] = static_cast<unsigned char>(p[i]);
    }
    uint64_t changed = 0;
    for (auto _ : state) {
        for (size_t y = 0; y < kHeight; ++y)
            changed += kkeep::SwapBgrRow(rows.data() + 3 * y * kWidth, kWidth, rule.Changing()).total();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kHeight);
    state.counters["per_pixel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["changed_share"] =
        static_cast<double>(changed) / (static_cast<double>(state.iterations()) * kWidth * kHeight);
}

}  // namespace

BENCHMARK(Planes)->Name("Changes/planes")->Arg(2)->Arg(3)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(KeepRows)->Name("Changes/keep bgr24")->Arg(2)->Arg(3)->Arg(256)->Unit(benchmark::kMillisecond);
