#include "KFile.h"
#include "KRgb.h"
#include "KSize.h"
#include "Replace.h"

void WriteInt32LE(uint32_t value, FILE *file) {
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 24)};
    std::fwrite(b, 1, 4, file);
}

static void WriteU16LE(uint16_t value, FILE *file) {
    const unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    std::fwrite(b, 1, 2, file);
}

int WriteBmpHeader(const KRgb &image, FILE *file, int bitCount, int paletteEntries) {
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return 0;
    if (!kfile::SeekTo(file, 0)) return 0;
    if (paletteEntries < 0 || paletteEntries > 256) return 0;
    const uint32_t entries = bitCount == 24 ? 0 : static_cast<uint32_t>(paletteEntries);
    const uint32_t offBits = 54 + 4 * entries;
    // Fields that cannot hold the picture's sizes would describe another one.
    uint32_t sizeImage = 0, fileSize = 0;
    if (!ksize::BmpSizes(static_cast<uint64_t>(bitCount), image.width, image.height, offBits, sizeImage,
                         fileSize))
        return 0;
    WriteU16LE(0x4D42, file);
    WriteInt32LE(fileSize, file);
    WriteU16LE(0, file);
    WriteU16LE(0, file);
    WriteInt32LE(offBits, file);
    WriteInt32LE(40, file);
    WriteInt32LE(static_cast<uint32_t>(image.width), file);
    WriteInt32LE(static_cast<uint32_t>(image.height), file);
    WriteU16LE(1, file);
    WriteU16LE(static_cast<uint16_t>(bitCount), file);
    WriteInt32LE(0, file);
    WriteInt32LE(sizeImage, file);
    WriteInt32LE(0, file);
    WriteInt32LE(0, file);
    WriteInt32LE(entries, file);
    WriteInt32LE(0, file);
    return std::ferror(file) ? 0 : 1;
}

// The new picture goes to a temporary file beside the target and takes its
// place only once every byte is written and on disk, and only while the name
// still refers to what was there when the save began; on any failure the
// original stays exactly as it was.
int SaveBmp24(const KRgb &image, const char *path) {
    kfile::ClearFailure();
    kreplace::Target target;
    return target.ResolveForSave(path) && target.Save(image);
}
