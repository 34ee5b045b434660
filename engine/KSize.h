// Internal to the engine: the one home of the size arithmetic every reader
// and the writer do on values taken from files. Each check is a named helper
// whose contract is its comment, and none of them can itself overflow.
#pragma once

#include <cstdint>

namespace ksize {

// product = a * b; false (product unspecified) when it does not fit 64 bits.
inline bool Mul(uint64_t a, uint64_t b, uint64_t &product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// sum = a + b; false (sum unspecified) when it does not fit 64 bits.
inline bool Add(uint64_t a, uint64_t b, uint64_t &sum) {
    return !__builtin_add_overflow(a, b, &sum);
}

// Bytes one stored BMP row takes at bitCount bits per pixel: the smallest
// multiple of 4, at least 4, that holds the row's bits. Any width below 2^32
// and any bit count below 2^16 fit without overflow.
inline uint64_t RowStride(uint64_t bitCount, int64_t width) {
    const uint64_t bits = bitCount * static_cast<uint64_t>(width > 0 ? width : 0);
    const uint64_t stride = (bits + 31) / 32 * 4;
    return stride < 4 ? 4 : stride;
}

// The sizes a BMP header records for `rows` rows of `width` pixels at
// bitCount bits after offBits bytes of headers and tables: the pixel bytes
// (biSizeImage) and the whole file (bfSize). Both fields are 32 bits, so a
// picture whose file would reach 4 GiB has no valid header: false.
inline bool BmpSizes(uint64_t bitCount, int64_t width, int64_t rows, uint32_t offBits, uint32_t &imageBytes,
                     uint32_t &fileBytes) {
    uint64_t image = 0, file = 0;
    if (width <= 0 || rows <= 0 || bitCount == 0 || bitCount > 64) return false;
    if (!Mul(RowStride(bitCount, width), static_cast<uint64_t>(rows), image)) return false;
    if (!Add(image, offBits, file) || file > UINT32_MAX) return false;
    imageBytes = static_cast<uint32_t>(image);
    fileBytes = static_cast<uint32_t>(file);
    return true;
}

// True when `bytes` bytes starting at `offset` lie inside a file of `length`
// bytes.
inline bool Within(uint64_t offset, uint64_t bytes, uint64_t length) {
    return offset <= length && bytes <= length - offset;
}

}  // namespace ksize
