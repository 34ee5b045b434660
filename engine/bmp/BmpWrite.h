// Internal to the engine: the 24-bit BMP as the swap writes it, produced
// straight into the replace's blocks.
#pragma once

#include <cstdint>

#include "KHeaders.h"
#include "KRgb.h"
#include "KSwap.h"
#include "Keep.h"
#include "os/Replace.h"

namespace kbmp {

constexpr uint32_t kHeaderBytes = 54;  // file header and 40-byte info header

// The headers of an uncompressed BMP of width x height at bitCount (1, 4, 8
// or 24) bits with `entries` colour-table entries after them; false when the
// format's size fields cannot describe it.
bool FillHeader(unsigned char (&out)[kHeaderBytes], int32_t width, int32_t height, int bitCount,
                uint32_t entries);

// Header and rows, bottom row first, each block going to disk while the next
// one is packed.
bool WriteBmp24(const KRgb &image, kfile::BlockWriter &out);

// The checks a save of a width x height picture makes before it writes
// anything: its 24-bit sizes fit the format's fields, then the target's own
// checks. 1 when nothing refuses, else 0 with the reason recorded.
int CheckWritable(const kreplace::Target &target, int32_t width, int32_t height);

// Whether the swap can be made in the file's own rows, one stored row at a
// time rewritten as the writer's row: uncompressed rows of 16, 24 or 32 bits,
// in either order, under any header, wherever they lie in the file (the
// output gets the writer's own 54 header bytes). Without the planes, a
// picture costs a block or two of memory.
bool RowsRewritable(const KHeaders &headers);

// The swap of such a file: each block of its rows read and rewritten as the
// writer's rows (bottom-up 24-bit rows are read straight into the writer's
// block), matched there by matcher, padding zeroed (the writer's padding is
// zero whatever the file held), and put in place of what target recorded.
// The file is closed once its last row is read, so the replace holds no more
// descriptors than a save of planes does. counts gets the pixels of each
// change it matched. 1 on success, 0 with the reason.
int SaveSwappedRows(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &headers,
                    const KColourRule::Matcher &matcher, KColourRule::Counts &counts);

// Puts image in place of what target recorded, as a 24-bit BMP. 1 on
// success, 0 with the reason.
int Save(kreplace::Target &target, const KRgb &image);

}  // namespace kbmp
