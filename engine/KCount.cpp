// The dry run: what a swap would change and whether its write would be
// refused, with nothing written.

#include <cstdlib>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSwap.h"
#include "Pixels.h"
#include "Replace.h"

namespace {

uint64_t CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width,
                  kpix::SwapColour c) {
    uint64_t n = 0;
    for (int32_t x = 0; x < width; ++x) n += (r[x] == c.r) & (g[x] == c.g) & (b[x] == c.b);
    return n;
}

// Counts, row by row, the pixels of colour 1 and of colour 2 with the swap's
// own matching rule (a colour with a value outside 0..255 never matches).
struct Counter {
    kpix::SwapColour c1, c2;
    bool same;
    unsigned char *row = nullptr;  // one decoded row of each channel, when counting without planes
    int32_t width = 0;
    KSwapCount &count;

    Counter(int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &into)
        : c1(kpix::ColourOf(r1, g1, b1)), c2(kpix::ColourOf(r2, g2, b2)), count(into) {
        // Equal colours: a pixel of it is taken as colour 1 and becomes itself.
        same = c1.active && c2.active && c1.r == c2.r && c1.g == c2.g && c1.b == c2.b;
        count = KSwapCount{};
        count.same = same;
    }
    ~Counter() { std::free(row); }
    Counter(const Counter &) = delete;
    Counter &operator=(const Counter &) = delete;
    void Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width) {
        if (c1.active) count.first += CountRow(r, g, b, width, c1);
        if (c2.active && !same) count.second += CountRow(r, g, b, width, c2);
    }

    static kdecode::RowOut Scratch(void *self, int32_t) {
        Counter &c = *static_cast<Counter *>(self);
        return {c.row, c.row + c.width, c.row + 2 * size_t(c.width)};
    }
    static void Done(void *self, int32_t) {
        Counter &c = *static_cast<Counter *>(self);
        c.Row(c.row, c.row + c.width, c.row + 2 * size_t(c.width), c.width);
    }
};

}  // namespace

int CountColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &count) {
    kfile::ClearFailure();
    Counter counter(r1, g1, b1, r2, g2, b2, count);
    kreplace::Target target;
    kswap::OpenFile file;
    KHeaders headers;
    if (!kswap::OpenForSwap(target, path, file, headers)) return 1;
    // Counting needs one decoded row at a time, never the planes.
    counter.width = headers.width;
    counter.row = static_cast<unsigned char *>(std::malloc(3 * static_cast<size_t>(headers.width)));
    if (!counter.row) return kfile::Fail(kfNoMemory), 1;
    const kdecode::RowTarget rows{&counter, Counter::Scratch, Counter::Done};
    if (!kdecode::DecodePixels(file.get(), headers, rows, nullptr)) return 1;
    file.reset();

    // The very checks the write makes before it touches anything.
    count.writeRefused = target.CheckWritable(headers.width, headers.height) ? kfNone : KLastFailure();
    kfile::ClearFailure();
    return 0;
}
