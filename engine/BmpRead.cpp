// The BMP headers stage: the file header, the info header and the tables
// after it, read and checked into a KHeaders before anything is allocated.
#include <climits>
#include <initializer_list>

#include "BmpRows.h"
#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSize.h"
#include "Png.h"

int32_t ReadInt32LE(FILE *file) {
    uint32_t u = 0;
    // A short read leaves the stream at EOF; the headers stage reads the
    // header as a block, so this only matters to other callers.
    if (!kfile::ReadU32LE(file, u)) return 0;
    return static_cast<int32_t>(u);
}

namespace {

constexpr uint64_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint64_t kMasksOffset = kFileHeaderSize + kInfoHeaderSize;  // where the red mask is stored
constexpr uint64_t kMaskTableSize = 12;

uint16_t U16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The file header and the info header's fields, as stored. The info header's
// size comes first: a header of another size (such as the 12-byte one of old
// files) is unsupported even when the file is too short to hold the 40-byte
// one.
int ReadRawHeaders(FILE *file, BmpFileHeader &fh, BmpInfoHeader &ih) {
    unsigned char head[kFileHeaderSize + kInfoHeaderSize];
    if (!kfile::SeekTo(file, 0) || !kfile::ReadBytes(file, head, 18)) return kfile::Fail(kfTruncated);
    fh.bfType = U16(head);
    fh.bfSize = U32(head + 2);
    fh.bfReserved1 = U16(head + 6);
    fh.bfReserved2 = U16(head + 8);
    fh.bfOffBits = U32(head + 10);
    ih.biSize = U32(head + 14);
    if (fh.bfType != 0x4D42) return kfile::Fail(kfNotImage);
    if (ih.biSize != kInfoHeaderSize)
        return kfile::Fail(kfBmpHeader, "unsupported BMP header (%u bytes)",
                           "%u バイトの BMP ヘッダーには対応していません", static_cast<unsigned>(ih.biSize));
    if (!kfile::ReadBytes(file, head + 18, sizeof head - 18)) return kfile::Fail(kfTruncated);
    const unsigned char *info = head + kFileHeaderSize;
    ih.biWidth = static_cast<int32_t>(U32(info + 4));
    ih.biHeight = static_cast<int32_t>(U32(info + 8));
    ih.biPlanes = U16(info + 12);
    ih.biBitCount = U16(info + 14);
    ih.biCompression = U32(info + 16);
    ih.biSizeImage = U32(info + 20);
    ih.biXPelsPerMeter = static_cast<int32_t>(U32(info + 24));
    ih.biYPelsPerMeter = static_cast<int32_t>(U32(info + 28));
    ih.biClrUsed = U32(info + 32);
    ih.biClrImportant = U32(info + 36);
    return 1;
}

// The colour table starts right after the info header; the entries it
// declares must lie inside the file.
int DescribePalette(const BmpInfoHeader &ih, KHeaders &h) {
    h.paletteOffset = kFileHeaderSize + ih.biSize;
    h.paletteEntrySize = 4;
    h.paletteCount = ih.biClrUsed != 0 ? ih.biClrUsed : (1u << ih.biBitCount);
    if (!ksize::Within(h.paletteOffset, uint64_t{h.paletteEntrySize} * h.paletteCount, h.fileLength))
        return kfile::Fail(kfTruncated);
    return 1;
}

int ReadMasks(FILE *file, const BmpFileHeader &fh, const BmpInfoHeader &ih, const kbmp::DepthFormat &format,
              KHeaders &h) {
    if (ih.biCompression == 0) {
        h.masks = format.defaultMasks;
        return 1;
    }
    ColorMasks &m = h.masks;
    if (!ksize::Within(kMasksOffset, kMaskTableSize, h.fileLength) || !kfile::SeekTo(file, kMasksOffset) ||
        !kfile::ReadU32LE(file, m.red) || !kfile::ReadU32LE(file, m.green) || !kfile::ReadU32LE(file, m.blue))
        return kfile::Fail(kfTruncated);
    h.masksOffset = kMasksOffset;
    // Pixels that start inside the mask table mean the file has no table:
    // its first pixel bytes would be taken as masks, and all-zero masks
    // would turn the whole picture black.
    if (fh.bfOffBits < kMasksOffset + kMaskTableSize || (m.red | m.green | m.blue) == 0)
        return kfile::Fail(kfMasks);
    for (uint32_t mask : {m.red, m.green, m.blue})
        if (!IsContiguousMask(mask))
            return kfile::Fail(kfMasks, "colour mask 0x%08X not contiguous",
                               "色マスク 0x%08X が連続していません", mask);
    return 1;
}

}  // namespace

namespace kheaders {

int ReadBmp(FILE *file, KHeaders &h) {
    h = KHeaders{};
    h.format = KFormat::bmp;
    h.fileLength = kfile::Length(file);
    BmpFileHeader fh;
    BmpInfoHeader ih;
    if (!ReadRawHeaders(file, fh, ih)) return 0;
    h.headerSize = ih.biSize;
    h.compression = ih.biCompression;

    const kbmp::DepthFormat *format = kbmp::FormatOf(ih.biBitCount);
    if (!format)
        return kfile::Fail(kfBitDepth, "unsupported bit depth %u", "%u ビットには対応していません",
                           static_cast<unsigned>(ih.biBitCount));
    h.depth = ih.biBitCount;
    kbmp::RowLayout layout;
    if (!kbmp::LayoutOf(fh, ih, format->bitCount, layout))
        return kfile::FailDimensions(ih.biWidth, ih.biHeight);
    h.width = ih.biWidth;
    h.height = layout.rows;
    h.bottomUp = layout.bottomUp;
    h.pixelOffset = layout.offset;
    h.stride = layout.stride;
    uint32_t imageBytes = 0, fileBytes = 0;
    if (!ksize::BmpSizes(format->bitCount, ih.biWidth, layout.rows, 0, imageBytes, fileBytes))
        return kfile::FailTooLarge(ih.biWidth, layout.rows);

    // Run-length coding is refused before anything is read for it. At 1 bit
    // the compression field is not looked at; at 16 and 32 any value means
    // masks in the file; at 24 bits it is not looked at either.
    if (format->tables == kbmp::Tables::palette && ih.biBitCount != 1 && ih.biCompression != 0)
        return kfile::Fail(kfRle);
    if (format->tables == kbmp::Tables::palette && !DescribePalette(ih, h)) return 0;
    if (format->tables == kbmp::Tables::masks && !ReadMasks(file, fh, ih, *format, h)) return 0;

    // A header that promises more pixels than the file holds costs nothing.
    if (!ksize::Within(h.pixelOffset, imageBytes, h.fileLength)) return kfile::Fail(kfTruncated);
    return 1;
}

int Read(FILE *file, KHeaders &headers) {
    unsigned char magic[kpng::kSignatureBytes] = {};
    if (!kfile::SeekTo(file, 0)) return kfile::Fail(kfNotImage);
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    if (got < 2) return kfile::Fail(kfNotImage);
    if (magic[0] == 'B' && magic[1] == 'M') return ReadBmp(file, headers);
    if (magic[0] == 'P' && magic[1] == '6') return ReadPnm(file, 3, headers);
    if (magic[0] == 'P' && magic[1] == '5') return ReadPnm(file, 1, headers);
    if (kpng::LooksLikePng(magic, got)) return ReadPng(file, headers);
    return kfile::Fail(kfNotImage);
}

}  // namespace kheaders

int KRgb::LoadBmp(FILE *file) {
    KHeaders headers;
    if (!kheaders::ReadBmp(file, headers) || !kdecode::CheckLimits(headers, kdecode::Limits::load)) return 0;
    return kdecode::LoadPixels(*this, file, headers, nullptr);
}
