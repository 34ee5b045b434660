// PNG bytes built in code for the tests: chunks with their CRCs, small
// pictures with chosen chunks around their image data, and large pictures
// written row by row.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace testfiles {

// One whole chunk: length, type, data and CRC.
Bytes PngChunk(const std::string &type, const Bytes &data);

struct PngBuilder {
    uint32_t width = 1;
    uint32_t height = 1;
    uint8_t depth = 8;
    uint8_t colourType = 2;
    std::vector<Bytes> rows;  // raw rows without filter bytes, top first
    uint8_t filter = 0;       // the filter type every row is stored with
    int level = 6;
    size_t idatPiece = 0;  // data bytes per IDAT chunk; 0 for one chunk
    // Whole chunks between IHDR and IDAT, and between IDAT and IEND.
    std::vector<Bytes> before, after;
    Bytes trailing;  // bytes after IEND
    Bytes Build() const;
};

// A chunk of a PNG file: its type and where its bytes (from the length to the
// CRC) lie.
struct ChunkSpan {
    std::string type;
    size_t offset = 0, size = 0;
};
// The chunks of a well-framed PNG up to IEND; `end` is where IEND stops.
std::vector<ChunkSpan> PngChunkList(const Bytes &file, size_t *end = nullptr);

// Streams a PNG of width x height 8-bit RGB pixels to path, plain or
// interlaced, from pixel(x, y, rgb); memory stays at a row.
void WriteBigPng(const std::string &path, uint32_t width, uint32_t height, bool interlaced,
                 const std::function<void(uint32_t x, uint32_t y, unsigned char *rgb)> &pixel);

}  // namespace testfiles
