// Internal to the engine: 16- and 32-bit BMP pixels under a file's own
// colour masks, as keep mode reads and rewrites them.
#pragma once

#include <cstdint>

#include "KRgb.h"
#include "Keep.h"
#include "bmp/BmpMasks.h"

namespace kbmp {

// A pixel word split by the three colour masks as the file stores them.
// Decoding is the reader's: each mask narrowed to its top 8 bits, shifted
// down, then up to 8 bits, low bits left empty. Encoding writes the colour's
// 8 bits at the top of each field and repeats them below as far as the field
// goes (a 10-bit field holds c << 2 | c >> 6); a field narrower than 8 bits
// gets c's top bits, so it holds c only when c's low bits are zero.
class MaskCodec {
public:
    // wordBits is 16 or 32; mask bits above it never reach a pixel.
    MaskCodec(const ColorMasks &stored, int wordBits);

    kkeep::Rgb Decode(uint32_t word) const;
    // The bits of the three colour fields for c; every other bit is 0.
    uint32_t Encode(kkeep::Rgb c) const;
    // Whether a pixel can read back as c: encode, decode, compare.
    bool Holds(kkeep::Rgb c) const { return Decode(Encode(c)) == c; }
    // The colour nearest to c, channel by channel, that a pixel can read
    // back as; c itself when Holds(c).
    kkeep::Rgb Nearest(kkeep::Rgb c) const;
    // Bits of a word outside the three colour masks (alpha, unused): a
    // rewritten pixel keeps them.
    uint32_t Kept() const { return kept_; }
    int WordBits() const { return wordBits_; }

private:
    struct Field {
        uint32_t stored = 0;  // as in the file, within the word
        int shift = 0, bits = 0;
        kbmp::MaskChannel channel;  // the reader's decoding
        unsigned char Decode(uint32_t word) const;
        uint32_t Encode(unsigned char c) const;
    };
    Field fields_[3];  // red, green, blue
    uint32_t kept_ = 0;
    uint32_t wordMask_ = 0;
    int wordBits_ = 0;
};

// The first `width` pixels of one stored row, as keep mode's row loops take
// them (Keep.h): Scan counts, Swap rewrites the colour bits of the pixels it
// counts. Swap must only be given changes whose target the file holds.
kkeep::Counts ScanMaskedRow(const unsigned char *row, int32_t width, const MaskCodec &codec,
                            const kkeep::Matcher &matcher);
kkeep::Counts SwapMaskedRow(unsigned char *row, int32_t width, const MaskCodec &codec,
                            const kkeep::Matcher &matcher);

}  // namespace kbmp
