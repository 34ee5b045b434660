// The pixel counts of a swap, and PNG's dry run: what a swap would change
// and whether its write would be refused, with nothing written.

#include <cstdlib>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSwap.h"
#include "Keep.h"
#include "Pixels.h"
#include "os/Replace.h"
#include "png/Png.h"

namespace {

uint64_t CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width,
                  kpix::SwapColour c) {
    uint64_t n = 0;
    for (int32_t x = 0; x < width; ++x) n += (r[x] == c.r) & (g[x] == c.g) & (b[x] == c.b);
    return n;
}

}  // namespace

namespace kswap {

void CountOf(const kpng::Examination &e, const KColourRule &rule, KSwapCount &count) {
    count = KSwapCount{};
    // As for the other formats: equal colours count colour 1's pixels, which
    // become themselves.
    count.same = rule.Same();
    count.first = count.same ? e.first : e.changedFirst;
    count.second = count.same ? 0 : e.changedSecond;
    count.png = true;
    count.leftAsIs = !e.Writes();
}

int CountPng(kreplace::Target &target, OpenFile &file, const KColourRule &rule, KSwapCount &count) {
    kpng::Examination e;
    if (!kfile::SeekTo(file.get(), 0) || !kpng::Examine(file.get(), rule, e)) return 1;
    file.reset();
    CountOf(e, rule, count);
    // A file with nothing to change is not written at all. Otherwise the
    // write's checks that do not depend on the format's size fields (a PNG
    // is written as PNG, whose sizes its reader has checked).
    kfile::Recorder probe;
    count.writeRefused = !e.Writes() || target.CheckWritable(1, 1) ? kfNone : probe.Outcome().Reason();
    return 0;
}

Counter::Counter(const KColourRule &rule, KSwapCount &into)
    : c1_(rule.First()), c2_(rule.Second()), count_(into) {
    count_ = KSwapCount{};
    // Equal colours: a pixel of it is taken as colour 1 and becomes itself.
    count_.same = rule.Same();
    // Only a pixel that comes out different is a change.
    const auto &changes = rule.Changes();
    countFirst_ = count_.same || changes[0].Changes();
    countSecond_ = changes.size() > 1 && changes[1].Changes();
}

void Counter::Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width) {
    if (countFirst_) count_.first += CountRow(r, g, b, width, c1_);
    if (countSecond_) count_.second += CountRow(r, g, b, width, c2_);
}

}  // namespace kswap
