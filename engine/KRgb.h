// The image engine: one picture held as 8-bit planes (red, green, blue, and
// alpha for a PNG that has transparency), its BMP, PNM and PNG readers, the
// 24-bit BMP writer and the per-file colour swap.
//
// The front ends ask the functions that give an outcome (KSwapFile, KLoad
// and the rest at the end); the named operations below keep their old
// convention: KRgb operations, readers and SaveBmp24 give 1 for success and 0
// for failure, SwapColorsInFile 0 for success and 1 for failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "KColourRule.h"
#include "KOutcome.h"

// File header and info header of a BMP file, field names as published.
struct BmpFileHeader {
    uint16_t bfType = 0;
    uint32_t bfSize = 0;
    uint16_t bfReserved1 = 0;
    uint16_t bfReserved2 = 0;
    uint32_t bfOffBits = 0;
};

struct BmpInfoHeader {
    uint32_t biSize = 0;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;  // as stored; the row layout never depends on it
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

struct BmpPaletteEntry {
    uint8_t blue, green, red, reserved;
};

// Only the first 256 entries can ever be indexed, so only they are kept;
// count is the number of entries the file declares (at least what is kept).
struct BmpPalette {
    uint32_t count = 0;
    BmpPaletteEntry entries[256] = {};
};

struct ColorMasks {
    uint32_t red = 0;
    uint32_t green = 0;
    uint32_t blue = 0;
};

class KRgb {
public:
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    unsigned char **red = nullptr;
    unsigned char **green = nullptr;
    unsigned char **blue = nullptr;
    // Opacity, 255 for opaque: only for a PNG with pixels that are not
    // (alpha samples or a tRNS chunk); nullptr otherwise.
    unsigned char **alpha = nullptr;

    KRgb() = default;
    ~KRgb();
    KRgb(const KRgb &) = delete;
    KRgb &operator=(const KRgb &) = delete;

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

    // Zero-filled table of `rows` row pointers, each row `width` zero-filled bytes;
    // nullptr when anything cannot be allocated.
    static unsigned char **AllocPlane(int32_t width, int32_t rows);
    static void FreePlane(unsigned char **plane, int32_t rows);

    int Load(const char *path);
    // The same, looking at cancel (when not null) between blocks of rows:
    // once it is seen set, the load stops with 0 and kfCancelled.
    int Load(const char *path, const std::atomic<bool> *cancel);

    int LoadBmp(FILE *file);
    int DecodeRows1(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file);
    int DecodeRows4(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file);
    int DecodeRows8(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file);
    int DecodeRle4(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file);
    int DecodeRle8(const BmpFileHeader &fh, const BmpInfoHeader &ih, const BmpPalette &pal, FILE *file);
    int DecodeRows16(const BmpFileHeader &fh, const BmpInfoHeader &ih, const ColorMasks &masks, FILE *file);
    int DecodeRows24(const BmpFileHeader &fh, const BmpInfoHeader &ih, FILE *file);
    int DecodeRows32(const BmpFileHeader &fh, const BmpInfoHeader &ih, const ColorMasks &masks, FILE *file);

    int LoadPpm(FILE *file);
    int LoadPgm(FILE *file);
    void SkipCommentLines(FILE *file);

    // Releases the planes; width and height stay as they were.
    void FreePlanes();
    // Allocates all three planes at width x height; 0 (and none held) if any
    // allocation fails.
    int AllocPlanes();
};

int HighestBit(uint32_t mask);  // 255 when mask is 0

int32_t ReadInt32LE(FILE *file);
void WriteInt32LE(uint32_t value, FILE *file);

int WriteBmpHeader(const KRgb &image, FILE *file, int bitCount, int paletteEntries);
int SaveBmp24(const KRgb &image, const char *path);

// How a swap writes a file back.
enum KSwapMode {
    // The default: as an uncompressed 24-bit BMP, except a format that is
    // always written back in its own form (PNG, GIF), which stays itself.
    ksmDefault,
    ksmKeep,  // in its own format, changing only the bytes of the swapped colours
};

// Loads path, exchanges colour 1 and colour 2, writes it back in place as a
// 24-bit BMP (a PNG as PNG), replacing only the file that was read. 0 on
// success, 1 on failure: the file is then untouched, except after
// kfCopyKept, where it may be half-written and the complete result was kept
// beside it, and after kfWrittenAsNew and kfOtherFileKept, where the result
// has its name but something was lost. KSwapFile gives the outcome that says
// which.
//
// In keep mode the file keeps its own format instead: only the bytes that hold
// a swapped colour change (colour-table entries, or pixels), and the file is
// written only when some byte changes; a file whose format cannot hold a
// colour some pixel would need is refused untouched (kfUnstorable).
int SwapColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2,
                     KSwapMode mode = ksmDefault);

// The pixels a swap changes (or would change): those whose colour differs
// after the swap, the colours compared as they are written, clamped to
// 0..255. So colour 1 (300, 0, 0) and colour 2 (255, 0, 0) change nothing:
// colour 1 never matches, and a pixel of colour 2 is written back as itself.
struct KSwapCount {
    uint64_t first = 0;   // pixels of colour 1 that become colour 2
    uint64_t second = 0;  // pixels of colour 2 that become colour 1
    // For each of the rule's changes, in its order, the pixels of its colour
    // that change (when same, those found). first and second are the first
    // two of them, so for a swap of two colours they mean what they say.
    std::vector<uint64_t> perChange;
    bool same = false;  // the colours are equal and can match: first counts those found, nothing changes
    // No byte of the file changes, so it is not written: keep mode, or a PNG
    // (always written back as PNG, only when a palette entry, the tRNS key or
    // a pixel changes).
    bool leftAsIs = false;
    // The format's kind ("PNG") when the file is written back in its own form
    // in either mode; nullptr when the default mode writes a 24-bit BMP.
    const char *writtenAs = nullptr;
    // Dry run only: why the write would be refused, judged from the same kinds
    // of checks the write makes before it begins; kfNone when it would go ahead.
    KFailure writeRefused = kfNone;
};

// ---- The same, each with its outcome by value
//
// Each call makes its own outcome, so a front end may read it on any thread
// and keep it as long as it likes.

// The swap of path under rule; count, when given, is filled in on success.
// backupSuffix, when not null or empty: before the file is replaced, a copy
// of it (bytes, mode, times) is made under its name plus the suffix in its
// folder and flushed; a file whose backup name is taken is refused untouched
// (kfBackupExists), and a file left as it was gets none.
KOutcome KSwapFile(const char *path, const KColourRule &rule, KSwapMode mode = ksmDefault,
                   KSwapCount *count = nullptr, const char *backupSuffix = nullptr);
// The dry run: what KSwapFile would do to path, found without writing
// anything. The file goes through the swap's own checks and size limits, and
// the pixels are counted with the swap's own matching rules a row at a time,
// without the picture's planes. count.writeRefused says why the write would
// be refused; the outcome says why the file itself would be (in keep mode, a
// colour it cannot hold among them).
// With backupSuffix, a taken backup name refuses the write (kfBackupExists).
KOutcome KCountFile(const char *path, const KColourRule &rule, KSwapMode mode, KSwapCount &count,
                    const char *backupSuffix = nullptr);
// Keep mode's verdict, judged without counting pixels: done when keep mode
// would write the file, else the reason it would refuse the file or its write.
KOutcome KKeepModeVerdict(const char *path, const KColourRule &rule);
// KRgb::Load with its outcome.
KOutcome KLoad(KRgb &image, const char *path, const std::atomic<bool> *cancel = nullptr);
// The width and height of the picture in path, found with every check a load
// makes before it reads pixels, at the cost of the headers alone: done when
// the headers pass, else why a load would refuse the file for them. A file
// that passes can still turn out cut short. The file's access time stays as
// it was where the system lets it: a glance is not a read.
// With unread, the file is glanced at only where its access time can be
// kept (a backup made afterwards copies it); elsewhere kfPermission, and
// nothing is read.
KOutcome KPeek(const char *path, int32_t &width, int32_t &height, bool unread = false);
// A key that two paths reaching the same file share (links, hard links,
// "./a" and "a"): the file's identity. A path that leads to no file stands
// for its absolute, normalised self.
std::string KFileKey(const std::string &path);
