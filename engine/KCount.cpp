// The pixel counts of a swap, and the dry run: what a swap would change and
// whether its write would be refused, with nothing written.

#include <cstdlib>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSwap.h"
#include "Keep.h"
#include "Pixels.h"
#include "png/Png.h"
#include "os/Replace.h"

namespace {

uint64_t CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width,
                  kpix::SwapColour c) {
    uint64_t n = 0;
    for (int32_t x = 0; x < width; ++x) n += (r[x] == c.r) & (g[x] == c.g) & (b[x] == c.b);
    return n;
}

bool SameColour(kpix::SwapColour a, kpix::SwapColour b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

// One decoded row at a time, counted when it is complete: the dry run never
// holds the picture.
struct CountedRows {
    kswap::Counter &counter;
    unsigned char *row = nullptr;  // red, green and blue, width bytes each
    int32_t width = 0;

    static kdecode::RowOut Scratch(void *self, int32_t) {
        const CountedRows &c = *static_cast<CountedRows *>(self);
        const size_t w = static_cast<size_t>(c.width);
        return {c.row, c.row + w, c.row + 2 * w};
    }
    static void Done(void *self, int32_t) {
        const CountedRows &c = *static_cast<CountedRows *>(self);
        const size_t w = static_cast<size_t>(c.width);
        c.counter.Row(c.row, c.row + w, c.row + 2 * w, c.width);
    }
};

}  // namespace

namespace kswap {

void CountOf(const kpng::Examination &e, kpix::SwapColour c1, kpix::SwapColour c2, KSwapCount &count) {
    count = KSwapCount{};
    // As for the other formats: equal colours count colour 1's pixels, which
    // become themselves.
    count.same = c1.active && c2.active && SameColour(c1, c2);
    count.first = count.same ? e.first : e.changedFirst;
    count.second = count.same ? 0 : e.changedSecond;
    count.png = true;
    count.leftAsIs = !e.Writes();
}

int CountPng(kreplace::Target &target, OpenFile &file, kpix::SwapColour c1, kpix::SwapColour c2,
             KSwapCount &count) {
    kpng::Examination e;
    if (!kfile::SeekTo(file.get(), 0) || !kpng::Examine(file.get(), c1, c2, e)) return 1;
    file.reset();
    CountOf(e, c1, c2, count);
    // A file with nothing to change is not written at all. Otherwise the
    // write's checks that do not depend on the format's size fields (a PNG
    // is written as PNG, whose sizes its reader has checked).
    count.writeRefused = !e.Writes() || target.CheckWritable(1, 1) ? kfNone : KLastFailure();
    kfile::ClearFailure();
    return 0;
}

Counter::Counter(kpix::SwapColour c1, kpix::SwapColour c2, KSwapCount &into)
    : c1_(c1), c2_(c2), count_(into) {
    count_ = KSwapCount{};
    // Equal colours: a pixel of it is taken as colour 1 and becomes itself.
    count_.same = c1.active && c2.active && SameColour(c1, c2);
    // A pixel of colour 1 is written as colour 2 clamped, and the other way
    // round; only a pixel that comes out different is a change.
    countFirst_ = c1.active && (count_.same || !SameColour(c1, c2));
    countSecond_ = c2.active && !SameColour(c1, c2);
}

void Counter::Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width) {
    if (countFirst_) count_.first += CountRow(r, g, b, width, c1_);
    if (countSecond_) count_.second += CountRow(r, g, b, width, c2_);
}

}  // namespace kswap

int CountColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &count,
                      KSwapMode mode) {
    if (mode == ksmKeep)
        return kkeep::CountFile(path, kpix::ColourOf(r1, g1, b1), kpix::ColourOf(r2, g2, b2), count);
    kfile::ClearFailure();
    kswap::Counter counter(kpix::ColourOf(r1, g1, b1), kpix::ColourOf(r2, g2, b2), count);
    kreplace::Target target;
    kswap::OpenFile file;
    KHeaders headers;
    if (!kswap::OpenForSwap(target, path, file, headers)) return 1;
    if (headers.format == KFormat::png)
        return kswap::CountPng(target, file, kpix::ColourOf(r1, g1, b1), kpix::ColourOf(r2, g2, b2), count);
    if (!kdecode::CheckCoverage(file.get(), headers, nullptr)) return 1;
    CountedRows rows{counter, nullptr, headers.width};
    rows.row = static_cast<unsigned char *>(std::malloc(3 * static_cast<size_t>(headers.width)));
    if (!rows.row) return kfile::Fail(kfNoMemory), 1;
    const int decoded =
        kdecode::DecodePixels(file.get(), headers, {&rows, CountedRows::Scratch, CountedRows::Done}, nullptr);
    std::free(rows.row);
    if (!decoded) return 1;
    file.reset();

    // The very checks the write makes before it touches anything.
    count.writeRefused = target.CheckWritable(headers.width, headers.height) ? kfNone : KLastFailure();
    kfile::ClearFailure();
    return 0;
}
