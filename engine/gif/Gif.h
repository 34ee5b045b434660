// Internal to the engine: GIF files (87a and 89a), read in both modes and
// always written back as GIF. A swap changes colour-table entries only, so
// the image data is decoded just to check it and to count its indexes: a
// frame costs its LZW table and a histogram, never its pixels, whatever the
// sizes its descriptors declare.
//
// Walk reads a file from its current position, which must be the start of
// the file. Failures are recorded with kfile::Fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace kgif {

// "GIF": the rest of the signature is the reader's to judge, so that
// "GIF88a" is refused as a GIF rather than as an unknown file.
bool LooksLikeGif(const unsigned char *bytes, size_t n);

// A colour table as stored: red, green, blue for each entry.
struct Table {
    uint64_t offset = 0;   // of its first byte in the file
    uint32_t entries = 0;  // 2 to 256
    bool global = false;
    unsigned char rgb[256 * 3] = {};
};

// One image descriptor, with what applies to its pixels.
struct Frame {
    uint32_t number = 0;  // from 0, in file order
    uint32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int transparent = -1;          // the index its graphic control extension makes transparent; -1 for none
    const Table *table = nullptr;  // the one its indexes refer to: its local table, else the global one
    uint64_t dataOffset = 0;       // of its LZW minimum code size byte
};

struct Walker {
    // Stop at the first frame's descriptor, its data unread: what a headers
    // stage needs.
    bool firstOnly = false;
    // Each colour table, global first, as it is read.
    std::function<bool(const Table &)> table;
    // Each frame's descriptor, before its data.
    std::function<bool(const Frame &)> descriptor;
    // Each frame once its data is decoded: how many of its pixels hold each
    // index (excess codes beyond its width x height ignored).
    std::function<bool(const Frame &, const uint64_t (&hist)[256])> frame;
    // The first frame's rows of indexes, `width` bytes each, as they are
    // decoded; y is the row in the frame, interlacing undone.
    std::function<bool(const Frame &, uint32_t y, const unsigned char *indexes)> firstRows;
};

// Reads the whole file block by block, decoding every frame. 1 when it is a
// GIF this engine reads; 0 with the reason, or when a callback returned
// false (which records its own).
int Walk(FILE *file, const Walker &walker);

// A GIF's code of at most 12 bits gives at most 4096 pixels, so no frame's
// data can give more pixels than this many for each byte it holds.
inline constexpr uint64_t kMostPixelsPerByte = 4096 * 8 / 12 + 1;

}  // namespace kgif
