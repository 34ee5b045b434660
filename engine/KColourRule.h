// The colour rule: a set of changes, each turning the pixels of one colour
// into another, applied all at once so that a pixel changes at most once.
// Built once from the colours as the user typed them, it is the one place
// that decides what can match (a value outside 0..255 never does), what is
// written (values clamped to 0..255) and what counts as a change (a pixel
// that comes out different). Every format and mode asks it.
#pragma once

#include <cstddef>
#include <vector>

#include "Pixels.h"

class KColourRule {
public:
    struct Rgb {
        unsigned char r = 0, g = 0, b = 0;
        friend bool operator==(const Rgb &, const Rgb &) = default;
    };

    struct Change {
        Rgb from;              // meaningful only when it matches
        Rgb to;                // as written: each value clamped to 0..255
        bool matches = false;  // from had no value outside 0..255, so a pixel can equal it
        // A matching pixel comes out different: only such pixels are written
        // and counted as changed.
        bool Changes() const { return matches && !(to == from); }
    };

    KColourRule() = default;

    // Colour 1 and colour 2 exchanged: colour 1 becomes colour 2 and colour 2
    // colour 1. Equal colours make one change of a colour into itself, which
    // finds its pixels and changes none.
    static KColourRule Swap(int r1, int g1, int b1, int r2, int g2, int b2);
    // The same from the two colours as kpix::ColourOf made them.
    static KColourRule Swap(kpix::SwapColour c1, kpix::SwapColour c2);

    const std::vector<Change> &Changes() const { return changes_; }
    // The change a pixel of colour c takes; nullptr when none matches it.
    const Change *Find(Rgb c) const;
    // Whether pixels of colour c come out different.
    bool ChangesColour(Rgb c) const {
        const Change *change = Find(c);
        return change && change->Changes();
    }
    // Whether any pixel can come out different.
    bool ChangesAnything() const;
    // A swap of a colour with itself: its pixels are found, never changed.
    bool Same() const {
        return changes_.size() == 1 && changes_[0].matches && changes_[0].to == changes_[0].from;
    }

    // The swap's two colours as the row kernels take them, each with its
    // match flag: pixels of First become Second's colour and the other way
    // round.
    kpix::SwapColour First() const { return first_; }
    kpix::SwapColour Second() const { return second_; }

private:
    std::vector<Change> changes_;
    kpix::SwapColour first_{0, 0, 0, false}, second_{0, 0, 0, false};
};
