// Internal to the engine: the decoder of run-length coded BMP data (RLE8 and
// RLE4), which gives palette indexes a picture row at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "KHeaders.h"

namespace kbmp {

// Where decoded rows of palette indexes go, in stored order (the bottom row
// first), each picture row exactly once: indexes[x] for x < width, and
// covered[x] 1 where the data gave pixel x an index, 0 where a delta or an
// early end of line or picture skipped it (indexes[x] is then 0). With `row`
// null nothing is handed over and no row memory is taken: the data is only
// checked.
struct RleRows {
    void *self = nullptr;
    void (*row)(void *self, int32_t y, const uint8_t *indexes, const uint8_t *covered) = nullptr;
    // False: the rows after an early end of the picture, which hold no pixel,
    // are only counted as skipped, not handed over one by one (a sparse file
    // can declare a hundred million of them).
    bool emptyRows = true;
};

// What to do about pixels the data skips: a 24-bit picture cannot leave
// them out, a file kept in its own form can.
enum class Skipped { refuse, report };

struct RleResult {
    uint64_t skipped = 0;  // pixels the data left without an index
};

// Decodes the run-length data the headers describe (coding rle8 or rle4; the
// rows bottom-up). Codes: a run of n pixels of one byte's index (RLE4: its
// two nibbles in turn); 0 0 end of line; 0 1 end of picture; 0 2 dx dy move
// right dx and up dy rows; 0 n absolute run of n indexes, padded to an even
// number of bytes. A run may reach into the row's padding (those pixels are
// dropped), not past it. 1 on success. 0 with the reason: kfRleSkipped at
// the first row with a skipped pixel when skipped is refuse; kfMalformed for
// a run past the padded row or anything past the last row; kfTruncated when
// the file ends before the picture does; kfCancelled when cancel is seen set
// (looked at between rows); kfNoMemory.
int DecodeRle(FILE *file, const KHeaders &headers, Skipped skipped, const std::atomic<bool> *cancel,
              const RleRows &rows, RleResult &result);

// The most pixels dataBytes bytes of run-length data can give an index: each
// two-byte code gives at most 255.
inline uint64_t RleMostPixels(uint64_t dataBytes) {
    return (dataBytes / 2) * 255;
}

}  // namespace kbmp
