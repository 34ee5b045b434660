// Row decoders for palette (1, 4, 8 bits) and bit-field (16, 32 bits) BMP
// files, and the bit helpers the colour masks are settled with.
//
// Each decoder turns its palette or masks into small tables first, so the
// per-pixel loops are plain indexed loads and shifts by loop-invariant
// amounts, free of calls and branches.
#include <bit>
#include <cstdint>
#include <cstring>

#include "BmpRows.h"
#include "KFile.h"
#include "KRgb.h"
#include "Pixels.h"

int CountBits(uint32_t mask) {
    return std::popcount(mask);
}

int LowestBit(uint32_t mask) {
    return mask ? std::countr_zero(mask) : 255;
}

int HighestBit(uint32_t mask) {
    return mask ? 31 - std::countl_zero(mask) : 255;
}

bool IsContiguousMask(uint32_t mask) {
    if (mask == 0) return true;
    const uint32_t run = mask >> LowestBit(mask);
    return (run & (run + 1)) == 0;  // run is all ones from bit 0 up
}

uint32_t NarrowMask(uint32_t mask) {
    while (CountBits(mask) > 8) mask &= mask - 1;
    return mask;
}

namespace {

// The palette as three channel tables. Indexes the file does not declare
// stay black.
struct PaletteTables {
    unsigned char red[256] = {}, green[256] = {}, blue[256] = {};
    explicit PaletteTables(const BmpPalette &pal) {
        const uint32_t kept = pal.count < 256 ? pal.count : 256;
        for (uint32_t i = 0; i < kept; ++i) {
            red[i] = pal.entries[i].red;
            green[i] = pal.entries[i].green;
            blue[i] = pal.entries[i].blue;
        }
    }
};

// One channel of a bit field: value = ((p & mask) >> right) << left, in 8 bits.
// The mask is narrowed here too, so the public decoders are safe with masks
// that were never settled; a zero mask gives 0.
struct Channel {
    uint32_t mask = 0;
    uint32_t right = 0;
    uint32_t left = 0;
    explicit Channel(uint32_t m) : mask(NarrowMask(m)) {
        if (mask == 0) return;
        right = static_cast<uint32_t>(LowestBit(mask));
        left = static_cast<uint32_t>(8 - CountBits(mask));
    }
    unsigned char operator()(uint32_t p) const {
        return static_cast<unsigned char>(((p & mask) >> right) << left);
    }
};

}  // namespace

int KRgb::DecodeRows1(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file) {
    const PaletteTables t(pal);
    const size_t w = static_cast<size_t>(width);
    return kbmp::ForEachStoredRow(*this, fh, ih, 1, file, [&](const unsigned char *row, int32_t y) {
        unsigned char *r = red[y], *g = green[y], *b = blue[y];
        for (size_t x = 0; x < w; ++x) {
            const unsigned i = (row[x >> 3] >> (7 - (x & 7))) & 1u;
            r[x] = t.red[i];
            g[x] = t.green[i];
            b[x] = t.blue[i];
        }
    });
}

int KRgb::DecodeRows4(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file) {
    const PaletteTables t(pal);
    const size_t w = static_cast<size_t>(width);
    return kbmp::ForEachStoredRow(*this, fh, ih, 4, file, [&](const unsigned char *row, int32_t y) {
        unsigned char *r = red[y], *g = green[y], *b = blue[y];
        for (size_t x = 0; x < w; ++x) {
            const unsigned i = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
            r[x] = t.red[i];
            g[x] = t.green[i];
            b[x] = t.blue[i];
        }
    });
}

int KRgb::DecodeRows8(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file) {
    // One packed look-up a pixel, which vectorises as a gather.
    const PaletteTables t(pal);
    uint32_t packed[256];
    for (unsigned i = 0; i < 256; ++i) packed[i] = t.red[i] | (t.green[i] << 8) | (t.blue[i] << 16);
    return kbmp::ForEachStoredRow(*this, fh, ih, 8, file, [&](const unsigned char *row, int32_t y) {
        kpix::UnpackIndexed(row, packed, red[y], green[y], blue[y], width);
    });
}

// Run-length coded files are recognised and refused; nothing is read.
int KRgb::DecodeRle4(const BmpFileHeader &, const BmpInfoHeader &, const BmpPalette &, FILE *) {
    return kfile::Fail(kfRle);
}

int KRgb::DecodeRle8(const BmpFileHeader &, const BmpInfoHeader &, const BmpPalette &, FILE *) {
    return kfile::Fail(kfRle);
}

namespace {

// Mask decoding is the same arithmetic at 16 and 32 bits: every pixel is
// loaded as one little-endian word and each channel is a mask and two shifts
// by amounts fixed for the whole picture, which the compiler turns into
// vector code.
template <class Word>
int DecodeMasked(KRgb &image, const BmpFileHeader &fh, const BmpInfoHeader &ih, const ColorMasks &masks,
                 FILE *file) {
    constexpr int kBits = 8 * sizeof(Word);
    const Channel cr(masks.red), cg(masks.green), cb(masks.blue);
    const size_t w = static_cast<size_t>(image.width);
    return kbmp::ForEachStoredRow(image, fh, ih, kBits, file, [&](const unsigned char *row, int32_t y) {
        const unsigned char *__restrict in = row;
        unsigned char *__restrict r = image.red[y];
        unsigned char *__restrict g = image.green[y];
        unsigned char *__restrict b = image.blue[y];
        for (size_t x = 0; x < w; ++x) {
            const uint32_t p = kbmp::LoadLE<Word>(in + sizeof(Word) * x);
            r[x] = cr(p);
            g[x] = cg(p);
            b[x] = cb(p);
        }
    });
}

}  // namespace

int KRgb::DecodeRows16(const BmpFileHeader &fh, const BmpInfoHeader &ih, const ColorMasks &masks,
                       FILE *file) {
    return DecodeMasked<uint16_t>(*this, fh, ih, masks, file);
}

int KRgb::DecodeRows32(const BmpFileHeader &fh, const BmpInfoHeader &ih, const ColorMasks &masks,
                       FILE *file) {
    return DecodeMasked<uint32_t>(*this, fh, ih, masks, file);
}
