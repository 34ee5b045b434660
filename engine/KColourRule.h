// The colour rule: a set of changes, each turning the pixels of one colour
// into another, applied all at once so that a pixel changes at most once.
// Built once from the colours as the user typed them, it is the one place
// that decides what can match (a value outside 0..255 never does), what is
// written (values clamped to 0..255) and what counts as a change (a pixel
// that comes out different). Every format and mode asks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ColourLookup.h"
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

    // A change as the user typed it: red, green, blue, each any int.
    struct Typed {
        int from[3];
        int to[3];
    };

    static constexpr size_t kMaxChanges = kpix::ColourLookup::kMaxEntries;

    // Pixels (or table entries) of each change, in the rule's order: those a
    // swap changed or would change, or, for a colour swapped with itself,
    // those found. The one count every plan keeps.
    struct Counts {
        uint64_t first = 0, second = 0;
        std::vector<uint64_t> more;  // changes beyond the second, when there are any

        // Counts in the rule's order.
        static Counts Of(const std::vector<uint64_t> &each);
        uint64_t At(size_t i) const {
            return i == 0 ? first : i == 1 ? second : i - 2 < more.size() ? more[i - 2] : 0;
        }
        void Add(size_t i, uint64_t n);
        // The first n counts, in the rule's order.
        std::vector<uint64_t> Each(size_t n) const;
        uint64_t total() const;
        Counts &operator+=(const Counts &other);
    };

    // One change as a matcher holds it: when on, pixels of colour `from`
    // become `to`.
    struct Target {
        bool on = false;
        Rgb from, to;
    };

    // The rule compiled for the row loops of every encoding: the changes
    // looked for, in the rule's order, no two that are on sharing a colour.
    // Two changes are two comparisons a pixel; more are one look-up.
    class Matcher {
    public:
        const Target &First() const { return first_; }
        const Target &Second() const { return second_; }
        // Changes beyond the second, looked up rather than compared.
        bool Few() const { return more_.empty(); }
        size_t size() const { return 2 + more_.size(); }
        const Target &At(size_t i) const { return i == 0 ? first_ : i == 1 ? second_ : more_[i - 2]; }
        bool any() const { return any_; }
        // The index of the change that is on for a colour packed as
        // kpix::Pack makes it; -1 for none.
        int Find(uint32_t packed) const { return lookup_->Find(packed); }
        // The look-up Find asks, for a loop to hold on to.
        const kpix::ColourLookup &Lookup() const { return *lookup_; }

    private:
        friend class KColourRule;
        Target first_, second_;
        std::vector<Target> more_;
        // The colour of each change that is on, to its index: the rule's own
        // look-up when that holds no other.
        std::shared_ptr<const kpix::ColourLookup> lookup_;
        bool any_ = false;
    };

    KColourRule() { Index(); }

    // The changes, in the order given, all made at once. False, with error
    // in English, when a colour to change is given twice or has a value
    // outside 0..255 (no pixel could match it), or when there are more than
    // kMaxChanges. A colour to write is clamped to 0..255.
    static bool Make(const std::vector<Typed> &changes, KColourRule &out, std::string &error);

    // Why Make refused the changes and which one, so that a front end can
    // word it naming where each change came from (an option, a file's line).
    struct Refusal {
        enum Kind { none, tooMany, outside, twice };
        Kind kind = none;
        size_t index = 0;    // outside, twice: the change refused
        size_t earlier = 0;  // twice: the change that gives its colour first
    };
    // Make, with the refusal as it is instead of English words.
    static bool Make(const std::vector<Typed> &changes, KColourRule &out, Refusal &refusal);

    // Colour 1 and colour 2 exchanged: colour 1 becomes colour 2 and colour 2
    // colour 1. Equal colours make one change of a colour into itself, which
    // finds its pixels and changes none.
    static KColourRule Swap(int r1, int g1, int b1, int r2, int g2, int b2);
    // The same from the two colours as kpix::ColourOf made them.
    static KColourRule Swap(kpix::SwapColour c1, kpix::SwapColour c2);

    const std::vector<Change> &Changes() const { return changes_; }
    // The index in Changes() of the change a pixel of colour c takes; -1
    // when none matches it.
    int IndexOf(Rgb c) const { return lookup_->Find(kpix::Pack(c.r, c.g, c.b)); }
    // The change a pixel of colour c takes; nullptr when none matches it.
    const Change *Find(Rgb c) const {
        const int i = IndexOf(c);
        return i < 0 ? nullptr : &changes_[static_cast<size_t>(i)];
    }
    // Whether pixels of colour c come out different.
    bool ChangesColour(Rgb c) const {
        const Change *change = Find(c);
        return change && change->Changes();
    }
    // Whether any pixel can come out different.
    bool ChangesAnything() const;
    // Whether any pixel can match at all.
    bool MayMatch() const { return lookup_->Size() > 0; }
    // A swap of a colour with itself: its pixels are found, never changed.
    bool Same() const {
        return changes_.size() == 1 && changes_[0].matches && changes_[0].to == changes_[0].from;
    }

    // Whether the changes are one or two that First and Second describe
    // (a swap of two colours, or one colour changed), so that the two-colour
    // row kernel applies.
    bool IsSwap() const { return swap_; }
    // The swap's two colours as the row kernels take them, each with its
    // match flag: pixels of First become Second's colour and the other way
    // round. Only meaningful when IsSwap().
    kpix::SwapColour First() const { return first_; }
    kpix::SwapColour Second() const { return second_; }

    // The changes whose pixels come out different: what a swap writes.
    const Matcher &Changing() const { return changing_; }
    // What is counted: the same, or for a colour swapped with itself its
    // pixels, found and written as they are.
    const Matcher &Counted() const { return Same() ? matching_ : changing_; }
    // Every change that can match, whether or not its pixels come out
    // different: how the entries of a table are sorted into changes.
    const Matcher &Matching() const { return matching_; }

    // The changes applied to one row of the planes.
    void ApplyRow(unsigned char *r, unsigned char *g, unsigned char *b, int32_t width) const;
    // The pixels of one row of the planes that Counted() takes, added to
    // counts; call before the row is changed.
    void CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width,
                  Counts &counts) const;

private:
    void Index();
    Matcher Compile(bool matching) const;

    std::vector<Change> changes_;
    std::shared_ptr<const kpix::ColourLookup> lookup_;  // from of each matching change to its index
    Matcher changing_, matching_;
    std::vector<uint32_t> to_;  // each change's colour to write, packed; 256 entries
    bool swap_ = false;
    kpix::SwapColour first_{0, 0, 0, false}, second_{0, 0, 0, false};
};
