// Internal to the engine: the row layout of a BMP file and the row procedure
// shared by all BMP row decoders.
#pragma once

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "KFile.h"
#include "KRgb.h"
#include "KSize.h"

namespace kbmp {

// Where the stored rows of a file are and in which order they come.
struct RowLayout {
    uint64_t offset = 0;  // first stored row
    size_t stride = 0;    // bytes per stored row, padding included
    int32_t rows = 0;
    bool bottomUp = false;  // first stored row is the bottom of the picture
};

// The layout the headers give at bitCount bits per pixel, derived from the
// width, height and offset alone (biSizeImage plays no part). False when they
// describe no picture: a width of 0 or less, a height of 0 or INT32_MIN (no
// positive counterpart), or rows that would not fit in memory's sizes.
inline bool LayoutOf(const BmpFileHeader &fh, const BmpInfoHeader &ih, int bitCount, RowLayout &layout) {
    if (ih.biWidth <= 0 || ih.biHeight == 0 || ih.biHeight == INT32_MIN || bitCount <= 0) return false;
    const uint64_t stride = ksize::RowStride(static_cast<uint64_t>(bitCount), ih.biWidth);
    const int32_t rows = ih.biHeight > 0 ? ih.biHeight : -ih.biHeight;
    uint64_t bytes = 0;
    if (!ksize::Mul(stride, static_cast<uint64_t>(rows), bytes) || bytes > SIZE_MAX) return false;
    layout.offset = fh.bfOffBits;
    layout.stride = static_cast<size_t>(stride);
    layout.rows = rows;
    layout.bottomUp = ih.biHeight > 0;
    return true;
}

// A little-endian pixel word from the row bytes.
template <class Word>
inline Word LoadLE(const unsigned char *bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof(Word));
    if constexpr (std::endian::native == std::endian::big) {
        if constexpr (sizeof(Word) == 2) word = __builtin_bswap16(word);
        if constexpr (sizeof(Word) == 4) word = __builtin_bswap32(word);
    }
    return word;
}

// Reads every stored row of a bitCount-bit file in file order and hands it to
// decode(row, y) with y the image row it belongs to. Rows are read a batch at
// a time, about 1 MiB, so a large picture costs few system calls. The image
// must already hold planes of exactly the headers' width and height: any
// other header is refused rather than read past or written past. A short
// read means the file does not hold what the headers promise (LoadBmp checks
// that up front, so there it means the file changed under us).
template <class Decode>
int ForEachStoredRow(const KRgb &image, const BmpFileHeader &fh, const BmpInfoHeader &ih, int bitCount,
                     FILE *file, Decode &&decode) {
    RowLayout layout;
    if (!LayoutOf(fh, ih, bitCount, layout)) return kfile::Fail(kfDimensions);
    if (image.width != ih.biWidth || image.height != layout.rows || !image.red || !image.green || !image.blue)
        return kfile::Fail(kfDimensions);
    const size_t stride = layout.stride;
    const size_t batchRows = stride >= (1u << 20) ? 1 : (1u << 20) / stride;
    if (!kfile::SeekTo(file, layout.offset)) return kfile::Fail(kfTruncated);
    const size_t rowsHeld = batchRows < static_cast<size_t>(layout.rows) ? batchRows : layout.rows;
    auto *batch = static_cast<unsigned char *>(std::malloc(stride * rowsHeld));
    if (!batch) return kfile::Fail(kfNoMemory);
    for (int32_t stored = 0; stored < layout.rows;) {
        const size_t left = static_cast<size_t>(layout.rows - stored);
        const size_t rows = left < rowsHeld ? left : rowsHeld;
        if (!kfile::ReadBytes(file, batch, stride * rows)) {
            std::free(batch);
            return kfile::Fail(kfTruncated);
        }
        for (size_t i = 0; i < rows; ++i, ++stored)
            decode(static_cast<const unsigned char *>(batch + i * stride),
                   layout.bottomUp ? layout.rows - 1 - stored : stored);
    }
    std::free(batch);
    return 1;
}

}  // namespace kbmp
