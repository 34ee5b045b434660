// Internal to the engine: the colour rule on PNG samples as they are stored.
// Every pixel falls into a class decided by its stored bytes alone: the
// colour of one change, an other pixel that a changed tRNS key would make
// transparent, a palette index beyond the table, or none of these. A class
// is replaced, kept (its bytes would not change) or refused as a whole, so a
// row is one look-up per pixel and the verdict on a file is read off the
// counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ColourLookup.h"
#include "KColourRule.h"
#include "png/PngRows.h"

namespace kpng {

// The pixels of change i are class kChange + i.
enum Class : uint16_t { kOther = 0, kTurnsTransparent = 1, kBeyondTable = 2, kChange = 3 };

// Pixels seen: those of each change, and those of the classes the verdict
// reads.
struct Tally {
    KColourRule::Counts changes;
    uint64_t turnsTransparent = 0, beyondTable = 0;
};

using Rgb = KColourRule::Rgb;

class SwapPlan {
public:
    // The plan for a picture; palette and trns are the PLTE and tRNS data
    // (nullptr and 0 when absent; a tRNS of a type with alpha is not given).
    // The plan matches through the rule's own look-up, so the rule must
    // outlive it.
    void Setup(const Header &header, const KColourRule &rule, const unsigned char *palette,
               size_t paletteBytes, const unsigned char *trns, size_t trnsBytes);

    // Classifies the `count` pixels of a raw row, and replaces the pixels of
    // replaced classes when write is set. Palette indices are never written.
    void Row(unsigned char *row, uint32_t count, bool write, Tally &tally) const;

    // 0 with the reason when the counts show that the file must be refused:
    // a pixel that needs a colour the file cannot hold, a change of which
    // pixels are transparent, or black needed on indices beyond the table.
    int Verdict(const Tally &tally) const;

    // Pixels whose stored bytes the rule changes, by change.
    KColourRule::Counts Changed(const Tally &tally) const;
    // Pixels of some change's colour may change.
    bool PixelsMayChange() const;

    // The changed PLTE data for a palette picture, and whether it differs.
    bool PaletteChanges() const { return paletteChanges_; }
    const unsigned char *NewPalette() const { return newPalette_; }
    // The changed tRNS key (grey and truecolour pictures), and whether it differs.
    bool KeyChanges() const { return keyChanges_; }
    const unsigned char *NewKey() const { return newKey_; }
    size_t KeyBytes() const { return keyBytes_; }

private:
    enum Act : uint8_t { kKeep, kReplace, kRefuse };
    struct ChangePlan {
        Rgb from, to;
        bool has = false;  // the file can hold its colour, so its pixels have a pattern
        unsigned char pattern[6] = {}, put[6] = {};
        Act act = kKeep;
        bool flips = false;  // replaced, it changes its transparency
        bool keyBefore = false, keyAfter = false;
    };
    bool Encode(Rgb colour, unsigned char *out) const;
    // Row's pixels counted by class into n.
    void Classify(unsigned char *row, uint32_t count, bool write, uint64_t *n) const;
    void SetupPalette(const KColourRule &rule, const unsigned char *palette, size_t bytes);
    void SetupKey(const unsigned char *trns, size_t bytes);

    Header header_;
    bool table_ = false;  // samples of up to 8 bits looked up in cls_/to_
    int pixelBytes_ = 0, colourBytes_ = 0;
    uint16_t cls_[256] = {};
    uint8_t to_[256] = {};
    std::vector<ChangePlan> changes_;
    // The rule's colours to their changes: a pixel whose bytes are a
    // pattern, read as a colour, finds its change there.
    const kpix::ColourLookup *lookup_ = nullptr;
    // For the rows: what each change writes, six bytes apart, and whether it does.
    std::vector<unsigned char> put_;
    std::vector<uint8_t> replace_;
    size_t classes_ = kChange;
    bool hasNewKey_ = false;  // a changed key, whose untouched pixels would turn transparent
    unsigned char newKeyPattern_[6] = {};
    bool blackNeeded_ = false;
    int paletteEntries_ = 0;
    bool paletteChanges_ = false;
    unsigned char newPalette_[768] = {};
    bool keyChanges_ = false;
    unsigned char newKey_[6] = {};
    size_t keyBytes_ = 0;
};

// A raw row of `count` pixels as 8-bit RGBA (16-bit samples by their top 8
// bits; transparency from tRNS; indices beyond the table read as opaque
// black).
void RowToRgba(const Header &header, const unsigned char *palette, size_t paletteBytes,
               const unsigned char *trns, size_t trnsBytes, const unsigned char *row, uint32_t count,
               unsigned char *rgba);

}  // namespace kpng
