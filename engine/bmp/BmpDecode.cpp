// The BMP pixels stage: row decoders for every depth, the table of depths
// that chooses among them, and the bit helpers the colour masks are settled
// with.
//
// Each decoder turns its palette or masks into small tables first, so the
// per-pixel loops are plain indexed loads and shifts by loop-invariant
// amounts, free of calls and branches.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "Pixels.h"
#include "bmp/BmpMasks.h"
#include "bmp/BmpRle.h"
#include "bmp/BmpRows.h"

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
    // Entry i as red | green << 8 | blue << 16: one look-up a pixel, which
    // vectorises as a gather.
    void Pack(uint32_t (&packed)[256]) const {
        for (unsigned i = 0; i < 256; ++i) packed[i] = red[i] | (green[i] << 8) | (blue[i] << 16);
    }
};

// The mask is narrowed in the channel too, so the public decoders are safe
// with masks that were never settled.
using Channel = kbmp::MaskChannel;

// The colour table as the file stores it, entries of 3 or 4 bytes. Only the
// first 256 entries can ever be indexed, so only they are read.
int ReadPalette(FILE *file, const KHeaders &h, BmpPalette &palette) {
    palette.count = h.paletteCount;
    const uint32_t kept = h.paletteCount < 256 ? h.paletteCount : 256;
    unsigned char bytes[256 * 4];
    const size_t size = static_cast<size_t>(h.paletteEntrySize) * kept;
    if (h.paletteEntrySize < 3 || h.paletteEntrySize > 4 || !kfile::SeekTo(file, h.paletteOffset))
        return kfile::Fail(kfTruncated);
    if (!kfile::ReadBytes(file, bytes, size)) return kfile::FailRead(file);
    for (uint32_t i = 0; i < kept; ++i) {
        const unsigned char *e = bytes + h.paletteEntrySize * i;
        palette.entries[i] = {e[0], e[1], e[2], h.paletteEntrySize == 4 ? e[3] : uint8_t{0}};
    }
    return 1;
}

// Packed palette indexes, most significant bits first: 8 / Bits pixels a
// byte. Stops after `w` pixels, even inside a byte.
template <int Bits>
void UnpackPacked(const unsigned char *row, const PaletteTables &t, kdecode::RowOut out, size_t w) {
    constexpr size_t kPerByte = 8 / Bits;
    constexpr unsigned kField = (1u << Bits) - 1;
    for (size_t x = 0; x < w; ++x) {
        const unsigned shift = static_cast<unsigned>((kPerByte - 1 - x % kPerByte) * Bits);
        const unsigned i = (row[x / kPerByte] >> shift) & kField;
        out.r[x] = t.red[i];
        out.g[x] = t.green[i];
        out.b[x] = t.blue[i];
    }
}

// The stored rows of one depth. Each depth turns its palette or masks into
// small tables first, so the per-pixel loops are plain indexed loads and
// shifts by loop-invariant amounts, free of calls and branches. Mask decoding
// is the same arithmetic at 16 and 32 bits: every pixel is loaded as one
// little-endian word and each channel is a mask and two shifts by amounts
// fixed for the whole picture, which the compiler turns into vector code.
template <int Bits>
int DecodeRows(const kbmp::Job &job) {
    const KHeaders &h = job.headers;
    const size_t w = static_cast<size_t>(h.width);
    auto eachRow = [&](auto &&convert) {
        return kbmp::ForEachStoredRow(job.file, h.pixelOffset, static_cast<size_t>(h.stride), h.height,
                                      h.bottomUp, job.target, job.cancel, convert);
    };
    if constexpr (Bits == 1 || Bits == 4) {
        const PaletteTables t(*job.palette);
        return eachRow(
            [&](const unsigned char *row, kdecode::RowOut out) { UnpackPacked<Bits>(row, t, out, w); });
    } else if constexpr (Bits == 8) {
        const PaletteTables t(*job.palette);
        uint32_t packed[256];
        t.Pack(packed);
        return eachRow([&](const unsigned char *row, kdecode::RowOut out) {
            kpix::UnpackIndexed(row, packed, out.r, out.g, out.b, h.width);
        });
    } else if constexpr (Bits == 24) {
        return eachRow([&](const unsigned char *row, kdecode::RowOut out) {
            kpix::UnpackBgr(row, out.r, out.g, out.b, h.width);
        });
    } else {
        static_assert(Bits == 16 || Bits == 32);
        using Word = std::conditional_t<Bits == 16, uint16_t, uint32_t>;
        const Channel cr(h.masks.red), cg(h.masks.green), cb(h.masks.blue);
        return eachRow([&](const unsigned char *row, kdecode::RowOut out) {
            const unsigned char *__restrict in = row;
            unsigned char *__restrict r = out.r;
            unsigned char *__restrict g = out.g;
            unsigned char *__restrict b = out.b;
            for (size_t x = 0; x < w; ++x) {
                const uint32_t p = kbmp::LoadLE<Word>(in + sizeof(Word) * x);
                r[x] = cr(p);
                g[x] = cg(p);
                b[x] = cb(p);
            }
        });
    }
}

// Run-length coded rows: a row's indexes are gathered from its runs and go
// through the palette as the 8-bit rows do once the row is complete. A file
// with skipped pixels is refused, since a 24-bit picture cannot leave them
// out, so every row is completed.
int DecodeRunLength(const kbmp::Job &job) {
    struct Sink {
        const kdecode::RowTarget &target;
        uint32_t packed[256];
        int32_t width;
        uint8_t *indexes;
        int32_t y = -1;     // the picture row being gathered
        int32_t given = 0;  // its pixels given so far
        static void Run(void *self, const kbmp::RleRun &run) {
            Sink &s = *static_cast<Sink *>(self);
            if (run.y != s.y) s.y = run.y, s.given = 0;
            uint8_t *at = s.indexes + run.x;
            if (run.indexes)
                std::memcpy(at, run.indexes, static_cast<size_t>(run.n));
            else
                std::memset(at, run.index, static_cast<size_t>(run.n));
            if ((s.given += run.n) < s.width) return;
            const kdecode::RowOut out = s.target.row(s.target.self, s.y);
            kpix::UnpackIndexed(s.indexes, s.packed, out.r, out.g, out.b, s.width);
            if (s.target.done) s.target.done(s.target.self, s.y);
        }
    };
    const size_t width = job.headers.width > 0 ? static_cast<size_t>(job.headers.width) : 0;
    const std::unique_ptr<uint8_t[]> indexes(new (std::nothrow) uint8_t[width]);
    if (!indexes) return kfile::Fail(kfNoMemory);
    Sink sink{job.target, {}, job.headers.width, indexes.get()};
    const PaletteTables t(*job.palette);
    t.Pack(sink.packed);
    kbmp::RleResult result;
    return kbmp::DecodeRle(job.file, job.headers, kbmp::Skipped::refuse, job.cancel, {&sink, Sink::Run},
                           result);
}

constexpr kbmp::DepthFormat kDepths[] = {
    {1, kbmp::Tables::palette, {}, DecodeRows<1>},
    {4, kbmp::Tables::palette, {}, DecodeRows<4>},
    {8, kbmp::Tables::palette, {}, DecodeRows<8>},
    {16, kbmp::Tables::masks, {0x7C00, 0x03E0, 0x001F}, DecodeRows<16>},
    {24, kbmp::Tables::none, {}, DecodeRows<24>},
    {32, kbmp::Tables::masks, {0x00FF0000, 0x0000FF00, 0x000000FF}, DecodeRows<32>},
};

// The public decoders take whatever headers a caller passes: a header the
// image's planes do not fit is refused rather than read past or written past.
template <int Bits>
int DecodeGiven(KRgb &image, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette *palette,
                const ColorMasks *masks, FILE *file) {
    kbmp::RowLayout layout;
    if (!kbmp::LayoutOf(fh, ih, Bits, layout)) return kfile::Fail(kfDimensions);
    if (image.width != ih.biWidth || image.height != layout.rows || !image.red || !image.green || !image.blue)
        return kfile::Fail(kfDimensions);
    KHeaders h;
    h.width = ih.biWidth;
    h.height = layout.rows;
    h.depth = Bits;
    h.bottomUp = layout.bottomUp;
    h.pixelOffset = layout.offset;
    h.stride = layout.stride;
    if (masks) h.masks = *masks;
    const kdecode::RowTarget target = kdecode::PlanesOf(image);
    return DecodeRows<Bits>(kbmp::Job{file, h, target, nullptr, palette});
}

// The same for run-length data, which exists only bottom-up.
int DecodeGivenRle(KRgb &image, const BmpFileHeader &fh, const BmpInfoHeader &ih, KCoding coding,
                   const BmpPalette &palette, FILE *file) {
    const int bits = coding == KCoding::rle4 ? 4 : 8;
    kbmp::RowLayout layout;
    if (!kbmp::LayoutOf(fh, ih, bits, layout)) return kfile::Fail(kfDimensions);
    if (image.width != ih.biWidth || image.height != layout.rows || !image.red || !image.green || !image.blue)
        return kfile::Fail(kfDimensions);
    if (!layout.bottomUp) return kfile::Fail(kfRle);
    KHeaders h;
    h.width = ih.biWidth;
    h.height = layout.rows;
    h.depth = bits;
    h.bottomUp = true;
    h.coding = coding;
    h.pixelOffset = layout.offset;
    const kdecode::RowTarget target = kdecode::PlanesOf(image);
    return DecodeRunLength(kbmp::Job{file, h, target, nullptr, &palette});
}

}  // namespace

namespace kbmp {

const DepthFormat *FormatOf(uint16_t bitCount) {
    for (const DepthFormat &format : kDepths)
        if (format.bitCount == bitCount) return &format;
    return nullptr;
}

}  // namespace kbmp

namespace kdecode::bmp {

int DecodePixels(FILE *file, const KHeaders &headers, const RowTarget &target,
                 const std::atomic<bool> *cancel) {
    const kbmp::DepthFormat *format = kbmp::FormatOf(static_cast<uint16_t>(headers.depth));
    if (!format) return kfile::Fail(kfBitDepth);
    BmpPalette palette;
    if (format->tables == kbmp::Tables::palette && !ReadPalette(file, headers, palette)) return 0;
    const kbmp::Job job{file, headers, target, cancel, &palette};
    return headers.coding == KCoding::rows ? format->decode(job) : DecodeRunLength(job);
}

}  // namespace kdecode::bmp

int KRgb::DecodeRows1(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file) {
    return DecodeGiven<1>(*this, fh, ih, &pal, nullptr, file);
}

int KRgb::DecodeRows4(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file) {
    return DecodeGiven<4>(*this, fh, ih, &pal, nullptr, file);
}

int KRgb::DecodeRows8(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file) {
    return DecodeGiven<8>(*this, fh, ih, &pal, nullptr, file);
}

int KRgb::DecodeRows16(const BmpFileHeader &fh, const BmpInfoHeader &ih, const ColorMasks &masks,
                       FILE *file) {
    return DecodeGiven<16>(*this, fh, ih, nullptr, &masks, file);
}

int KRgb::DecodeRows24(const BmpFileHeader &fh, const BmpInfoHeader &ih, FILE *file) {
    return DecodeGiven<24>(*this, fh, ih, nullptr, nullptr, file);
}

int KRgb::DecodeRows32(const BmpFileHeader &fh, const BmpInfoHeader &ih, const ColorMasks &masks,
                       FILE *file) {
    return DecodeGiven<32>(*this, fh, ih, nullptr, &masks, file);
}

int KRgb::DecodeRle4(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file) {
    return DecodeGivenRle(*this, fh, ih, KCoding::rle4, pal, file);
}

int KRgb::DecodeRle8(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file) {
    return DecodeGivenRle(*this, fh, ih, KCoding::rle8, pal, file);
}
