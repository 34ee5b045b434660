/*
 * Converts between packed 16- or 32-bit pixel words and 8-bit colours, and runs colour matching
 * over a stored row of such words. The constructor turns the three masks into per-channel fields,
 * which decoding and encoding then share. The row functions load a word, decode it for the
 * matcher, and when swapping merge the encoded target colour with the bits outside the masks. The
 * codec is not modified after construction, so one instance can serve many rows.
 */
#include "bmp/BmpMasked.h"

#include <bit>
#include <vector>

#include "Keep.h"
#include "RowMatch.h"

namespace kbmp {

using kkeep::Counts;
using kkeep::Matcher;
using kkeep::Rgb;

namespace {

// Little-endian; with 2 bytes the upper half stays 0, so mask bits above a 16-bit word read as 0.
uint32_t LoadWord(const unsigned char *p, int bytes) {
    uint32_t w = p[0] | (uint32_t{p[1]} << 8);
    if (bytes == 4) w |= (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    return w;
}

void StoreWord(unsigned char *p, int bytes, uint32_t w) {
    p[0] = static_cast<unsigned char>(w);
    p[1] = static_cast<unsigned char>(w >> 8);
    if (bytes == 4) {
        p[2] = static_cast<unsigned char>(w >> 16);
        p[3] = static_cast<unsigned char>(w >> 24);
    }
}

}  // namespace

unsigned char MaskCodec::Field::Decode(uint32_t word) const {
    return channel(word);
}

uint32_t MaskCodec::Field::Encode(unsigned char c) const {
    // c's bits from the top of the field down, as often as the field is wide.
    uint64_t v = 0;
    // A 6-bit field at shift 5 (0x07E0) takes one step: c = 200 gives 200 >> 2 = 50, stored as
    // 0x0640. A zero mask has 0 bits, so the loop is skipped and the result is 0.
    for (int filled = 0; filled < bits;) {
        const int take = bits - filled < 8 ? bits - filled : 8;
        v = (v << take) | (c >> (8 - take));
        filled += take;
    }
    return static_cast<uint32_t>((v << shift) & stored);
}

MaskCodec::MaskCodec(const ColorMasks &stored, int wordBits)
    : wordMask_(wordBits == 16 ? 0xFFFFu : 0xFFFFFFFFu), wordBits_(wordBits == 16 ? 16 : 32) {
    const uint32_t masks[3] = {stored.red, stored.green, stored.blue};
    for (int i = 0; i < 3; ++i) {
        Field &f = fields_[i];
        // The reader narrows the mask as the file gives it, bits beyond the
        // word included, so the decoding here does the same.
        f.stored = masks[i];
        // Width and shift come from the whole mask, not the narrowed one, so Encode also fills low
        // bits that the channel ignores.
        f.bits = std::popcount(masks[i]);
        f.shift = masks[i] ? std::countr_zero(masks[i]) : 0;
        f.channel = kbmp::MaskChannel(masks[i]);
    }
    // Masks 0x7C00, 0x03E0 and 0x001F in a 16-bit word leave 0x8000 here.
    kept_ = ~(masks[0] | masks[1] | masks[2]) & wordMask_;
}

Rgb MaskCodec::Decode(uint32_t word) const {
    return {fields_[0].Decode(word), fields_[1].Decode(word), fields_[2].Decode(word)};
}

uint32_t MaskCodec::Encode(Rgb c) const {
    return (fields_[0].Encode(c.r) | fields_[1].Encode(c.g) | fields_[2].Encode(c.b)) & wordMask_;
}

Rgb MaskCodec::Nearest(Rgb c) const {
    const unsigned char want[3] = {c.r, c.g, c.b};
    unsigned char got[3];
    for (int i = 0; i < 3; ++i) {
        bool attainable[256];
        // Tries every value through a round trip, cut to the word as a stored pixel would be. 0
        // always survives, so there is a value to pick even for a zero mask; a 5-bit field yields
        // the multiples of 8 up to 248.
        for (int v = 0; v < 256; ++v) {
            const auto u = static_cast<unsigned char>(v);
            attainable[v] = fields_[i].Decode(fields_[i].Encode(u) & wordMask_) == u;
        }
        got[i] = kkeep::NearestValue(attainable, want[i]);
    }
    // Fields that share bits cannot each take their own value: what the
    // pixel then reads back as is what the file can hold.
    return Decode(Encode({got[0], got[1], got[2]}));
}

namespace {

template <bool kWrite, class Byte>
Counts MaskedRow(Byte *row, int32_t width, const MaskCodec &codec, const Matcher &matcher) {
    const int bytes = codec.WordBits() / 8;
    const uint32_t kept = codec.Kept();
    // Each change's word, encoded when first needed.
    std::vector<uint32_t> put(matcher.size());
    // A separate flag is needed because 0 is a valid encoded word, such as black.
    std::vector<uint8_t> encoded(matcher.size());
    auto word = [&](int change) {
        const size_t i = static_cast<size_t>(change);
        if (!encoded[i]) {
            put[i] = codec.Encode(matcher.At(i).to);
            encoded[i] = 1;
        }
        return put[i];
    };
    return kmatch::StoredRow<kWrite>(
        row, width, static_cast<size_t>(bytes), matcher,
        [&codec, bytes](const unsigned char *p) { return codec.Decode(LoadWord(p, bytes)); },
        [&word, kept, bytes](unsigned char *p, int change) {
            // The old word is read again so that its bits outside the masks survive the write.
            StoreWord(p, bytes, (LoadWord(p, bytes) & kept) | word(change));
        });
}

}  // namespace

Counts ScanMaskedRow(const unsigned char *row, int32_t width, const MaskCodec &codec,
                     const Matcher &matcher) {
    return MaskedRow<false>(row, width, codec, matcher);
}

// Targets are written without checking that they read back: 255 in a 5-bit field would come back
// as 248.
Counts SwapMaskedRow(unsigned char *row, int32_t width, const MaskCodec &codec, const Matcher &matcher) {
    return MaskedRow<true>(row, width, codec, matcher);
}

}  // namespace kbmp
