// Internal to the engine: the swap on PNG samples as they are stored. Every
// pixel falls into a class decided by its stored bytes alone: colour 1,
// colour 2, an other pixel that a changed tRNS key would make transparent,
// a palette index beyond the table, or none of these. A class is replaced,
// kept (its bytes would not change) or refused as a whole, so a row is one
// comparison per pixel and the verdict on a file is read off the counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KColourRule.h"
#include "png/PngRows.h"

namespace kpng {

enum Class : uint8_t { kOther = 0, kFirst = 1, kSecond = 2, kTurnsTransparent = 3, kBeyondTable = 4 };

// Pixels seen in each class.
struct Tally {
    uint64_t n[5] = {};
    void Add(const Tally &t) {
        for (int i = 0; i < 5; ++i) n[i] += t.n[i];
    }
};

using Rgb = KColourRule::Rgb;

class SwapPlan {
public:
    // The plan for a picture; palette and trns are the PLTE and tRNS data
    // (nullptr and 0 when absent; a tRNS of a type with alpha is not given).
    void Setup(const Header &header, const KColourRule &rule, const unsigned char *palette,
               size_t paletteBytes, const unsigned char *trns, size_t trnsBytes);

    // Classifies the `count` pixels of a raw row, and replaces the pixels of
    // replaced classes when write is set. Palette indices are never written.
    void Row(unsigned char *row, uint32_t count, bool write, Tally &tally) const;

    // 0 with the reason when the counts show that the file must be refused:
    // a pixel that needs a colour the file cannot hold, a change of which
    // pixels are transparent, or black needed on indices beyond the table.
    int Verdict(const Tally &tally) const;

    // Pixels whose stored bytes the swap changes: of colour 1 (cls kFirst),
    // of colour 2 (kSecond), or both (kOther).
    uint64_t Changed(const Tally &tally, Class cls = kOther) const;
    // Colour 1 or colour 2 pixels (classes kFirst and kSecond).
    bool PixelsMayChange() const { return act_[1] == kReplace || act_[2] == kReplace; }

    // The swapped PLTE data for a palette picture, and whether it differs.
    bool PaletteChanges() const { return paletteChanges_; }
    const unsigned char *NewPalette() const { return newPalette_; }
    // The swapped tRNS key (grey and truecolour pictures), and whether it differs.
    bool KeyChanges() const { return keyChanges_; }
    const unsigned char *NewKey() const { return newKey_; }
    size_t KeyBytes() const { return keyBytes_; }

private:
    enum Act : uint8_t { kKeep, kReplace, kRefuse };
    bool Encode(Rgb colour, unsigned char *out) const;
    void SetupPalette(const KColourRule &rule, const unsigned char *palette, size_t bytes);
    void SetupKey(const unsigned char *trns, size_t bytes);

    Header header_;
    bool table_ = false;  // samples of up to 8 bits looked up in cls_/to_
    int pixelBytes_ = 0, colourBytes_ = 0;
    uint8_t cls_[256] = {}, to_[256] = {};
    bool has_[4] = {};  // class 1..3 has a pattern
    unsigned char pattern_[4][6] = {};
    unsigned char put_[3][6] = {};
    Act act_[3] = {kKeep, kKeep, kKeep};
    bool flips_[3] = {};  // a replaced class 1 or 2 changes its transparency
    Rgb needs_[3];        // the colour a class 1 or 2 pixel becomes
    bool blackNeeded_ = false;
    int paletteEntries_ = 0;
    bool paletteChanges_ = false;
    unsigned char newPalette_[768] = {};
    bool keyChanges_ = false;
    unsigned char newKey_[6] = {};
    size_t keyBytes_ = 0;
    bool keyBefore_[3] = {}, keyAfter_[3] = {};
};

// A raw row of `count` pixels as 8-bit RGBA (16-bit samples by their top 8
// bits; transparency from tRNS; indices beyond the table read as opaque
// black).
void RowToRgba(const Header &header, const unsigned char *palette, size_t paletteBytes,
               const unsigned char *trns, size_t trnsBytes, const unsigned char *row, uint32_t count,
               unsigned char *rgba);

}  // namespace kpng
