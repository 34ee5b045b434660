// The image engine: one picture held as three 8-bit planes, its BMP and PNM
// readers, the 24-bit BMP writer and the per-file colour swap.
//
// Results follow the old convention the front ends rely on: KRgb operations,
// readers and SaveBmp24 give 1 for success and 0 for failure;
// SwapColorsInFile gives 0 for success and 1 for failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// Why the last load or save on the calling thread failed. Kept per thread so
// that several files can be processed at once.
enum KFailure {
    kfNone = 0,
    kfCannotOpen,   // missing, unreadable, or not a regular file
    kfNotImage,     // neither BMP, binary PPM/PGM nor PNG
    kfRle,          // run-length coding where it cannot be: rows stored top-down, or at the other depth
    kfBmpHeader,    // info header other than the 40-byte one
    kfBitDepth,     // bits per pixel not 1, 4, 8, 16, 24 or 32
    kfMasks,        // colour masks missing (no table, all zero) or not contiguous
    kfDimensions,   // width or height not valid (zero, negative, not a number)
    kfTooLarge,     // valid, but beyond what the format's size fields can hold
    kfTruncated,    // file ends before the data it announces
    kfMaxval,       // PNM maximum sample value not supported
    kfCannotWrite,  // the result could not be written in place (no more precise reason)
    kfNoMemory,     // not enough memory for the planes
    kfNoSpace,      // no space left on the device (or quota, or file size limit)
    kfPermission,   // permission denied
    kfReadOnlyFs,   // read-only file system
    kfNameTooLong,  // a name the file system cannot take
    kfChanged,      // the file changed while it was processed; nothing written
    kfCopyKept,     // the overwrite failed; the complete result is kept (KKeptCopy)
    kfCancelled,    // the load was called off through its cancel flag
    // The overwrite failed; the complete result took the name as a new file.
    kfWrittenAsNew,
    // Replaced by another program meanwhile, and the exchange could not be
    // undone: the result has the name, the other program's file is at KKeptCopy.
    kfOtherFileKept,
    kfEmbedded,     // a BMP holding a JPEG or PNG picture (compression 4 or 5)
    kfOs2Huffman,   // OS/2 BMP coded with Huffman 1D (compression 3 after a 16- or 64-byte header)
    kfOs2Rle24,     // OS/2 BMP coded with RLE24 (compression 4 after a 16- or 64-byte header)
    kfCompression,  // a compression value the depth does not take
    kfRleSkipped,   // run-length data that leaves pixels without a colour (delta, early end)
    kfMalformed,  // the file contradicts itself: a colour table running into the pixels, run-length data past
                  // its rows
    kfUnstorable,       // keep mode: a pixel would need a colour the file's own format cannot hold
    kfOutsideTable,     // keep mode: black must change in pixels whose index lies outside the colour table
    kfPngSignature,     // the PNG signature is damaged (e.g. by a line-ending conversion)
    kfPngCrc,           // a PNG chunk's CRC does not match its bytes
    kfPngHeader,        // IHDR not valid
    kfPngChunks,        // PNG chunks missing, misplaced, repeated or of a wrong length
    kfPngCritical,      // a critical PNG chunk this reader does not know
    kfPngAnimated,      // animated PNG (acTL)
    kfPngData,          // PNG image data damaged, cut short or of the wrong amount
    kfPngUnstorable,    // a pixel would need a colour the PNG cannot hold
    kfPngTransparency,  // the swap would change which pixels a tRNS key makes transparent
    kfPngIndex,         // palette indices beyond the table read as black, and black is to change
    kfReadError,        // the system could not read the file (an I/O error), as opposed to its ending early
    kfInUse,            // another program holds the file open and does not let it be replaced
};

// Reason for the calling thread's most recent failed KRgb::Load, SaveBmp24 or
// SwapColorsInFile; kfNone after a success.
KFailure KLastFailure();
// The reason in plain English words, e.g. "unsupported bit depth".
const char *KFailureText(KFailure failure);
// The same reason in Japanese, e.g. "このビット数には対応していません".
const char *KFailureTextJa(KFailure failure);
// The calling thread's most recent failure in words that name the offending
// value where there is one, e.g. "unsupported bit depth 2"; "no error" after
// a success.
const char *KLastFailureText();
// The same in Japanese, naming the value where the English does, e.g.
// "2 ビットには対応していません".
const char *KLastFailureTextJa();
// After a failure with kfCopyKept on the calling thread: the path of the
// complete result that was kept beside the file; empty otherwise.
const char *KKeptCopy();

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

// Bit helpers for colour masks.
int CountBits(uint32_t mask);
int LowestBit(uint32_t mask);   // 255 when mask is 0
int HighestBit(uint32_t mask);  // 255 when mask is 0
bool IsContiguousMask(uint32_t mask);
// The mask's top 8 set bits: a channel is 8 bits, so wider masks lose their
// lowest bits (0x3FF becomes 0x3FC).
uint32_t NarrowMask(uint32_t mask);

int32_t ReadInt32LE(FILE *file);
void WriteInt32LE(uint32_t value, FILE *file);

int WriteBmpHeader(const KRgb &image, FILE *file, int bitCount, int paletteEntries);
int SaveBmp24(const KRgb &image, const char *path);

// How a swap writes a file back.
enum KSwapMode {
    ksmBmp24,  // as an uncompressed 24-bit BMP, whatever it was
    ksmKeep,   // in its own format, changing only the bytes of the swapped colours
};

// Loads path, exchanges colour 1 and colour 2, writes it back in place as a
// 24-bit BMP, replacing only the file that was read. 0 on success, 1 on
// failure: the file is then untouched, except after kfCopyKept, where it may
// be half-written and the complete result is at KKeptCopy(), and after
// kfWrittenAsNew and kfOtherFileKept, where the result has its name but
// something was lost (KLastFailureText says what).
//
// In keep mode the file keeps its own format instead: only the bytes that hold
// a swapped colour change (colour-table entries, or pixels), and the file is
// written only when some byte changes; a file whose format cannot hold a
// colour some pixel would need is refused untouched (kfUnstorable).
int SwapColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2,
                     KSwapMode mode = ksmBmp24);

// The width and height of the picture in path, found with every check a load
// makes before it reads pixels, at the cost of the headers alone. 1 when the
// headers pass, 0 with the reason (KLastFailure) when a load would refuse the
// file for them; a file that passes can still turn out cut short.
int KPeekSize(const char *path, int32_t &width, int32_t &height);

// The pixels a swap changes (or would change): those whose colour differs
// after the swap, the colours compared as they are written, clamped to
// 0..255. So colour 1 (300, 0, 0) and colour 2 (255, 0, 0) change nothing:
// colour 1 never matches, and a pixel of colour 2 is written back as itself.
struct KSwapCount {
    uint64_t first = 0;   // pixels of colour 1 that become colour 2
    uint64_t second = 0;  // pixels of colour 2 that become colour 1
    bool same = false;    // the colours are equal and can match: first counts those found, nothing changes
    // No byte of the file changes, so it is not written: keep mode, or a PNG
    // (always written back as PNG, only when a palette entry, the tRNS key or
    // a pixel changes).
    bool leftAsIs = false;
    bool png = false;  // the file is a PNG, written back as PNG in either mode
    // Dry run only: why the write would be refused, judged from the same kinds
    // of checks the write makes before it begins; kfNone when it would go ahead.
    KFailure writeRefused = kfNone;
};

// SwapColorsInFile, also counting the pixels it changes in the same load.
// count is filled in when the result is 0.
int SwapColorsInFileCounted(const char *path, int r1, int g1, int b1, int r2, int g2, int b2,
                            KSwapCount &count, KSwapMode mode = ksmBmp24);

// Whether keep mode would write path with these colours (nothing refuses the
// file or its write), judged without counting pixels and with nothing written.
// The calling thread's last failure is left cleared.
bool KeepModeWouldTake(const char *path, int r1, int g1, int b1, int r2, int g2, int b2);

// What SwapColorsInFile would do to path, found without writing anything:
// the file goes through the swap's own checks and size limits, and the pixels
// are counted with the swap's own matching rules (a colour with a value
// outside 0..255 never matches) a row at a time, without the picture's
// planes. 0 when the swap would load the file (count filled in), 1 when it
// would refuse it (KLastFailure says why).
// In keep mode, 1 also when keep mode would refuse the file for a colour it
// cannot hold.
int CountColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &count,
                      KSwapMode mode = ksmBmp24);
