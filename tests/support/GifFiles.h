// GIF bytes built by hand for the tests: an LZW encoder of their own and a
// builder of blocks that records where each colour table lies, so a test
// can say exactly which bytes a swap may change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestFiles.h"

namespace testfiles {

struct LzwOptions {
    bool clearFirst = true;
    bool endCode = true;
    // A full table is kept and coded on with 12-bit codes, rather than
    // cleared as most encoders do.
    bool deferredClear = false;
    size_t subBlock = 255;  // bytes of data a sub-block
};

// indexes LZW-coded as a frame's image data: the code size byte, the
// sub-blocks and their terminator.
Bytes GifLzw(const std::vector<uint8_t> &indexes, int minimum, const LzwOptions &options = {});
// Codes of the given widths packed as image data, for data no encoder writes.
Bytes GifCodes(int minimum, const std::vector<std::pair<uint32_t, int>> &codesAndWidths);

struct GifFrame {
    uint16_t left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    std::vector<uint32_t> local;   // 0xRRGGBB each, a power of two of them; empty: none
    int transparent = -1;          // a graphic control extension before the frame when >= 0
    std::vector<uint8_t> indexes;  // in picture order, row by row
    int minimum = 0;               // LZW code size; 0: enough for the table, at least 2
    LzwOptions lzw;
    Bytes data;    // image data as it is, instead of coding indexes
    Bytes before;  // blocks written before the frame (extensions)
};

struct GifBuilder {
    std::string signature = "GIF89a";
    uint16_t width = 1, height = 1;
    std::vector<uint32_t> global;  // a power of two of entries; empty: no global table
    std::vector<GifFrame> frames;
    Bytes after;  // after the last frame, before the trailer
    bool trailer = true;
    Bytes trailing;  // after the trailer

    Bytes Build() const;
    // Filled by Build: where each colour table's bytes lie, global first,
    // and the offset just past each top-level block.
    mutable std::vector<std::pair<size_t, size_t>> tables;  // offset, bytes
    mutable std::vector<size_t> blockEnds;
    mutable size_t firstFrameEnd = 0;
};

// Extensions, each with its introducer, label, sub-blocks and terminator.
Bytes GifExtension(uint8_t label, const std::vector<Bytes> &subBlocks);
Bytes GifComment(const std::string &text);
Bytes GifLoop(uint16_t count);  // the NETSCAPE2.0 application extension
Bytes GifPlainText();

}  // namespace testfiles
