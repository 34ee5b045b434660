// Internal to the engine: keep mode, the swap that leaves a file in its own
// form and changes only the bytes that hold a swapped colour. This header
// holds its pure parts: what a file's own encoding can hold, the colour-table
// swap, and the row loops that rewrite only the pixels whose colour changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ColourLookup.h"
#include "KColourRule.h"
#include "KRgb.h"
#include "Pixels.h"
#include "bmp/BmpMasks.h"

namespace kkeep {

using Rgb = KColourRule::Rgb;

// The colour rule as the row loops match it, and what they count.
using Matcher = KColourRule::Matcher;
using Counts = KColourRule::Counts;

// ---- 16- and 32-bit pixels under a file's own colour masks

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

    Rgb Decode(uint32_t word) const;
    // The bits of the three colour fields for c; every other bit is 0.
    uint32_t Encode(Rgb c) const;
    // Whether a pixel can read back as c: encode, decode, compare.
    bool Holds(Rgb c) const { return Decode(Encode(c)) == c; }
    // The colour nearest to c, channel by channel, that a pixel can read
    // back as; c itself when Holds(c).
    Rgb Nearest(Rgb c) const;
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

// ---- PPM (P6) and PGM (P5) samples

// One-byte samples as the reader scales them (forward[s] for s in 0..255,
// samples above maxval included), and the inverse: the one sample no larger
// than maxval that reads back as a value, where there is one. A PGM sample is
// a grey, so a PGM holds only greys.
class PnmCodec {
public:
    PnmCodec(const unsigned char (&forward)[256], int maxval, int channels);

    int Channels() const { return channels_; }
    unsigned char Forward(unsigned char sample) const { return forward_[sample]; }
    bool Holds(Rgb c) const;
    // The sample that reads back as v; only meaningful when v is held.
    unsigned char SampleOf(unsigned char v) const { return static_cast<unsigned char>(inverse_[v]); }
    // The colour nearest to c (smallest sum of squared differences) that a
    // pixel can read back as; c itself when Holds(c).
    Rgb Nearest(Rgb c) const;

private:
    unsigned char forward_[256];
    int16_t inverse_[256];  // -1: no sample reads back as this value
    int channels_;
};

// ---- Colour tables

// How a table's entries store a colour: BMP's blue, green, red (then a
// reserved byte when the entry has 4), or red, green, blue.
enum class EntryOrder { bgr, rgb };

// Entries of a colour table, entrySize bytes each: 3, or 4 with a reserved
// byte. Each entry whose colour a change matches gets its target in its
// colour bytes; every other byte stays. Duplicates each change on their own,
// and two entries may end the same colour: indices never change. ruleOf,
// when given, receives for each of the `count` entries 0 (unchanged) or 1
// plus the index of its change (255 for every change from the 255th on).
Counts SwapTableEntries(unsigned char *entries, size_t count, size_t entrySize, const Matcher &matcher,
                        unsigned char *ruleOf = nullptr, EntryOrder order = EntryOrder::bgr);

// The pixels of each change, from how often each index occurs (hist) among
// pixels whose index a table of `count` entries may hold up to `reachable`:
// an index's pixels are its entry's change's, and those outside the table
// read as black. An index equal to skip (a transparent one) shows no colour
// and is not counted. outside, when given, receives how many pixels lie
// outside the table.
Counts EntryPixels(const unsigned char *entries, size_t count, size_t entrySize, EntryOrder order,
                   const uint64_t (&hist)[256], uint64_t reachable, const Matcher &matcher, int skip = -1,
                   uint64_t *outside = nullptr);

// Adds the palette indexes of the first `width` pixels of a stored row of
// bitCount (1, 4 or 8) bits per pixel to hist.
void CountIndexes(const unsigned char *row, int32_t width, int bitCount, uint64_t (&hist)[256]);

// Pixels whose index lies outside a table of `entries` entries read as
// black, and the table cannot change them. True when such pixels exist
// (hist counts every index) and a rule would change black.
bool OutOfRangeBlackChanges(const uint64_t (&hist)[256], uint64_t entries, const KColourRule &rule);

// ---- Row loops
//
// Each takes the first `width` pixels of one stored row. Scan counts the
// pixels of each change and touches nothing; Swap rewrites exactly
// those pixels' bytes, in place, and counts them. Swap must only be given
// changes whose target the file holds.

Counts ScanBgrRow(const unsigned char *row, int32_t width, const Matcher &matcher);
Counts SwapBgrRow(unsigned char *row, int32_t width, const Matcher &matcher);

Counts ScanMaskedRow(const unsigned char *row, int32_t width, const MaskCodec &codec, const Matcher &matcher);
Counts SwapMaskedRow(unsigned char *row, int32_t width, const MaskCodec &codec, const Matcher &matcher);

Counts ScanPnmRow(const unsigned char *row, int32_t width, const PnmCodec &codec, const Matcher &matcher);
Counts SwapPnmRow(unsigned char *row, int32_t width, const PnmCodec &codec, const Matcher &matcher);

}  // namespace kkeep
