// Internal to the engine: the row layout of a BMP file, the facts of each
// bit depth, and the row procedure shared by every reader of stored rows.
#pragma once

#include <atomic>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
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

// What follows the info header at a depth.
enum class Tables { none, palette, masks };

// Everything needed to decode one depth's pixels.
struct Job {
    FILE *file;
    const KHeaders &headers;
    const kdecode::RowTarget &target;
    const std::atomic<bool> *cancel;
    const BmpPalette *palette;  // 1, 4 and 8 bits
};
using RowDecoder = int (*)(const Job &job);

// Everything the format says about one bit depth.
struct DepthFormat {
    uint16_t bitCount;
    Tables tables;
    ColorMasks defaultMasks;  // masks when the file gives none
    RowDecoder decode;        // stored rows
};

// The depth's entry; nullptr for a bit count this engine does not read.
const DepthFormat *FormatOf(uint16_t bitCount);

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

// Reads `rows` stored rows of `stride` bytes from `offset`, in file order,
// and hands each to convert(row, out) with the target's channel rows for the
// picture row it belongs to. Rows are read a batch at a time, about 1 MiB, so
// a large picture costs few system calls; cancel is looked at before each
// batch. A short read means the file does not hold what the headers promise
// (the headers stage checks that up front, so there it means the file
// changed under us).
template <class Convert>
int ForEachStoredRow(FILE *file, uint64_t offset, size_t stride, int32_t rows, bool bottomUp,
                     const kdecode::RowTarget &target, const std::atomic<bool> *cancel, Convert &&convert) {
    if (stride == 0 || rows <= 0) return kfile::Fail(kfDimensions);
    const size_t batchRows = stride >= (1u << 20) ? 1 : (1u << 20) / stride;
    if (!kfile::SeekTo(file, offset)) return kfile::Fail(kfTruncated);
    const size_t rowsHeld = batchRows < static_cast<size_t>(rows) ? batchRows : rows;
    auto *batch = static_cast<unsigned char *>(std::malloc(stride * rowsHeld));
    if (!batch) return kfile::Fail(kfNoMemory);
    for (int32_t stored = 0; stored < rows;) {
        if (kdecode::Cancelled(cancel)) {
            std::free(batch);
            return kfile::Fail(kfCancelled);
        }
        const size_t left = static_cast<size_t>(rows - stored);
        const size_t count = left < rowsHeld ? left : rowsHeld;
        if (!kfile::ReadBytes(file, batch, stride * count)) {
            std::free(batch);
            return kfile::FailRead(file);
        }
        for (size_t i = 0; i < count; ++i, ++stored) {
            const int32_t y = bottomUp ? rows - 1 - stored : stored;
            convert(static_cast<const unsigned char *>(batch + i * stride), target.row(target.self, y));
            if (target.done) target.done(target.self, y);
        }
    }
    std::free(batch);
    return 1;
}

}  // namespace kbmp
