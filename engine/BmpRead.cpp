#include <climits>
#include <initializer_list>

#include "BmpRows.h"
#include "KFile.h"
#include "KRgb.h"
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

// The file header and the info header's size, which says what kind of
// header follows: enough to refuse a header of another kind, however short
// the file is.
bool ReadHeaderStart(FILE *file, BmpFileHeader &fh, BmpInfoHeader &ih) {
    return kfile::ReadU16LE(file, fh.bfType) && kfile::ReadU32LE(file, fh.bfSize) &&
           kfile::ReadU16LE(file, fh.bfReserved1) && kfile::ReadU16LE(file, fh.bfReserved2) &&
           kfile::ReadU32LE(file, fh.bfOffBits) && kfile::ReadU32LE(file, ih.biSize);
}

// The rest of the 40-byte info header.
bool ReadInfoHeader(FILE *file, BmpInfoHeader &ih) {
    ih.biWidth = ReadInt32LE(file);
    ih.biHeight = ReadInt32LE(file);
    const bool ok = kfile::ReadU16LE(file, ih.biPlanes) && kfile::ReadU16LE(file, ih.biBitCount) &&
                    kfile::ReadU32LE(file, ih.biCompression) && kfile::ReadU32LE(file, ih.biSizeImage);
    if (!ok) return false;
    ih.biXPelsPerMeter = ReadInt32LE(file);
    ih.biYPelsPerMeter = ReadInt32LE(file);
    return kfile::ReadU32LE(file, ih.biClrUsed) && kfile::ReadU32LE(file, ih.biClrImportant) &&
           !std::ferror(file) && !std::feof(file);
}

bool IsPaletted(uint16_t bitCount) {
    return bitCount == 1 || bitCount == 4 || bitCount == 8;
}

// The declared palette must lie inside the file; only the first 256 entries
// can be indexed, so only those are read.
int ReadPalette(FILE *file, uint64_t fileLength, const BmpInfoHeader &ih, BmpPalette &palette) {
    palette.count = ih.biClrUsed != 0 ? ih.biClrUsed : (1u << ih.biBitCount);
    if (kTablesOffset + 4ull * palette.count > fileLength) return kfile::Fail(kfTruncated);
    const uint32_t kept = palette.count < 256 ? palette.count : 256;
    if (!kfile::SeekTo(file, kTablesOffset) || !kfile::ReadBytes(file, palette.entries, 4ull * kept))
        return kfile::Fail(kfTruncated);
    return 1;
}

int SettleMasks(FILE *file, uint64_t fileLength, const BmpFileHeader &fh, const BmpInfoHeader &ih,
                ColorMasks &masks) {
    if (ih.biCompression == 0) {
        if (ih.biBitCount == 16)
            masks = {0x7C00, 0x03E0, 0x001F};
        else
            masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
        return 1;
    }
    // Some writers set the compression but store no table, starting the
    // pixels right after the header: what would be read as masks are pixel
    // bytes, and masks of zero would turn the whole picture black.
    if (fh.bfOffBits < kTablesOffset + 12) return kfile::Fail(kfMasks);
    if (kTablesOffset + 12 > fileLength || !kfile::SeekTo(file, kTablesOffset) ||
        !kfile::ReadU32LE(file, masks.red) || !kfile::ReadU32LE(file, masks.green) ||
        !kfile::ReadU32LE(file, masks.blue))
        return kfile::Fail(kfTruncated);
    if ((masks.red | masks.green | masks.blue) == 0) return kfile::Fail(kfMasks);
    for (uint32_t *m : {&masks.red, &masks.green, &masks.blue}) {
        if (!IsContiguousMask(*m)) return kfile::Fail(kfMasks);
        // Keep the top 8 bits of a wider mask.
        while (CountBits(*m) > 8) *m &= *m - 1;
    }
    return 1;
}

}  // namespace

int KRgb::LoadBmp(FILE *file) {
    BmpFileHeader fh;
    BmpInfoHeader ih;
    const uint64_t fileLength = kfile::Length(file);
    if (!kfile::SeekTo(file, 0) || !ReadHeaderStart(file, fh, ih)) return kfile::Fail(kfTruncated);
    if (fh.bfType != 0x4D42) return kfile::Fail(kfNotImage);
    // Judged before the rest is demanded: a short file with a smaller header
    // is of a kind not read, not cut short.
    if (ih.biSize != kInfoHeaderSize) return kfile::Fail(kfBmpHeader);
    if (!ReadInfoHeader(file, ih)) return kfile::Fail(kfTruncated);

    switch (ih.biBitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return kfile::Fail(kfBitDepth);
    }
    // Height 0 has no rows to divide the image among; INT32_MIN has no
    // positive counterpart.
    if (ih.biWidth <= 0 || ih.biHeight == 0 || ih.biHeight == INT32_MIN) return kfile::Fail(kfDimensions);

    const uint64_t rows =
        static_cast<uint64_t>(ih.biHeight > 0 ? ih.biHeight : -static_cast<int64_t>(ih.biHeight));
    const uint64_t stride = kfile::RowStride(ih.biBitCount, ih.biWidth);  // at most 2^33
    const uint64_t imageBytes = stride * rows;                            // at most 2^64 - 2^33: no wrap
    if (imageBytes > UINT32_MAX) return kfile::Fail(kfDimensions);

    BmpPalette palette;
    ColorMasks masks;
    // Run-length coding is refused before anything is read or allocated for it.
    if (ih.biBitCount == 4 && ih.biCompression != 0) return DecodeRle4(fh, ih, palette, file);
    if (ih.biBitCount == 8 && ih.biCompression != 0) return DecodeRle8(fh, ih, palette, file);
    if (IsPaletted(ih.biBitCount)) {
        if (!ReadPalette(file, fileLength, ih, palette)) return 0;
    } else if (ih.biBitCount != 24) {
        if (!SettleMasks(file, fileLength, fh, ih, masks)) return 0;
    }

    // A header that promises more pixels than the file holds costs nothing.
    if (static_cast<uint64_t>(fh.bfOffBits) + imageBytes > fileLength) return kfile::Fail(kfTruncated);
    ih.biSizeImage = static_cast<uint32_t>(imageBytes);

    width = ih.biWidth;
    height = static_cast<int32_t>(rows);
    if (!AllocPlanes()) return kfile::Fail(kfNoMemory);
    depth = ih.biBitCount;

    switch (ih.biBitCount) {
        case 1:
            return DecodeRows1(fh, ih, palette, file);
        case 4:
            return DecodeRows4(fh, ih, palette, file);
        case 8:
            return DecodeRows8(fh, ih, palette, file);
        case 16:
            return DecodeRows16(fh, ih, masks, file);
        case 24:
            return DecodeRows24(fh, ih, file);
        default:
            return DecodeRows32(fh, ih, masks, file);
    }
}

int KRgb::DecodeRows24(const BmpFileHeader &fh, const BmpInfoHeader &ih, FILE *file) {
    return kbmp::ForEachStoredRow(*this, fh, ih, file, [this](const unsigned char *row, int32_t y) {
        kpix::UnpackBgr(row, red[y], green[y], blue[y], width);
    });
}
