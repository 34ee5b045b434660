// The pixel counts of a swap: what a swap changes, or would change.

#include <cstdlib>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSwap.h"
#include "Keep.h"
#include "Pixels.h"
#include "os/Replace.h"

namespace {

uint64_t CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width,
                  kpix::SwapColour c) {
    uint64_t n = 0;
    for (int32_t x = 0; x < width; ++x) n += (r[x] == c.r) & (g[x] == c.g) & (b[x] == c.b);
    return n;
}

}  // namespace

namespace kswap {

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
