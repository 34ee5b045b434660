// Internal to the engine: PNG files, read in both modes and always written
// back as PNG. The rewrite changes only the swapped colours: a palette
// picture only its PLTE entries, any other picture its image data (and a
// tRNS key that follows its colour); every other chunk is copied byte for
// byte in its place. Files are read in blocks front to back, rows streamed
// pass by pass, so memory does not grow with the picture.
//
// Every entry taking a FILE reads it from its current position, which must
// be the start of the file. Failures are recorded with kfile::Fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "KColourRule.h"
#include "Pixels.h"
#include "os/KWriter.h"
#include "png/PngRows.h"

namespace kpng {

// The first bytes a reader needs to tell a PNG from other files.
inline constexpr size_t kSignatureBytes = 8;
// The first n bytes are the PNG signature.
bool IsPng(const unsigned char *bytes, size_t n);
// The first n bytes are the PNG signature or a damaged copy of it (most of
// its bytes in place): a file the PNG reader should refuse with its own
// reason rather than as an unknown format.
bool LooksLikePng(const unsigned char *bytes, size_t n);

// The signature and IHDR, checked; 1 or 0 with the reason.
int ReadHeader(FILE *file, Header &header);

// What the swap would do to a file, found by reading every chunk and every
// row with all the checks a rewrite makes.
struct Examination {
    Header header;
    // For each of the rule's changes, in its order: the pixels of its colour
    // (a pixel of colour 1 and 2 is colour 1's), and those of them whose
    // stored bytes change.
    KColourRule::Counts found, changed;
    bool paletteChanges = false;
    bool keyChanges = false;
    // The image data's bytes of each picture read (the default image, then
    // each frame), in the file's order.
    std::vector<uint64_t> dataBytes;
    // Some byte of the file changes, so it is to be written.
    bool Writes() const { return changed.total() > 0 || paletteChanges || keyChanges; }
};

// 1 with the examination, or 0 with the reason the file is refused: damaged
// or unsupported, a pixel that needs a colour the file cannot hold, or a
// change of which pixels are transparent.
int Examine(FILE *file, const KColourRule &rule, Examination &result);

// Writes the swapped file to out from its first byte (the body of a save's
// producer). `examined` is Examine's result for the same file and colours;
// the file read again must give the same counts, else kfChanged. Calls
// out.Finish(). False when the save must be abandoned: the reason is
// recorded, or out.Error() holds the errno of a failed write.
bool Rewrite(FILE *file, const KColourRule &rule, const Examination &examined, kfile::BlockWriter &out);

// Whether a file's rows are worth examining while they are rewritten, rather
// than inflated twice: a large picture, neither a palette's nor an
// animation (whose frames' pieces are cut by sizes known only once they are
// read). Reads the file up to its image data; false also when it cannot.
bool OneWalkPays(FILE *file);

// What a walk that examines as it rewrites came to.
enum class OneWalk {
    written,         // out holds the swapped file
    nothingChanges,  // no byte of the file changes: out is to be dropped
    failed,          // refused or a failed write: the reason is recorded
};
// Examine and Rewrite in one walk, for a file for which OneWalkPays: the
// file written to out as if some pixel changes, the examination's result
// filled in as Examine would. True only when `outcome` is written.
// dataEstimate: about the size of the image data (the file's length will
// do), by which the encoder cuts its pieces.
bool ExamineAndRewrite(FILE *file, const KColourRule &rule, uint64_t dataEstimate, Examination &result,
                       kfile::BlockWriter &out, OneWalk &outcome);

// A piece of a decoded row: `count` pixels of row y starting at column x0,
// dx columns apart (interlaced passes), as 8-bit RGBA.
struct Span {
    uint32_t y, x0, dx, count;
    const unsigned char *rgba;
};

// Decodes the picture, handing each row of each pass to sink (false stops
// the decoding; the sink records why); header is filled in before the first
// row. 16-bit samples give their top 8 bits;
// transparency comes from the alpha samples or tRNS. The whole file is
// checked, to its IEND. 1, or 0 with the reason.
int Decode(FILE *file, Header &header, const std::function<bool(const Span &)> &sink);

// Each row of every picture the file holds, the default image and each
// animation frame at its own size: as stored (raw) and as Decode's RGBA.
using PictureSink = std::function<bool(const Header &picture, const unsigned char *raw,
                                       const unsigned char *rgba, uint32_t count)>;
// Reads the whole file with Decode's checks, handing every picture's rows to
// sink (false stops, the sink recording why). 1, or 0 with the reason.
int DecodeEveryPicture(FILE *file, const PictureSink &sink);

}  // namespace kpng
