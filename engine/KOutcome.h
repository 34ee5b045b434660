// What became of one file, by value: a reason, the values its words name,
// and where a complete result was kept. The words are made when asked, in
// English or in Japanese, so a front end may read an outcome on any thread,
// at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Why a load, a save or a swap failed.
enum KFailure {
    kfNone = 0,
    kfCannotOpen,   // cannot be opened for no more precise reason below
    kfNotImage,     // neither BMP, binary PPM/PGM, GIF nor PNG
    kfRle,          // run-length coding where it cannot be: rows stored top-down, or at the other depth
    kfBmpHeader,    // an info header size this reader does not know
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
    kfCopyKept,     // the overwrite failed; the complete result is kept (KOutcome::KeptCopy)
    kfCancelled,    // the load was called off through its cancel flag
    // The overwrite failed; the complete result took the name as a new file.
    kfWrittenAsNew,
    // Replaced by another program meanwhile, and the exchange could not be
    // undone: the result has the name, the other program's file is at KOutcome::KeptCopy.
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
    kfPngAnimated,      // an animated PNG's frames do not add up (acTL, fcTL, fdAT)
    kfPngData,          // PNG image data damaged, cut short or of the wrong amount
    kfPngUnstorable,    // a pixel would need a colour the PNG cannot hold
    kfPngTransparency,  // the swap would change which pixels a tRNS key makes transparent
    kfPngIndex,         // palette indices beyond the table read as black, and black is to change
    kfReadError,        // the system could not read the file (an I/O error), as opposed to its ending early
    kfInUse,            // another program holds the file open without letting it be replaced
    kfBackupExists,     // a backup was asked for and a file already has its name; nothing written
    kfNotFound,         // no file by that name
    kfIsFolder,         // a folder where a file was expected
    kfNotRegular,       // a FIFO, a device, a socket: not a regular file
    kfReadOnly,         // the file's read-only attribute (Windows) forbids the write
    kfPathTooLong,      // the path is longer than the system lets a program reach the file by
    kfGifSignature,     // "GIF" followed by a version other than 87a and 89a
    kfGifBlocks,        // GIF blocks out of place: an unknown block, or no image at all
    kfGifData,          // GIF image data with an invalid code, ending before its pixels, or a bad code size
    kfGifNoTable,       // a GIF frame with neither a local nor a global colour table
    kfReasonCount,      // not a reason; one past the last
};

// A reason's general words, e.g. "unsupported bit depth".
const char *KFailureText(KFailure failure);
// The same in Japanese, e.g. "このビット数には対応していません".
const char *KFailureTextJa(KFailure failure);
// The code scripts know it by, e.g. "bit_depth"; fixed once given.
const char *KFailureCode(KFailure failure);
// Whether it means the write had begun: the file is no longer what it was
// (the words say what became of it). Every other failure left it untouched.
bool KFailureWriteBegan(KFailure failure);

class KOutcome {
public:
    // One value that a reason's words name: a number, a name that reads the
    // same in every language (a chunk type, a path), or words of their own in
    // both languages (a nested reason, the state of hard links).
    struct Value {
        enum class Kind : uint8_t { signedNumber, unsignedNumber, name, words };
        Kind kind = Kind::name;
        int64_t number = 0;
        uint64_t unsignedNumber = 0;
        std::string name;
        std::string english;
        std::string japanese;
    };

    KOutcome() = default;
    explicit KOutcome(KFailure reason) : reason_(reason) {}
    // A reason with its own words: two printf formats, one per language,
    // whose conversions take the values in order (%s takes a name or words).
    KOutcome(KFailure reason, const char *english, const char *japanese, std::vector<Value> values)
        : reason_(reason), english_(english), japanese_(japanese), values_(std::move(values)) {}

    KFailure Reason() const { return reason_; }
    bool Ok() const { return reason_ == kfNone; }
    bool WriteBegan() const { return KFailureWriteBegan(reason_); }
    // e.g. "unsupported bit depth 2"; the reason's general words when it names
    // no value; "no error" when all went well.
    std::string Text() const;
    // The same in Japanese, e.g. "2 ビットには対応していません".
    std::string TextJa() const;
    // How a front end shows a name value (a path, a chunk type) inside the
    // words: the window as it is, the command line quoted where the name
    // could act on the terminal.
    using NameShown = std::string (*)(std::string_view name);
    // Text() and TextJa() with every name value passed through shown.
    std::string Text(NameShown shown) const;
    std::string TextJa(NameShown shown) const;
    // After kfCopyKept and kfOtherFileKept: the path of the file kept beside
    // the original; empty otherwise.
    const std::string &KeptCopy() const { return keptCopy_; }
    void SetKeptCopy(std::string path) { keptCopy_ = std::move(path); }

private:
    std::string Render(bool japanese, NameShown shown) const;

    KFailure reason_ = kfNone;
    const char *english_ = nullptr;
    const char *japanese_ = nullptr;
    std::vector<Value> values_;
    std::string keptCopy_;
};
