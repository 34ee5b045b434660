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

// One frame of an animation after its default image: its region and rows.
struct ApngFrame {
    uint32_t width = 1, height = 1, x = 0, y = 0;
    std::vector<Bytes> rows;   // raw rows, as PngBuilder's
    size_t piece = 0;          // data bytes per fdAT chunk; 0 for one chunk
    std::vector<Bytes> after;  // whole chunks after its data
};

// An animated PNG. `image` gives IHDR, the chunks before and after the data
// and the default image's rows, compressed as PngBuilder does; the default
// image is the first frame unless `defaultApart`. acTL announces the frames
// built and the sequence numbers run 0, 1, 2, ...
struct ApngBuilder {
    PngBuilder image;
    bool defaultApart = false;
    std::vector<ApngFrame> frames;
    Bytes Build() const;
};

// A plain PNG for each picture an animated PNG holds, the default image first,
// then each frame that has fdAT data: IHDR with the frame's size, the file's
// PLTE and tRNS, and the frame's data (without its sequence numbers) as one
// IDAT. Made from the chunks alone, so that any decoder of plain PNGs reads
// the frames; x and y are the frame's offsets.
struct ApngPicture {
    uint32_t x = 0, y = 0;
    Bytes png;
};
std::vector<ApngPicture> ApngPictures(const Bytes &apng);

// A chunk's data bytes, and the 32-bit big-endian number at p.
Bytes ChunkData(const Bytes &file, const ChunkSpan &chunk);
uint32_t GetBE(const uint8_t *p);

// Streams a PNG of width x height 8-bit RGB pixels to path, plain or
// interlaced, from pixel(x, y, rgb); memory stays at a row.
void WriteBigPng(const std::string &path, uint32_t width, uint32_t height, bool interlaced,
                 const std::function<void(uint32_t x, uint32_t y, unsigned char *rgb)> &pixel);

}  // namespace testfiles
