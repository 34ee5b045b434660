// Internal to the engine: the headers stage. Every reader first reads and
// checks its file's headers into a KHeaders, a small description of where
// everything in the file is and how it is coded; no pixel memory exists
// before it. A load then checks its size limits against the description,
// allocates its planes and only then reads pixels.
//
// The description is also what a caller needs to change a file in place: the
// offsets and sizes here are those of the bytes in the file, as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "KRgb.h"

enum class KFormat : uint8_t {
    bmp,
    ppm,  // binary, signature P6
    pgm,  // binary, signature P5
    png,  // always rewritten as PNG; depth is its bits per pixel
    gif,  // always rewritten as GIF; width and height are its first frame's, depth 8
};

// How a BMP file's pixel data is coded.
enum class KCoding : uint8_t {
    rows,  // stored rows of `stride` bytes each
    rle8,  // run-length coded, 8 bits per index (compression 1)
    rle4,  // run-length coded, 4 bits per index (compression 2)
};

struct KHeaders {
    KFormat format = KFormat::bmp;
    uint64_t fileLength = 0;  // bytes in the file when its headers were read

    // The picture.
    int32_t width = 0;      // pixels per row, at least 1
    int32_t height = 0;     // rows, at least 1, whatever the row order
    int32_t depth = 0;      // bits per stored pixel: biBitCount; 24 for P6, 8 for P5
    bool bottomUp = false;  // row order: the first stored row is the bottom row (BMP with biHeight > 0)

    // BMP only; zero for PNM.
    uint32_t headerSize = 0;   // info header size as stored (biSize), e.g. 12, 40, 124
    uint32_t compression = 0;  // biCompression as stored; 0 where the header has no such field (12, 16 bytes)
    KCoding coding = KCoding::rows;

    // BMP colour table (1, 4 and 8 bits only; all zero at other depths, where
    // a table the file may carry is never read). It starts right after the
    // info header, at 14 + headerSize, and ends at or before pixelOffset.
    uint64_t paletteOffset = 0;
    uint32_t paletteEntrySize =
        0;  // 4 (blue, green, red, reserved); 3 (blue, green, red) after a 12-byte header
    // Entries the table holds: biClrUsed, or 2^depth when that is 0 (after a
    // 12-byte header the entries that fit before the pixels, at most
    // 2^depth). May exceed 2^depth; indexes reach only the first 2^depth.
    uint32_t paletteCount = 0;

    // BMP colour masks (16 and 32 bits only), exactly as stored in the file,
    // before any narrowing to 8 bits; the default masks when the file gives
    // none. masksOffset is where the red mask is stored (green, blue and then
    // alpha follow, 4 bytes each), 0 when the defaults apply.
    ColorMasks masks;
    uint32_t alphaMask =
        0;  // stored only with BI_ALPHABITFIELDS or in headers of 56 bytes and up; never used
    uint64_t masksOffset = 0;
    uint64_t masksEnd = 0;  // just past the stored masks (the alpha mask too, where stored); 0 without

    // A colour profile the file holds or names (a 124-byte header whose colour
    // space is embedded or linked): where its bytes lie from the start of the
    // file; size 0 when there is none.
    uint64_t profileOffset = 0;
    uint64_t profileSize = 0;

    // Pixel data: bfOffBits for BMP; for PNM the length of the text header,
    // the data starting right after the line feed of the maximum-value line.
    uint64_t pixelOffset = 0;
    // Bytes of one stored row, padding included (3 x width for P6, width for
    // P5); 0 for run-length coded data, whose rows have no fixed length.
    uint64_t stride = 0;

    // PNM only: the maximum sample value, 1 to 255; 0 for BMP.
    int maxval = 0;
};

namespace kheaders {

// Each reads the headers of the open file from offset 0 into `headers` and
// checks them as a load would before it allocates anything: 1 when they
// describe a picture this engine reads and whose pixel data the file holds;
// 0 with the reason recorded otherwise.

// The format the first n bytes of a file choose, in this order: "BM", "P6",
// "P5", "GIF", then PNG's signature (a damaged one too, so that it is refused as
// PNG); false for none. kSniffBytes are enough to tell.
constexpr size_t kSniffBytes = 8;
bool Sniff(const unsigned char *bytes, size_t n, KFormat &format);
// Reads the headers of the format Sniff chooses.
int Read(FILE *file, KHeaders &headers);
int ReadBmp(FILE *file, KHeaders &headers);
// channels 3 reads it as P6, 1 as P5, whatever its signature says.
int ReadPnm(FILE *file, int channels, KHeaders &headers);
// The signature and IHDR; the rest of the file is checked as it is read.
int ReadPng(FILE *file, KHeaders &headers);
// The signature, the screen and the first frame's descriptor; every frame
// is checked as it is read.
int ReadGif(FILE *file, KHeaders &headers);

}  // namespace kheaders
