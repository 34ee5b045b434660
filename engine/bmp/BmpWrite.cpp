#include "bmp/BmpWrite.h"

#include <cstring>
#include <new>

#include "KFile.h"
#include "KSize.h"
#include "Pixels.h"
#include "os/FileAccess.h"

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

bool RowsAsWritten(const KHeaders &h) {
    // The fields left unchecked (sizes, resolution, colours used, reserved,
    // planes) are read by nothing that decodes 24-bit rows, and the writer
    // writes its own values for them in any case.
    if (h.format != KFormat::bmp || h.depth != 24 || h.coding != KCoding::rows || h.compression != 0 ||
        !h.bottomUp || h.headerSize != 40 || h.pixelOffset != kHeaderBytes ||
        h.stride != kfile::RowStride(24, h.width))
        return false;
    unsigned char written[kHeaderBytes];
    if (!FillHeader(written, h.width, h.height, 24, 0)) return false;  // refused as the planes refuse it
    return h.fileLength == kHeaderBytes + h.stride * static_cast<uint64_t>(h.height);
}

int SaveSwappedRows(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &h,
                    const KColourRule::Matcher &matcher, KColourRule::Counts &counts) {
    constexpr size_t kBlock = size_t{1} << 20;  // the writer's block
    const size_t stride = h.stride, pixelBytes = 3 * static_cast<size_t>(h.width);
    const auto rows = static_cast<uint64_t>(h.height);
    unsigned char header[kHeaderBytes];
    if (!FillHeader(header, h.width, h.height, 24, 0)) return kfile::FailTooLarge(h.width, h.height);
    const bool swap = matcher.any();
    try {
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
                const kfile::ReadResult read =
                    kfile::ReadAt(file.get(), block, bytes, kHeaderBytes + row * stride);
                if (read != kfile::ReadResult::ok) {
                    kfile::FailRead(read);
                    return false;
                }
                for (uint64_t i = 0; i < n; ++i) {
                    unsigned char *p = block + i * stride;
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
