// Internal to the engine: keep mode, the swap that leaves a file in its own
// form and changes only the bytes that hold a swapped colour. This header
// holds its pure parts that more than one format takes: the colour-table
// swap and count, and the 24-bit row loops that rewrite only the pixels whose
// colour changes. Masked words and PNM samples are their folders' own
// (bmp/BmpMasked.h, pnm/PnmSamples.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ColourLookup.h"
#include "KColourRule.h"
#include "KRgb.h"
#include "Pixels.h"

namespace kkeep {

using Rgb = KColourRule::Rgb;

// The colour rule as the row loops match it, and what they count.
using Matcher = KColourRule::Matcher;
using Counts = KColourRule::Counts;

// The value nearest to c among those marked attainable, the lower one of
// two as near: the colour a refusal names for an encoding that cannot hold
// c. 0 must be attainable.
unsigned char NearestValue(const bool (&attainable)[256], unsigned char c);

// ---- Colour tables

// How a table's entries store a colour: BMP's blue, green, red (then a
// reserved byte when the entry has 4), or red, green, blue.
enum class EntryOrder { bgr, rgb };

// Entries of a colour table, entrySize bytes each: 3, or 4 with a reserved
// byte. Each entry whose colour a change matches gets its target in its
// colour bytes; every other byte stays. Duplicates each change on their own,
// and two entries may end the same colour: indices never change. ruleOf,
// when given, receives for each of the `count` entries 0 (no change matched
// it) or 1 plus the index of its change.
Counts SwapTableEntries(unsigned char *entries, size_t count, size_t entrySize, const Matcher &matcher,
                        uint16_t *ruleOf = nullptr, EntryOrder order = EntryOrder::bgr);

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

}  // namespace kkeep
