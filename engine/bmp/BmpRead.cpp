// The BMP headers stage: the file header, the info header and the tables
// after it, read and checked into a KHeaders before anything is allocated.
#include <climits>
#include <initializer_list>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSize.h"
#include "bmp/BmpMasks.h"
#include "bmp/BmpRows.h"

int32_t ReadInt32LE(FILE *file) {
    uint32_t u = 0;
    // A short read leaves the stream at EOF; the headers stage reads the
    // header as a block, so this only matters to other callers.
    if (!kfile::ReadU32LE(file, u)) return 0;
    return static_cast<int32_t>(u);
}

namespace {

constexpr uint64_t kFileHeaderSize = 14;
constexpr uint64_t kMasksOffset = 54;  // the red mask, inside a header of 52 bytes and up, else after it

// Who defined a header size, which settles what its fields and compression
// values mean.
enum class Family {
    os2v1,    // 12 bytes: 16-bit width and height, 3-byte palette entries, no compression
    os2v2,    // 16 or 64 bytes: the Windows fields, but compression 3 and 4 mean Huffman 1D and RLE24
    windows,  // 40, 52, 56, 108 and 124 bytes
};

struct HeaderKind {
    uint32_t size;
    Family family;
};

constexpr HeaderKind kHeaderKinds[] = {
    {12, Family::os2v1},   {16, Family::os2v2}, {40, Family::windows},  {52, Family::windows},
    {56, Family::windows}, {64, Family::os2v2}, {108, Family::windows}, {124, Family::windows},
};

// biCompression values.
enum : uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,  // Huffman 1D in OS/2 2.x headers
    kJpeg = 4,       // RLE24 in OS/2 2.x headers
    kPng = 5,
    kAlphaBitfields = 6,
};

uint16_t U16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The file header and the info header's fields, as stored; fields a short
// header lacks stay 0. The info header's size comes first: a header of a size
// not read here is unsupported even when the file is too short to hold it.
int ReadRawHeaders(FILE *file, BmpFileHeader &fh, BmpInfoHeader &ih, Family &family, KHeaders &h) {
    unsigned char head[kFileHeaderSize + 124];
    if (!kfile::SeekTo(file, 0)) return kfile::Fail(kfTruncated);
    if (!kfile::ReadBytes(file, head, 18)) return kfile::FailRead(file);
    fh.bfType = U16(head);
    fh.bfSize = U32(head + 2);
    fh.bfReserved1 = U16(head + 6);
    fh.bfReserved2 = U16(head + 8);
    fh.bfOffBits = U32(head + 10);
    ih.biSize = U32(head + 14);
    if (fh.bfType != 0x4D42) return kfile::Fail(kfNotImage);
    const HeaderKind *kind = nullptr;
    for (const HeaderKind &k : kHeaderKinds)
        if (k.size == ih.biSize) kind = &k;
    if (!kind)
        return kfile::Fail(kfBmpHeader, "unsupported BMP header (%u bytes)",
                           "%u バイトの BMP ヘッダーには対応していません", static_cast<unsigned>(ih.biSize));
    family = kind->family;
    if (!kfile::ReadBytes(file, head + 18, ih.biSize - 4)) return kfile::FailRead(file);
    const unsigned char *info = head + kFileHeaderSize;
    if (family == Family::os2v1) {
        ih.biWidth = U16(info + 4);
        ih.biHeight = U16(info + 6);  // unsigned: always bottom-up
        ih.biPlanes = U16(info + 8);
        ih.biBitCount = U16(info + 10);
        return 1;
    }
    auto field = [&](uint32_t at) { return at + 4 <= ih.biSize ? U32(info + at) : 0u; };
    ih.biWidth = static_cast<int32_t>(field(4));
    ih.biHeight = static_cast<int32_t>(field(8));
    ih.biPlanes = U16(info + 12);
    ih.biBitCount = U16(info + 14);
    ih.biCompression = field(16);
    ih.biSizeImage = field(20);
    ih.biXPelsPerMeter = static_cast<int32_t>(field(24));
    ih.biYPelsPerMeter = static_cast<int32_t>(field(28));
    ih.biClrUsed = field(32);
    ih.biClrImportant = field(36);
    // A profile's offset counts from the info header; 'MBED' embeds it, 'LINK'
    // names it.
    const uint32_t space = field(56), at = field(112), size = field(116);
    if ((space == 0x4D424544 || space == 0x4C494E4B) && size != 0) {
        h.profileOffset = kFileHeaderSize + uint64_t{at};
        h.profileSize = size;
    }
    return 1;
}

// Compression values that name a coding this engine does not decode at any
// depth, judged before the depth itself (a BMP holding a JPEG has depth 0).
int RefuseForeignCoding(Family family, uint32_t compression) {
    if (family == Family::windows && (compression == kJpeg || compression == kPng))
        return kfile::Fail(kfEmbedded, "BMP holding a %s picture (compression %u)",
                           "%s を収めた BMP には対応していません（圧縮 %u）",
                           compression == kJpeg ? "JPEG" : "PNG", static_cast<unsigned>(compression));
    if (family == Family::os2v2 && compression == kBitfields) return kfile::Fail(kfOs2Huffman);
    if (family == Family::os2v2 && compression == kJpeg) return kfile::Fail(kfOs2Rle24);
    return 1;
}

// How the pixels are coded, from the compression value at this depth. At 1
// and 24 bits only the codings refused above are looked at; at 16 and 32 any
// other non-zero value means colour masks in the file.
int SettleCoding(const BmpInfoHeader &ih, const kbmp::DepthFormat &format, KHeaders &h, bool &fileMasks) {
    const uint32_t c = ih.biCompression;
    const unsigned bits = ih.biBitCount;
    fileMasks = false;
    h.coding = KCoding::rows;
    if (c == kRgb) return 1;
    if (c == kRle8 || c == kRle4) {
        const unsigned rleBits = c == kRle8 ? 8 : 4;
        if (bits == rleBits) {
            h.coding = c == kRle8 ? KCoding::rle8 : KCoding::rle4;
            return 1;
        }
        if (bits == 24) return 1;
        return kfile::Fail(kfRle, "RLE%u coding in a %u-bit file",
                           "RLE%u 圧縮が %u ビットのファイルに使われています", rleBits, bits);
    }
    if (format.tables == kbmp::Tables::masks) {
        fileMasks = true;
        return 1;
    }
    if (format.tables == kbmp::Tables::palette && bits != 1)
        return kfile::Fail(kfCompression, "compression %u not supported at %u bits",
                           "圧縮 %u は %u ビットでは使えません", static_cast<unsigned>(c), bits);
    return 1;
}

// The colour table starts right after the info header and must end where the
// pixels begin, at the latest. After a 12-byte header it holds the entries
// that fit before the pixels, at most 2^depth; otherwise biClrUsed entries,
// or 2^depth when that is 0.
int DescribePalette(const BmpFileHeader &fh, const BmpInfoHeader &ih, Family family, KHeaders &h) {
    h.paletteOffset = kFileHeaderSize + ih.biSize;
    h.paletteEntrySize = family == Family::os2v1 ? 3 : 4;
    const uint32_t full = 1u << ih.biBitCount;
    if (family == Family::os2v1) {
        const uint64_t fits = fh.bfOffBits >= h.paletteOffset ? (fh.bfOffBits - h.paletteOffset) / 3 : 0;
        h.paletteCount = fits < full ? static_cast<uint32_t>(fits) : full;
    } else {
        h.paletteCount = ih.biClrUsed != 0 ? ih.biClrUsed : full;
    }
    const uint64_t tableBytes = uint64_t{h.paletteEntrySize} * h.paletteCount;
    if (h.paletteOffset + tableBytes > fh.bfOffBits)
        return kfile::Fail(kfMalformed, "colour table runs into the pixels",
                           "カラーテーブルが画素データに重なっています");
    if (!ksize::Within(h.paletteOffset, tableBytes, h.fileLength)) return kfile::Fail(kfTruncated);
    return 1;
}

// Three masks (four with BI_ALPHABITFIELDS) from offset 54, inside a header
// of 52 bytes and up, else right after it; headers of 56 bytes and up hold
// an alpha mask too. Where the masks follow the header, pixels that start
// inside them mean the file has no masks: its first pixel bytes would be
// taken as masks, and all-zero masks would turn the whole picture black.
int ReadMasks(FILE *file, const BmpFileHeader &fh, const BmpInfoHeader &ih, KHeaders &h) {
    const bool alpha = ih.biCompression == kAlphaBitfields || ih.biSize >= 56;
    const uint64_t tableEnd = kMasksOffset + (ih.biCompression == kAlphaBitfields ? 16 : 12);
    unsigned char bytes[16];
    if (!ksize::Within(kMasksOffset, tableEnd - kMasksOffset, h.fileLength) ||
        !kfile::SeekTo(file, kMasksOffset))
        return kfile::Fail(kfTruncated);
    if (!kfile::ReadBytes(file, bytes, tableEnd - kMasksOffset)) return kfile::FailRead(file);
    if (alpha && tableEnd == kMasksOffset + 12 && !kfile::ReadBytes(file, bytes + 12, 4))
        return kfile::FailRead(file);
    ColorMasks &m = h.masks;
    m = {U32(bytes), U32(bytes + 4), U32(bytes + 8)};
    h.alphaMask = alpha ? U32(bytes + 12) : 0;
    h.masksOffset = kMasksOffset;
    h.masksEnd = kMasksOffset + (alpha || ih.biCompression == kAlphaBitfields ? 16 : 12);
    if ((tableEnd > kFileHeaderSize + ih.biSize && fh.bfOffBits < tableEnd) ||
        (m.red | m.green | m.blue) == 0)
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
    Family family = Family::windows;
    if (!ReadRawHeaders(file, fh, ih, family, h) || !RefuseForeignCoding(family, ih.biCompression)) return 0;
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
    uint32_t imageBytes = 0, fileBytes = 0;
    if (!ksize::BmpSizes(format->bitCount, ih.biWidth, layout.rows, 0, imageBytes, fileBytes))
        return kfile::FailTooLarge(ih.biWidth, layout.rows);

    bool fileMasks = false;
    if (!SettleCoding(ih, *format, h, fileMasks)) return 0;
    const bool runLength = h.coding != KCoding::rows;
    // Run-length data is decoded from the bottom row up and has no other order.
    if (runLength && !h.bottomUp)
        return kfile::Fail(kfRle, "run-length coded BMP stored top-down",
                           "上から下へ並べたランレングス圧縮 BMP は正しくありません");
    if (format->tables == kbmp::Tables::palette && !DescribePalette(fh, ih, family, h)) return 0;
    if (format->tables == kbmp::Tables::masks) {
        if (fileMasks) {
            if (!ReadMasks(file, fh, ih, h)) return 0;
        } else {
            h.masks = format->defaultMasks;
        }
    }

    // A header that promises more pixels than the file holds costs nothing.
    // Run-length rows have no fixed length: their end is found by decoding.
    if (runLength) return ksize::Within(h.pixelOffset, 2, h.fileLength) ? 1 : kfile::Fail(kfTruncated);
    h.stride = layout.stride;
    if (!ksize::Within(h.pixelOffset, imageBytes, h.fileLength)) return kfile::Fail(kfTruncated);
    return 1;
}

}  // namespace kheaders

int KRgb::LoadBmp(FILE *file) {
    KHeaders headers;
    if (!kheaders::ReadBmp(file, headers) || !kdecode::CheckLimits(headers, kdecode::Limits::load)) return 0;
    return kdecode::LoadPixels(*this, file, headers, nullptr);
}
