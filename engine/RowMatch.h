// Internal to the engine: the one loop that matches a row of pixels, of any
// encoding, against a compiled colour rule. An encoding gives how pixel x
// reads as a colour and how change i is written over it; the loop finds each
// pixel's change, counts it and, when asked, writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ColourLookup.h"
#include "KColourRule.h"

namespace kmatch {

using Counts = KColourRule::Counts;
using Matcher = KColourRule::Matcher;
using Rgb = KColourRule::Rgb;

// Compared channel by channel without a branch, so a scan can vectorise.
inline bool Is(Rgb c, Rgb want) {
    return (c.r == want.r) & (c.g == want.g) & (c.b == want.b);
}

// decode(x) is the colour of pixel x; put(x, i) writes change i's target
// over pixel x, and is called only when kWrite is set. Two changes are two
// comparisons; more are one look-up a run of one colour.
template <bool kWrite, class Decode, class Put>
Counts Row(int32_t width, const Matcher &matcher, Decode decode, Put put) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    Counts counts;
    if (!matcher.Few()) {
        std::vector<uint64_t> n(matcher.size());
        const kpix::ColourLookup &lookup = matcher.Lookup();
        // Neighbours often share a colour, so the last answer is kept.
        uint32_t last = ~0u;
        int index = -1;
        for (size_t x = 0; x < w; ++x) {
            const Rgb c = decode(x);
            const uint32_t packed = kpix::Pack(c.r, c.g, c.b);
            if (packed != last) {
                last = packed;
                index = lookup.Find(packed);
            }
            if (index < 0) continue;
            ++n[static_cast<size_t>(index)];
            if constexpr (kWrite) put(x, index);
        }
        return Counts::Of(n);
    }
    const bool on1 = matcher.First().on, on2 = matcher.Second().on;
    if (!on1 && !on2) return counts;
    const Rgb from1 = matcher.First().from, from2 = matcher.Second().from;
    uint64_t n1 = 0, n2 = 0;
    for (size_t x = 0; x < w; ++x) {
        const Rgb c = decode(x);
        const bool m1 = on1 & Is(c, from1);
        const bool m2 = !m1 & on2 & Is(c, from2);
        n1 += m1;
        n2 += m2;
        if constexpr (kWrite) {
            if (m1) put(x, 0);
            if (m2) put(x, 1);
        }
    }
    counts.first = n1;
    counts.second = n2;
    return counts;
}

// A stored row for the one row loop: pixel x's bytes start x * pixelBytes
// in. Byte is const for a scan, which never writes.
template <bool kWrite, class Byte, class Decode, class Put>
Counts StoredRow(Byte *row, int32_t width, size_t pixelBytes, const Matcher &matcher, Decode decode,
                 Put put) {
    return Row<kWrite>(
        width, matcher, [row, pixelBytes, &decode](size_t x) { return decode(row + x * pixelBytes); },
        [row, pixelBytes, &put](auto x, int change) { put(row + x * pixelBytes, change); });
}

}  // namespace kmatch
