#include "bmp/BmpWrite.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "KFile.h"
#include "KSize.h"
#include "Pixels.h"
#include "bmp/BmpMasks.h"
#include "bmp/BmpRows.h"
#include "os/FileAccess.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

void WriteInt32LE(uint32_t value, FILE *file) {
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 24)};
    std::fwrite(b, 1, 4, file);
}

namespace kbmp {

namespace {
void PutU16(unsigned char *at, uint16_t v) {
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}
void PutU32(unsigned char *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
}  // namespace

bool FillHeader(unsigned char (&out)[kHeaderBytes], int32_t width, int32_t height, int bitCount,
                uint32_t entries) {
    const uint32_t offBits = kHeaderBytes + 4 * entries;
    // Fields that cannot hold the picture's sizes would describe another one.
    uint32_t sizeImage = 0, fileSize = 0;
    if (!ksize::BmpSizes(static_cast<uint64_t>(bitCount), width, height, offBits, sizeImage, fileSize))
        return false;
    std::memset(out, 0, sizeof out);
    PutU16(out, 0x4D42);
    PutU32(out + 2, fileSize);
    PutU32(out + 10, offBits);
    PutU32(out + 14, 40);
    PutU32(out + 18, static_cast<uint32_t>(width));
    PutU32(out + 22, static_cast<uint32_t>(height));
    PutU16(out + 26, 1);
    PutU16(out + 28, static_cast<uint16_t>(bitCount));
    PutU32(out + 34, sizeImage);
    PutU32(out + 46, entries);
    return true;
}

bool WriteBmp24(const KRgb &image, kfile::BlockWriter &out) {
    const size_t stride = kfile::RowStride(24, image.width);
    unsigned char header[kHeaderBytes];
    if (!FillHeader(header, image.width, image.height, 24, 0))
        return kfile::FailTooLarge(image.width, image.height);
    if (!out.Write(header, sizeof header)) return false;
    for (int32_t y = image.height - 1; y >= 0; --y) {
        unsigned char *row = out.Reserve(stride);
        if (!row) return false;
        std::memset(row + stride - 4, 0, 4);  // padding is zero; the pixels overwrite the rest
        kpix::PackBgr(image.red[y], image.green[y], image.blue[y], row, image.width);
        out.Commit(stride);
    }
    return true;
}

int CheckWritable(const kreplace::Target &target, int32_t width, int32_t height) {
    uint32_t imageBytes = 0, fileBytes = 0;
    if (!ksize::BmpSizes(24, width, height, kHeaderBytes, imageBytes, fileBytes))
        return kfile::FailTooLarge(width, height);
    return target.CheckWritable();
}

bool RowsRewritable(const KHeaders &h) {
    // Only the rows' bytes and the masks are read; every other field (sizes,
    // resolution, colours used, reserved, planes, profile) the writer writes
    // its own values for, as a save of the planes does.
    if (h.format != KFormat::bmp || h.coding != KCoding::rows ||
        (h.depth != 16 && h.depth != 24 && h.depth != 32) || h.stride == 0)
        return false;
    unsigned char written[kHeaderBytes];
    return FillHeader(written, h.width, h.height, 24, 0);  // refused as the planes refuse it
}

namespace {

// A stored row of 16- or 32-bit pixels as the writer's B, G, R bytes, each
// channel decoded as the planes decode it.
template <class Word>
void MaskedToBgr(const unsigned char *__restrict in, unsigned char *__restrict out, size_t width,
                 const MaskChannel r, const MaskChannel g, const MaskChannel b) {
    for (size_t x = 0; x < width; ++x) {
        const uint32_t p = LoadLE<Word>(in + sizeof(Word) * x);
        out[3 * x] = b(p);
        out[3 * x + 1] = g(p);
        out[3 * x + 2] = r(p);
    }
}

// Where each channel of a 32-bit pixel is one whole byte (the usual masks,
// in any order), decoding it is picking bytes: at[c] is the byte that holds
// blue, green and red. False for any other masks.
bool WholeBytes(const ColorMasks &m, unsigned char (&at)[3]) {
    const uint32_t masks[3] = {m.blue, m.green, m.red};
    for (int c = 0; c < 3; ++c) {
        if (masks[c] == 0 || masks[c] >> std::countr_zero(masks[c]) != 0xFF || std::countr_zero(masks[c]) % 8)
            return false;
        at[c] = static_cast<unsigned char>(std::countr_zero(masks[c]) / 8);
    }
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four pixels a shuffle. Each 16-byte store reaches 4 bytes past its 12, so
// it stops 2 pixels short of the row's end; returns the pixels done.
__attribute__((target("ssse3"))) size_t PickBytesSsse3(const unsigned char *in, unsigned char *out,
                                                       size_t width, const unsigned char (&at)[3]) {
    alignas(16) unsigned char order[16];
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) order[3 * i + c] = static_cast<unsigned char>(4 * i + at[c]);
    std::memset(order + 12, 0x80, 4);
    const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i *>(order));
    size_t x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 3 * x), _mm_shuffle_epi8(p, shuffle));
    }
    return x;
}

bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
#endif

void PickBytes(const unsigned char *in, unsigned char *out, size_t width, const unsigned char (&at)[3]) {
    size_t x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasSsse3()) x = PickBytesSsse3(in, out, width, at);
#endif
    for (; x < width; ++x)
        for (int c = 0; c < 3; ++c) out[3 * x + c] = in[4 * x + at[c]];
}

}  // namespace

int SaveSwappedRows(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &h,
                    const KColourRule::Matcher &matcher, KColourRule::Counts &counts) {
    constexpr size_t kBlock = size_t{1} << 20;  // the writer's block
    const size_t width = static_cast<size_t>(h.width);
    const size_t stride = kfile::RowStride(24, h.width), pixelBytes = 3 * width;
    const size_t stored = static_cast<size_t>(h.stride);
    const auto rows = static_cast<uint64_t>(h.height);
    unsigned char header[kHeaderBytes];
    if (!FillHeader(header, h.width, h.height, 24, 0)) return kfile::FailTooLarge(h.width, h.height);
    const bool swap = matcher.any();
    // Bottom-up 24-bit rows are the writer's rows, padding aside: read straight
    // into its block. Any other rows go through a buffer for one block's rows.
    const bool direct = h.depth == 24 && h.bottomUp;
    const uint64_t blockRows = kBlock / stride > 0 ? kBlock / stride : 1;
    const MaskChannel red(h.masks.red), green(h.masks.green), blue(h.masks.blue);
    unsigned char bytesAt[3] = {};
    const bool wholeBytes = h.depth == 32 && WholeBytes(h.masks, bytesAt);
    try {
        std::unique_ptr<unsigned char[]> buffer;
        if (!direct)
            buffer.reset(
                new unsigned char[static_cast<size_t>(rows < blockRows ? rows : blockRows) * stored]);
        return target.Save([&](kfile::BlockWriter &out) {
            counts = KColourRule::Counts{};
            if (!out.Write(header, sizeof header)) return false;
            // The first block holds the header too: sized to fill it, so no
            // write goes out short of a block but the last.
            size_t room = kBlock - kHeaderBytes;
            for (uint64_t row = 0; row < rows;) {
                const uint64_t fit = room / stride > 0 ? room / stride : 1;
                const uint64_t n = rows - row < fit ? rows - row : fit;
                const size_t bytes = static_cast<size_t>(n) * stride;
                unsigned char *block = out.Reserve(bytes);
                if (!block) return false;
                // The stored rows of output rows row .. row + n - 1, the bottom
                // one first; top-down files hold them the other way round.
                const uint64_t first = h.bottomUp ? row : rows - row - n;
                unsigned char *const into = direct ? block : buffer.get();
                const kfile::ReadResult read = kfile::ReadAt(
                    file.get(), into, static_cast<size_t>(n) * stored, h.pixelOffset + first * stored);
                if (read != kfile::ReadResult::ok) {
                    kfile::FailRead(read);
                    return false;
                }
                for (uint64_t i = 0; i < n; ++i) {
                    unsigned char *p = block + i * stride;
                    if (!direct) {
                        const unsigned char *in = into + (h.bottomUp ? i : n - 1 - i) * stored;
                        if (h.depth == 24)
                            std::memcpy(p, in, pixelBytes);
                        else if (wholeBytes)
                            PickBytes(in, p, width, bytesAt);
                        else if (h.depth == 32)
                            MaskedToBgr<uint32_t>(in, p, width, red, green, blue);
                        else
                            MaskedToBgr<uint16_t>(in, p, width, red, green, blue);
                    }
                    if (swap) counts += kkeep::SwapBgrRow(p, h.width, matcher);
                    std::memset(p + pixelBytes, 0, stride - pixelBytes);
                }
                out.Commit(bytes);
                row += n;
                room = kBlock;
            }
            file.reset();
            return true;
        });
    } catch (const std::bad_alloc &) {
        return kfile::Fail(kfNoMemory);
    }
}

int Save(kreplace::Target &target, const KRgb &image) {
    if (image.width <= 0 || image.height <= 0 || !image.red || !image.green || !image.blue)
        return kfile::Fail(kfCannotWrite);
    uint32_t imageBytes = 0, fileBytes = 0;
    if (!ksize::BmpSizes(24, image.width, image.height, kHeaderBytes, imageBytes, fileBytes))
        return kfile::FailTooLarge(image.width, image.height);
    try {
        return target.Save([&image](kfile::BlockWriter &out) { return WriteBmp24(image, out); });
    } catch (const std::bad_alloc &) {
        return kfile::Fail(kfNoMemory);
    }
}

}  // namespace kbmp

int WriteBmpHeader(const KRgb &image, FILE *file, int bitCount, int paletteEntries) {
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return 0;
    if (paletteEntries < 0 || paletteEntries > 256) return 0;
    const uint32_t entries = bitCount == 24 ? 0 : static_cast<uint32_t>(paletteEntries);
    unsigned char header[kbmp::kHeaderBytes];
    if (!kbmp::FillHeader(header, image.width, image.height, bitCount, entries)) return 0;
    if (!kfile::SeekTo(file, 0)) return 0;
    return std::fwrite(header, 1, sizeof header, file) == sizeof header && !std::ferror(file) ? 1 : 0;
}

// The new picture goes to a temporary file beside the target and takes its
// place only once every byte is written and on disk, and only while the name
// still refers to what was there when the save began; on any failure the
// original stays exactly as it was.
int SaveBmp24(const KRgb &image, const char *path) {
    kfile::ClearFailure();
    kreplace::Target target;
    return target.ResolveForSave(path) && kbmp::Save(target, image);
}
