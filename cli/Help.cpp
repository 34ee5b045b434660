#include "Help.h"

#include <iterator>

#include "KFormatList.h"
#include "Terminal.h"

namespace swapcli {

namespace {

const char kHelp[] =
    "Usage: tavelin-swap [OPTIONS] COLOUR1 COLOUR2 FILE...\n"
    "  or:  tavelin-swap [OPTIONS] -c FROM=TO [-c FROM=TO]... [-m MAPFILE]... FILE...\n"
    "Exchange two colours in image files: every pixel of COLOUR1 becomes COLOUR2\n"
    "and every pixel of COLOUR2 becomes COLOUR1. With -c and -m, make up to 256\n"
    "changes at once instead, every pixel of a FROM colour becoming its TO colour\n"
    "and no pixel changing twice: -c A=B -c B=C -c C=A rotates three colours,\n"
    "-c A=C -c B=C merges two into a third. Each FILE is written back in place\n"
    "under its own name: a PNG as PNG, a GIF as GIF; any other file as an\n"
    "uncompressed 24-bit BMP, whatever its format was, or with -k in its own\n"
    "format.\n"
    "\n"
    "Reads BMP (1, 4, 8, 16, 24 or 32 bits per pixel, plain, with colour masks, or\n"
    "run-length coded at 4 and 8 bits; Windows and OS/2 headers), binary PPM (P6)\n"
    "and PGM (P5), GIF, and PNG, animated or not. A GIF or PNG changes only in\n"
    "the swapped colours: a GIF in the entries of its colour tables, every\n"
    "frame's, and nothing else; a palette PNG in its palette entries, any other\n"
    "in the image data of every frame (and a transparent colour key that follows\n"
    "its colour); every other chunk or block is kept byte for byte, and a file in\n"
    "which no byte would change is not written.\n"
    "\n"
    "A colour is R,G,B (three whole numbers, e.g. 255,0,0 or -5,10,10) or #RRGGBB.\n"
    "A value outside 0 to 255 never matches a pixel, and is clamped to 0 or 255\n"
    "where the colour is written; a FROM of -c or -m must lie within 0 to 255.\n"
    "\n"
    "Options:\n"
    "  -c, --change FROM=TO\n"
    "                 change every pixel of colour FROM into colour TO; give it\n"
    "                 as often as needed, each FROM only once\n"
    "  -m, --map MAPFILE\n"
    "                 the changes in the text file MAPFILE, one a line, FROM TO or\n"
    "                 FROM=TO; blank lines are skipped, and so is a line whose\n"
    "                 first non-blank character is # followed by a blank or the\n"
    "                 end of the line (so #RRGGBB is a colour); a MAPFILE of\n"
    "                 more than 4 MiB (a stream too: it is read no further), one\n"
    "                 that is not UTF-8 text, and one that holds no change are\n"
    "                 errors; -c and -m add up to one set of changes, and\n"
    "                 neither goes with COLOUR1 COLOUR2\n"
    "  -r, --recursive\n"
    "                 a FILE that is a folder stands for every file in it and its\n"
    "                 subfolders whose name ends in an extension listed below\n"
    "                 (in any case), in sorted order; links to folders\n"
    "                 are not followed (-v names them); a link to a file is taken\n"
    "                 as if it were named. Every file found is reported, however\n"
    "                 deep; what the system cannot reach is reported with\n"
    "                 path_too_long. Without -r a folder is refused.\n"
    "      --backup[=SUFFIX]\n"
    "                 before a FILE is replaced, keep a copy of it as its name\n"
    "                 plus SUFFIX (default .orig) in its folder (see below); a\n"
    "                 file whose backup name is taken is refused untouched\n"
    "      --json     one JSON object a line for each FILE on standard output\n"
    "                 (below)\n"
    "  -n, --dry-run  write nothing: report for each FILE how many pixels would\n"
    "                 change and whether its write would be refused\n"
    "  -v, --verbose  after each file done, report how many pixels changed\n"
    "  -k, --keep-format\n"
    "                 keep each FILE in its own format (below)\n"
    "  -j, --jobs N   process up to N files at once (default: one per processor,\n"
    "                 and up to 16 for small pictures, whose time goes mostly in\n"
    "                 waiting for the disk; fewer when the limit on open files\n"
    "                 allows no more)\n"
    "  -q, --quiet    no progress line\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         end of options, for a FILE whose name begins with '-'\n"
    "\n"
    "With -k, a FILE keeps its own format and changes only in the bytes that hold\n"
    "a swapped colour: the colour-table entries of a 1-, 4- or 8-bit BMP (its\n"
    "pixels keep their indexes), the pixels of any other file, with every other\n"
    "byte (headers, padding, alpha and unused bits, trailing data) as it was. A\n"
    "file in which nothing would change is not written at all. A 16- or 32-bit\n"
    "BMP, a PPM or PGM with a maximum below 255, and a PGM (greys only) cannot\n"
    "hold every colour; a file where some pixel would need a colour it cannot hold\n"
    "is refused, untouched, and the reason names the colour and the nearest one\n"
    "the file can hold. So is a palette BMP whose pixels point past its colour\n"
    "table (they read as black) when black is one of the colours to change.\n"
    "\n"
    "A backup is a new file, never a link, with the original's bytes, mode and\n"
    "times (on Windows its attributes and last write time), flushed to disk\n"
    "before the original is replaced; the original's other hard links show the\n"
    "new picture. An existing file is never overwritten by a backup. A file left\n"
    "as it was gets none.\n"
    "\n"
    "A file named more than once, by the same or another path or through a link,\n"
    "is processed once per mention, one time after the other in argument order.\n"
    "\n"
    "Results come in argument order: \"FILE: done\" on standard output for each\n"
    "file processed, and \"tavelin-swap: FILE: REASON\" on standard error for each\n"
    "file that could not be processed. Such a file is left untouched, except where\n"
    "the reason says otherwise: after an overwrite in place failed, the complete\n"
    "result was either written under the name as a new file or kept as a copy\n"
    "beside it, and the reason names the copy and what was lost.\n"
    "A summary line follows: files done, files failed.\n"
    "On a terminal, a progress line on standard error shows the files done of the\n"
    "total, the current file and the elapsed time.\n"
    "\n"
    "With --json, standard output holds one JSON object a line for each file, in\n"
    "argument order, and nothing else; messages, the progress line and the\n"
    "summary go to standard error. Its members: \"path\", the name as given;\n"
    "\"outcome\", one of \"done\", \"left as it was\", \"would be done\", \"would be\n"
    "left\", \"refused\" (untouched) and \"failed\" (the write began; the reason\n"
    "says what became of the file); \"reason\", a code below, and \"text\", its\n"
    "words (both null when done); \"changes\", for each change in order its\n"
    "\"from\" and \"to\" as given and the \"pixels\" changed (null when not\n"
    "counted); \"size_before\" and \"size_after\" in bytes (null when not known,\n"
    "or after a dry run); \"kept_copy\", the path of a copy kept beside the file,\n"
    "and \"lost\", what a file written as new lacks, in words (null when none).\n"
    "A name that is not UTF-8 shows each stray byte as U+FFFD, and comes whole\n"
    "in \"path_bytes\" (\"kept_copy_bytes\"): one character U+0000 to U+00FF per\n"
    "byte, which a script turns back into the bytes by encoding it as Latin-1.\n"
    "\n";

// After the formats' extensions (ExtensionList).
const char kReasonsHeading[] =
    "The reasons, by code and words (most words go on to name the refused value,\n"
    "as in \"unsupported bit depth 2\"):\n";

// After the system's own paragraphs (terminal::kSystemHelp).
const char kHelpEnd[] =
    "\n"
    "A name with control characters or bytes that are not UTF-8 is shown quoted\n"
    "as $'...' with escapes (\\e, \\n, \\xHH), so it cannot act on the terminal;\n"
    "so is every name inside a reason (a backup, a kept copy, a map file).\n"
    "\n"
    "Exit status: 0 every file was processed, 1 some file failed (in a dry run:\n"
    "would fail), 2 usage error (nothing touched).\n";

// Each reason's code for scripts, fixed once given, and what the help adds
// to its words; in the order of KFailure.
struct ReasonName {
    KFailure reason;
    const char *code;
    const char *note;
};

constexpr ReasonName kReasonNames[] = {
    {kfNone, "none", ""},
    {kfCannotOpen, "cannot_open", ""},
    {kfNotImage, "not_image", ""},
    {kfRle, "rle_not_valid", ""},
    {kfBmpHeader, "bmp_header", ""},
    {kfBitDepth, "bit_depth", ""},
    {kfMasks, "masks", ""},
    {kfDimensions, "dimensions", ""},
    {kfTooLarge, "too_large", ""},
    {kfTruncated, "truncated", ""},
    {kfMaxval, "maxval", ""},
    {kfCannotWrite, "cannot_write", ""},
    {kfNoMemory, "no_memory", ""},
    {kfNoSpace, "no_space", ""},
    {kfPermission, "permission", ""},
    {kfReadOnlyFs, "read_only_fs", ""},
    {kfNameTooLong, "name_too_long", ""},
    {kfChanged, "changed", ""},
    {kfCopyKept, "copy_kept", " (names the copy)"},
    {kfCancelled, "cancelled", ""},
    {kfWrittenAsNew, "written_as_new", " (says why, and what was lost)"},
    {kfOtherFileKept, "other_file_kept", " (names both)"},
    {kfEmbedded, "embedded", ""},
    {kfOs2Huffman, "os2_huffman", ""},
    {kfOs2Rle24, "os2_rle24", ""},
    {kfCompression, "compression", ""},
    {kfRleSkipped, "rle_skipped", ""},
    {kfMalformed, "malformed", ""},
    {kfUnstorable, "unstorable", " (-k)"},
    {kfOutsideTable, "outside_table", " (-k)"},
    {kfPngSignature, "png_signature", ""},
    {kfPngCrc, "png_crc", ""},
    {kfPngHeader, "png_header", ""},
    {kfPngChunks, "png_chunks", ""},
    {kfPngCritical, "png_critical", ""},
    {kfPngAnimated, "png_animated", ""},
    {kfPngData, "png_data", ""},
    {kfPngUnstorable, "png_unstorable", ""},
    {kfPngTransparency, "png_transparency", ""},
    {kfPngIndex, "png_index", ""},
    {kfReadError, "read_error", ""},
    {kfInUse, "in_use", " (Windows)"},
    {kfBackupExists, "backup_exists", " (--backup; names it)"},
    {kfNotFound, "not_found", " (also a pattern that matches nothing)"},
    {kfIsFolder, "is_folder", " (without -r, says that -r processes it)"},
    {kfNotRegular, "not_regular_file", ""},
    {kfReadOnly, "read_only", " (Windows)"},
    {kfPathTooLong, "path_too_long", ""},
    {kfGifSignature, "gif_signature", ""},
    {kfGifBlocks, "gif_blocks", ""},
    {kfGifData, "gif_data", ""},
    {kfGifNoTable, "gif_no_table", ""},
};

constexpr bool InOrder() {
    for (size_t i = 0; i < std::size(kReasonNames); ++i)
        if (kReasonNames[i].reason != static_cast<KFailure>(i)) return false;
    return true;
}
static_assert(std::size(kReasonNames) == kfReasonCount && InOrder(), "one name for each reason, in order");

ReasonName NameOf(KFailure reason) {
    if (reason < 0 || reason >= kfReasonCount) return {reason, "unknown", ""};
    return kReasonNames[reason];
}

// The extensions of the formats read, as -r takes them, from the engine's
// table so that a new format is listed with it.
std::string ExtensionList() {
    std::string list = "The extensions -r takes:";
    for (const KFormatNames *names : KFormatList())
        for (const std::string &extension : names->extensions) list += " ." + extension;
    return list + "\n\n";
}

// The reasons, one a line: the code, then its words wrapped within 80
// columns under a column of their own.
std::string ReasonList() {
    constexpr size_t kIndent = 21, kWidth = 80;
    std::string list;
    for (int i = kfCannotOpen; i < kfReasonCount; ++i) {
        const auto reason = static_cast<KFailure>(i);
        if (reason == kfCancelled) continue;  // only a window's load is ever cancelled
        const ReasonName name = NameOf(reason);
        std::string line = std::string("  ") + name.code;
        line.resize(kIndent, ' ');
        const std::string words = std::string(KFailureText(reason)) + name.note;
        size_t column = kIndent;
        for (size_t at = 0; at < words.size();) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos) end = words.size();
            const size_t length = end - at;
            if (column > kIndent && column + 1 + length > kWidth) {
                line += "\n" + std::string(kIndent, ' ');
                column = kIndent;
            } else if (column > kIndent) {
                line += ' ';
                ++column;
            }
            line.append(words, at, length);
            column += length;
            at = end + 1;
        }
        list += line + "\n";
    }
    return list;
}

}  // namespace

const char *ReasonCode(KFailure reason) {
    return NameOf(reason).code;
}

std::string HelpText() {
    return std::string(kHelp) + ExtensionList() + kReasonsHeading + ReasonList() + "\n" +
           terminal::kSystemHelp + kHelpEnd;
}

}  // namespace swapcli
