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
    SetPerChange(count, count.same ? e.found : e.changedEach);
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
    : rule_(rule), c1_(rule.First()), c2_(rule.Second()), count_(into) {
    count_ = KSwapCount{};
    // Equal colours: a pixel of it is taken as colour 1 and becomes itself.
    count_.same = rule.Same();
    // Only a pixel that comes out different is a change.
    const auto &changes = rule.Changes();
    count_.perChange.assign(changes.size(), 0);
    for (const auto &change : changes) counted_.push_back(count_.same || change.Changes());
    countFirst_ = !changes.empty() && counted_[0];
    countSecond_ = changes.size() > 1 && counted_[1];
}

void Counter::Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width) {
    std::vector<uint64_t> &n = count_.perChange;
    if (rule_.IsSwap()) {
        if (countFirst_) n[0] += CountRow(r, g, b, width, c1_);
        if (countSecond_) n[1] += CountRow(r, g, b, width, c2_);
    } else if (rule_.MayMatch()) {
        const kpix::ColourLookup &lookup = rule_.Lookup();
        // Neighbours often share a colour, so the last answer is kept.
        uint32_t last = ~0u;
        int index = -1;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t packed = kpix::Pack(r[x], g[x], b[x]);
            if (packed != last) {
                last = packed;
                index = lookup.Find(packed);
            }
            if (index >= 0 && counted_[static_cast<size_t>(index)]) ++n[static_cast<size_t>(index)];
        }
    }
    if (!n.empty()) count_.first = n[0];
    if (n.size() > 1) count_.second = n[1];
}

void SetPerChange(KSwapCount &count, std::vector<uint64_t> perChange) {
    count.first = perChange.empty() ? 0 : perChange[0];
    count.second = perChange.size() > 1 ? perChange[1] : 0;
    count.perChange = std::move(perChange);
}

}  // namespace kswap
