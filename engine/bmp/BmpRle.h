// Internal to the engine: the decoder of run-length coded BMP data (RLE8 and
// RLE4), which gives palette indexes run by run, so that what it costs follows
// the data, never the declared size.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "KHeaders.h"

namespace kbmp {

// n pixels of picture row y from x on that the data gives an index: each of
// them `index` when indexes is null, else indexes[i] for pixel x + i. Never
// past the width; n is at most 255.
struct RleRun {
    int32_t y = 0;
    int32_t x = 0;
    int32_t n = 0;
    uint8_t index = 0;
    const uint8_t *indexes = nullptr;
};

// Where runs go, in stored order (the bottom row first, left to right), each
// pixel in one run at most. Pixels in no run were skipped by a delta or an
// early end of line or picture. With `run` null nothing is handed over: the
// data is only checked.
struct RleRuns {
    void *self = nullptr;
    void (*run)(void *self, const RleRun &run) = nullptr;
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
// (looked at between rows).
int DecodeRle(FILE *file, const KHeaders &headers, Skipped skipped, const std::atomic<bool> *cancel,
              const RleRuns &runs, RleResult &result);

// The most pixels dataBytes bytes of run-length data can give an index: each
// two-byte code gives at most 255.
inline uint64_t RleMostPixels(uint64_t dataBytes) {
    return (dataBytes / 2) * 255;
}

}  // namespace kbmp
