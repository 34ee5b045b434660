#include "Keep.h"

#include <array>
#include <bit>

#include "RowMatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kkeep {

// ---- Encodings that hold only some colours

// The value nearest to c among those marked attainable; the lower one of two
// as near. 0 is attainable in every encoding here, so there is always one.
unsigned char NearestValue(const bool (&attainable)[256], unsigned char c) {
    for (int d = 0; d < 256; ++d) {
        if (c - d >= 0 && attainable[c - d]) return static_cast<unsigned char>(c - d);
        if (c + d <= 255 && attainable[c + d]) return static_cast<unsigned char>(c + d);
    }
    return c;
}

// ---- Colour tables

namespace {

// Where an entry keeps red and blue.
struct EntryBytes {
    int red, blue;
    explicit EntryBytes(EntryOrder order) : red(order == EntryOrder::bgr ? 2 : 0), blue(2 - red) {}
    Rgb Of(const unsigned char *e) const { return {e[red], e[1], e[blue]}; }
};

}  // namespace

Counts SwapTableEntries(unsigned char *entries, size_t count, size_t entrySize, const Matcher &matcher,
                        uint16_t *ruleOf, EntryOrder order) {
    const EntryBytes at(order);
    std::vector<uint64_t> n(matcher.size());
    for (size_t i = 0; i < count; ++i) {
        unsigned char *e = entries + i * entrySize;
        const Rgb c = at.Of(e);
        const int r = matcher.Find(kpix::Pack(c.r, c.g, c.b));
        if (r >= 0) {
            const Rgb to = matcher.At(static_cast<size_t>(r)).to;
            ++n[static_cast<size_t>(r)];
            e[at.red] = to.r;
            e[1] = to.g;
            e[at.blue] = to.b;
        }
        if (ruleOf) ruleOf[i] = static_cast<uint16_t>(r + 1);
    }
    return Counts::Of(n);
}

Counts EntryPixels(const unsigned char *entries, size_t count, size_t entrySize, EntryOrder order,
                   const uint64_t (&hist)[256], uint64_t reachable, const Matcher &matcher, int skip,
                   uint64_t *outsideOut) {
    const EntryBytes at(order);
    Counts pixels;
    uint64_t outside = 0;
    for (size_t i = 0; i < 256 && i < reachable; ++i) {
        if (hist[i] == 0 || int(i) == skip) continue;
        if (i >= count) {
            outside += hist[i];
            continue;
        }
        const Rgb c = at.Of(entries + i * entrySize);
        const int r = matcher.Find(kpix::Pack(c.r, c.g, c.b));
        if (r >= 0) pixels.Add(static_cast<size_t>(r), hist[i]);
    }
    const int black = matcher.Find(kpix::Pack(0, 0, 0));
    if (black >= 0 && outside > 0) pixels.Add(static_cast<size_t>(black), outside);
    if (outsideOut) *outsideOut = outside;
    return pixels;
}

void CountIndexes(const unsigned char *row, int32_t width, int bitCount, uint64_t (&hist)[256]) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    switch (bitCount) {
        case 8:
            for (size_t x = 0; x < w; ++x) ++hist[row[x]];
            break;
        case 4: {
            const size_t whole = w / 2;
            for (size_t i = 0; i < whole; ++i) {
                ++hist[row[i] >> 4];
                ++hist[row[i] & 0xFu];
            }
            if (w % 2) ++hist[row[whole] >> 4];
            break;
        }
        case 1: {
            // Set bits are index 1; a partial last byte counts its top bits.
            const size_t whole = w / 8;
            uint64_t ones = 0;
            for (size_t i = 0; i < whole; ++i) ones += static_cast<uint64_t>(std::popcount(row[i]));
            if (w % 8)
                ones += static_cast<uint64_t>(
                    std::popcount(static_cast<unsigned char>(row[whole] & (0xFF00u >> (w % 8)))));
            hist[1] += ones;
            hist[0] += w - ones;
            break;
        }
        default:
            break;
    }
}

bool OutOfRangeBlackChanges(const uint64_t (&hist)[256], uint64_t entries, const KColourRule &rule) {
    if (!rule.ChangesColour(Rgb{})) return false;
    for (uint64_t i = entries; i < 256; ++i)
        if (hist[i] != 0) return true;
    return false;
}

// ---- Row loops

namespace {

#if defined(__SSE2__)
// 16 pixels of 3 bytes at a time: each colour's pattern is compared over 48
// bytes, and a pixel matches where all three of its bytes do. A group that
// matches one colour throughout is written whole, one that matches nothing is
// left, and only mixed groups go pixel by pixel; sprites and drawings are
// mostly the first two.
constexpr uint64_t kGroupPixels = 0x249249249249ull;  // bit 3i for each of 16 pixels

struct BgrPattern {
    __m128i v[3];
    explicit BgrPattern(Rgb c) {
        alignas(16) unsigned char bytes[48];
        for (int i = 0; i < 16; ++i) {
            bytes[3 * i] = c.b;
            bytes[3 * i + 1] = c.g;
            bytes[3 * i + 2] = c.r;
        }
        for (int i = 0; i < 3; ++i) v[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(bytes + 16 * i));
    }
    // Bit 3i set where pixel i of the 48 bytes at p is this colour.
    uint64_t Matches(const __m128i (&in)[3]) const {
        uint64_t m = 0;
        for (int i = 0; i < 3; ++i)
            m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(in[i], v[i]))))
                 << (16 * i);
        return m & (m >> 1) & (m >> 2) & kGroupPixels;
    }
    void Store(unsigned char *p) const {
        for (int i = 0; i < 3; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * i), v[i]);
    }
};

// How many of the 16 pixel bits (bit 3i) are set. The popcount instruction is
// not in the baseline instruction set, and its library stand-in costs more.
inline uint64_t PixelCount(uint64_t m) {
    constexpr uint64_t kPairs = 0x00C30C30C30C3ull;  // two bits at 6j: the count of pixels 2j and 2j+1
    constexpr uint64_t kSum = 0x041041041041ull;     // adds the eight 6-bit fields into the top one
    const uint64_t pairs = (m + (m >> 3)) & kPairs;
    return ((pairs * kSum) >> 42) & 0x3F;
}

// 0xFF in byte i where bit i of the index is set.
constexpr std::array<uint64_t, 256> kByteMasks = [] {
    std::array<uint64_t, 256> masks{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned i = 0; i < 8; ++i)
            if (bits & (1u << i)) masks[bits] |= uint64_t{0xFF} << (8 * i);
    return masks;
}();

// 0xFF in each byte of the 16 whose bit is set.
inline __m128i ByteMask(uint64_t bits) {
    return _mm_set_epi64x(static_cast<long long>(kByteMasks[(bits >> 8) & 0xFF]),
                          static_cast<long long>(kByteMasks[bits & 0xFF]));
}
#endif

template <bool kWrite, class Byte>
Counts BgrRow(Byte *row, int32_t width, const Matcher &matcher) {
    const Rgb to[2] = {matcher.First().to, matcher.Second().to};
    auto put = [&to, &matcher](unsigned char *p, int change) {
        const Rgb &t = change < 2 ? to[change] : matcher.At(static_cast<size_t>(change)).to;
        p[0] = t.b;
        p[1] = t.g;
        p[2] = t.r;
    };
    Counts counts;
    int32_t done = 0;
#if defined(__SSE2__)
    const BgrPattern from1(matcher.First().from), from2(matcher.Second().from), to1(to[0]), to2(to[1]);
    const uint64_t on1 = matcher.First().on ? ~0ull : 0, on2 = matcher.Second().on ? ~0ull : 0;
    // Sixteen pixels compared at once against each of two colours; more
    // colours are looked up a pixel at a time.
    const int32_t grouped = matcher.Few() ? width : 0;
    for (; done + 16 <= grouped; done += 16) {
        Byte *p = row + 3 * static_cast<size_t>(done);
        const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32))};
        const uint64_t m1 = from1.Matches(in) & on1;
        const uint64_t m2 = from2.Matches(in) & on2 & ~m1;
        counts.first += PixelCount(m1);
        counts.second += PixelCount(m2);
        if constexpr (kWrite) {
            if ((m1 | m2) == 0) continue;
            if (m1 == kGroupPixels) {
                to1.Store(p);
            } else if (m2 == kGroupPixels) {
                to2.Store(p);
            } else {
                // Scattered colours (photographs, dithering) would make a
                // branch per pixel a guess: every byte is blended instead.
                const uint64_t bytes1 = m1 | (m1 << 1) | (m1 << 2), bytes2 = m2 | (m2 << 1) | (m2 << 2);
                for (int i = 0; i < 3; ++i) {
                    const __m128i k1 = ByteMask(bytes1 >> (16 * i)), k2 = ByteMask(bytes2 >> (16 * i));
                    const __m128i kept = _mm_andnot_si128(_mm_or_si128(k1, k2), in[i]);
                    const __m128i put1 = _mm_and_si128(k1, to1.v[i]), put2 = _mm_and_si128(k2, to2.v[i]);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16 * i),
                                     _mm_or_si128(kept, _mm_or_si128(put1, put2)));
                }
            }
        }
    }
#endif
    counts += kmatch::StoredRow<kWrite>(
        row + 3 * static_cast<size_t>(done), width - done, 3, matcher,
        [](const unsigned char *p) {
            return Rgb{p[2], p[1], p[0]};
        },
        put);
    return counts;
}

}  // namespace

Counts ScanBgrRow(const unsigned char *row, int32_t width, const Matcher &matcher) {
    return BgrRow<false>(row, width, matcher);
}

Counts SwapBgrRow(unsigned char *row, int32_t width, const Matcher &matcher) {
    return BgrRow<true>(row, width, matcher);
}

}  // namespace kkeep
