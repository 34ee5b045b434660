// Internal to the engine: what a format's folder tells keep mode about one
// file, so that the plan itself (scan, judge, copy with the changed bytes
// patched in) knows no format: where the bytes that hold colours are, how a
// piece of them is counted or rewritten, and which colours the file's own
// encoding can hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "KHeaders.h"
#include "Keep.h"
#include "KeepCopy.h"

namespace kkeep {

struct Layout {
    // The bytes that hold colours, and what the changes do to a piece of
    // them: counted (write false) or rewritten in place, and counted.
    RowStretch stretch;
    std::function<Counts(const Piece &piece, bool write, const Matcher &matcher)> apply;
    // Whether the file's own encoding can hold a colour, and the nearest it
    // can; empty: it holds every colour.
    std::function<bool(Rgb)> holds;
    std::function<Rgb(Rgb)> nearest;
    bool grey = false;  // it holds only greys, as its refusal says

    // A colour table: the stretch is its entries, one a row, and the pixels
    // are indexes into it, counted apart.
    struct Table {
        uint64_t entries = 0;    // as the file declares them
        uint64_t reachable = 0;  // indexes a pixel can hold
        uint64_t offset = 0;     // of the first entry
        uint32_t entrySize = 0;
        EntryOrder order = EntryOrder::bgr;
        // Its pixels must be decoded even when nothing is counted, as the
        // check of the file (run-length data).
        bool decodeAlways = false;
        // Adds how often each index occurs among the pixels to hist; 0 with
        // the reason.
        std::function<int(FILE *file, uint64_t (&hist)[256])> histogram;
    };
    std::optional<Table> table;
};

// 1 with layout filled when keep mode can take the file the headers
// describe; 0 with the reason.
using Describe = int (*)(const KHeaders &headers, Layout &layout);

// The stored rows of pixels as a stretch, groups of groupPixels pixels in
// groupBytes bytes.
RowStretch PixelRows(const KHeaders &headers, uint32_t groupBytes, uint32_t groupPixels);

}  // namespace kkeep
