// Internal to the engine: the stages of a load after the headers stage
// (KHeaders.h): the size limits, then the planes, then the pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "KHeaders.h"
#include "KRgb.h"

namespace kdecode {

// The three channel rows that one picture row is decoded into.
struct RowOut {
    unsigned char *r, *g, *b;
    unsigned char *a = nullptr;  // alpha, for targets that keep it (PNG only)
};

// Where decoded rows go, one picture row at a time in the file's order:
// `row` gives the channel rows to fill for picture row y (each `width`
// bytes), and `done`, when set, is told that row y is complete. Called once
// a row, so the row loops themselves stay free of calls.
struct RowTarget {
    void *self = nullptr;
    RowOut (*row)(void *self, int32_t y) = nullptr;
    void (*done)(void *self, int32_t y) = nullptr;
};

// The image's own planes; they must be the headers' width x height.
RowTarget PlanesOf(KRgb &image);

// The size limits a load is held to, checked on the description before any
// memory is taken for pixels.
enum class Limits {
    load,  // planes that memory's sizes can describe
    swap,  // and a 24-bit BMP of the picture that the format's size fields can describe, as the swap writes
};
int CheckLimits(const KHeaders &headers, Limits limits);

// The pass over the data its format may ask for before any memory is taken
// for pixels (run-length data too short to give every pixel a colour must
// skip some, or be cut or malformed: such a file is refused for its real
// reason). 1 when nothing is known against the data yet; 0 with the reason.
int CheckCoverage(FILE *file, const KHeaders &headers, const std::atomic<bool> *cancel);

// Reads the pixels the headers describe into target. cancel, when given, is
// looked at between blocks of rows. 1 on success; 0 with the reason
// (kfCancelled when the flag was seen set).
int DecodePixels(FILE *file, const KHeaders &headers, const RowTarget &target,
                 const std::atomic<bool> *cancel);

// Planes, then pixels: allocates the image's planes at the headers' size,
// sets its depth and decodes into them. On failure the image holds no plane.
int LoadPixels(KRgb &image, FILE *file, const KHeaders &headers, const std::atomic<bool> *cancel);

// Decoders of each format, chosen by DecodePixels.
namespace bmp {
int DecodePixels(FILE *file, const KHeaders &headers, const RowTarget &target,
                 const std::atomic<bool> *cancel);
}
namespace pnm {
// What each one-byte sample reads as at maxval (1..255), samples above it
// included.
void SampleScale(int maxval, unsigned char (&scale)[256]);
int DecodePixels(FILE *file, const KHeaders &headers, const RowTarget &target,
                 const std::atomic<bool> *cancel);
}  // namespace pnm
// An interlaced PNG fills its rows over seven passes; `done` is told of each
// row once the whole picture is read, so its target must hold every row.
namespace png {
int DecodePixels(FILE *file, const KHeaders &headers, const RowTarget &target,
                 const std::atomic<bool> *cancel);
}

// True when cancel is given and set.
inline bool Cancelled(const std::atomic<bool> *cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

}  // namespace kdecode
