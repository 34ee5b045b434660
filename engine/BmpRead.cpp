#include <climits>
#include <initializer_list>

#include "BmpRows.h"
#include "KFile.h"
#include "KRgb.h"
#include "KSize.h"
#include "Pixels.h"

int32_t ReadInt32LE(FILE *file) {
    uint32_t u = 0;
    // A short read leaves the stream at EOF; LoadBmp checks the length up
    // front, so this only matters to other callers.
    if (!kfile::ReadU32LE(file, u)) return 0;
    return static_cast<int32_t>(u);
}

namespace {

constexpr uint64_t kFileHeaderSize = 14;
constexpr uint64_t kInfoHeaderSize = 40;
constexpr uint64_t kTablesOffset = kFileHeaderSize + kInfoHeaderSize;  // palette or masks
constexpr uint64_t kMaskTableSize = 12;

using RowDecoder = int (*)(KRgb &, const BmpFileHeader &, const BmpInfoHeader &, const BmpPalette &,
                           const ColorMasks &, FILE *);

// What follows the info header at a depth.
enum class Tables { none, palette, masks };

// Everything the format says about one bit depth.
struct DepthFormat {
    uint16_t bitCount;
    Tables tables;
    ColorMasks defaultMasks;  // masks when biCompression is 0
    RowDecoder decode;        // biCompression 0 (or any, where compressed is null)
    RowDecoder compressed;    // biCompression non-zero, where that means something else
};

constexpr DepthFormat kDepths[] = {
    {1,
     Tables::palette,
     {},
     [](KRgb &i, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &p, const ColorMasks &,
        FILE *f) { return i.DecodeRows1(fh, ih, p, f); },
     nullptr},
    {4,
     Tables::palette,
     {},
     [](KRgb &i, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &p, const ColorMasks &,
        FILE *f) { return i.DecodeRows4(fh, ih, p, f); },
     [](KRgb &i, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &p, const ColorMasks &,
        FILE *f) { return i.DecodeRle4(fh, ih, p, f); }},
    {8,
     Tables::palette,
     {},
     [](KRgb &i, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &p, const ColorMasks &,
        FILE *f) { return i.DecodeRows8(fh, ih, p, f); },
     [](KRgb &i, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &p, const ColorMasks &,
        FILE *f) { return i.DecodeRle8(fh, ih, p, f); }},
    {16,
     Tables::masks,
     {0x7C00, 0x03E0, 0x001F},
     [](KRgb &i, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &, const ColorMasks &m,
        FILE *f) { return i.DecodeRows16(fh, ih, m, f); },
     nullptr},
    // 24 bits has no tables; its compression field is not looked at.
    {24,
     Tables::none,
     {},
     [](KRgb &i, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &, const ColorMasks &,
        FILE *f) { return i.DecodeRows24(fh, ih, f); },
     nullptr},
    {32,
     Tables::masks,
     {0x00FF0000, 0x0000FF00, 0x000000FF},
     [](KRgb &i, const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &, const ColorMasks &m,
        FILE *f) { return i.DecodeRows32(fh, ih, m, f); },
     nullptr},
};

const DepthFormat *FormatOf(uint16_t bitCount) {
    for (const DepthFormat &format : kDepths)
        if (format.bitCount == bitCount) return &format;
    return nullptr;
}

// The info header's size comes first: a header of another size (such as the
// 12-byte one of old files) is unsupported even when the file is too short
// to hold the 40-byte one.
int ReadHeaders(FILE *file, uint64_t fileLength, BmpFileHeader &fh, BmpInfoHeader &ih) {
    if (!kfile::SeekTo(file, 0) || !kfile::ReadU16LE(file, fh.bfType) || !kfile::ReadU32LE(file, fh.bfSize) ||
        !kfile::ReadU16LE(file, fh.bfReserved1) || !kfile::ReadU16LE(file, fh.bfReserved2) ||
        !kfile::ReadU32LE(file, fh.bfOffBits) || !kfile::ReadU32LE(file, ih.biSize))
        return kfile::Fail(kfTruncated);
    if (fh.bfType != 0x4D42) return kfile::Fail(kfNotImage);
    if (ih.biSize != kInfoHeaderSize)
        return kfile::Fail(kfBmpHeader, "unsupported BMP header (%u bytes)",
                           static_cast<unsigned>(ih.biSize));
    if (fileLength < kTablesOffset) return kfile::Fail(kfTruncated);
    ih.biWidth = ReadInt32LE(file);
    ih.biHeight = ReadInt32LE(file);
    bool ok = kfile::ReadU16LE(file, ih.biPlanes) && kfile::ReadU16LE(file, ih.biBitCount) &&
              kfile::ReadU32LE(file, ih.biCompression) && kfile::ReadU32LE(file, ih.biSizeImage);
    if (!ok) return kfile::Fail(kfTruncated);
    ih.biXPelsPerMeter = ReadInt32LE(file);
    ih.biYPelsPerMeter = ReadInt32LE(file);
    ok = kfile::ReadU32LE(file, ih.biClrUsed) && kfile::ReadU32LE(file, ih.biClrImportant) &&
         !std::ferror(file) && !std::feof(file);
    return ok ? 1 : kfile::Fail(kfTruncated);
}

// The declared palette must lie inside the file; only the first 256 entries
// can be indexed, so only those are read.
int ReadPalette(FILE *file, uint64_t fileLength, const BmpInfoHeader &ih, BmpPalette &palette) {
    palette.count = ih.biClrUsed != 0 ? ih.biClrUsed : (1u << ih.biBitCount);
    if (!ksize::Within(kTablesOffset, 4ull * palette.count, fileLength)) return kfile::Fail(kfTruncated);
    const uint32_t kept = palette.count < 256 ? palette.count : 256;
    if (!kfile::SeekTo(file, kTablesOffset) || !kfile::ReadBytes(file, palette.entries, 4ull * kept))
        return kfile::Fail(kfTruncated);
    return 1;
}

int SettleMasks(FILE *file, uint64_t fileLength, const BmpFileHeader &fh, const BmpInfoHeader &ih,
                const DepthFormat &format, ColorMasks &masks) {
    if (ih.biCompression == 0) {
        masks = format.defaultMasks;
        return 1;
    }
    if (!ksize::Within(kTablesOffset, kMaskTableSize, fileLength) || !kfile::SeekTo(file, kTablesOffset) ||
        !kfile::ReadU32LE(file, masks.red) || !kfile::ReadU32LE(file, masks.green) ||
        !kfile::ReadU32LE(file, masks.blue))
        return kfile::Fail(kfTruncated);
    // Pixels that start inside the mask table mean the file has no table:
    // its first pixel bytes would be taken as masks, and all-zero masks
    // would turn the whole picture black.
    if (fh.bfOffBits < kTablesOffset + kMaskTableSize || (masks.red | masks.green | masks.blue) == 0)
        return kfile::Fail(kfMasks);
    for (uint32_t *m : {&masks.red, &masks.green, &masks.blue}) {
        if (!IsContiguousMask(*m)) return kfile::Fail(kfMasks, "colour mask 0x%08X not contiguous", *m);
        *m = NarrowMask(*m);
    }
    return 1;
}

}  // namespace

int KRgb::LoadBmp(FILE *file) {
    BmpFileHeader fh;
    BmpInfoHeader ih;
    const uint64_t fileLength = kfile::Length(file);
    if (!ReadHeaders(file, fileLength, fh, ih)) return 0;

    const DepthFormat *format = FormatOf(ih.biBitCount);
    if (!format)
        return kfile::Fail(kfBitDepth, "unsupported bit depth %u", static_cast<unsigned>(ih.biBitCount));
    kbmp::RowLayout layout;
    if (!kbmp::LayoutOf(fh, ih, format->bitCount, layout))
        return kfile::Fail(kfDimensions, "dimensions not valid (%d x %d)", ih.biWidth, ih.biHeight);
    uint32_t imageBytes = 0, fileBytes = 0;
    if (!ksize::BmpSizes(format->bitCount, ih.biWidth, layout.rows, 0, imageBytes, fileBytes))
        return kfile::Fail(kfTooLarge, "picture too large for the format (%d x %d)", ih.biWidth, layout.rows);

    BmpPalette palette;
    ColorMasks masks;
    // Run-length coding is refused before anything is read or allocated for it.
    if (format->compressed && ih.biCompression != 0)
        return format->compressed(*this, fh, ih, palette, masks, file);
    if (format->tables == Tables::palette && !ReadPalette(file, fileLength, ih, palette)) return 0;
    if (format->tables == Tables::masks && !SettleMasks(file, fileLength, fh, ih, *format, masks)) return 0;

    // A header that promises more pixels than the file holds costs nothing.
    if (!ksize::Within(layout.offset, imageBytes, fileLength)) return kfile::Fail(kfTruncated);

    width = ih.biWidth;
    height = layout.rows;
    if (!AllocPlanes()) return kfile::Fail(kfNoMemory);
    depth = ih.biBitCount;
    return format->decode(*this, fh, ih, palette, masks, file);
}

int KRgb::DecodeRows24(const BmpFileHeader &fh, const BmpInfoHeader &ih, FILE *file) {
    return kbmp::ForEachStoredRow(*this, fh, ih, 24, file, [this](const unsigned char *row, int32_t y) {
        kpix::UnpackBgr(row, red[y], green[y], blue[y], width);
    });
}
