#include "SwapTool.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <unordered_map>

#include "JsonLine.h"
#include "KFormatList.h"
#include "ProgressLine.h"
#include "ShownName.h"
#include "TavelinVersion.h"
#include "Terminal.h"
#include "TextFile.h"
#include "os/KSignals.h"

namespace swapcli {

namespace {

const char kProgram[] = "tavelin-swap";

bool ParseInt32(std::string_view text, int32_t &value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars would take the '-' of "+-1".
        if (!text.empty() && text.front() == '-') return false;
    }
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseColour(std::string_view text, Colour &colour) {
    if (!text.empty() && text.front() == '#') {
        if (text.size() != 7) return false;
        int32_t values[3];
        for (int i = 0; i < 3; ++i) {
            int high = HexDigit(text[1 + 2 * i]), low = HexDigit(text[2 + 2 * i]);
            if (high < 0 || low < 0) return false;
            values[i] = high * 16 + low;
        }
        colour = {values[0], values[1], values[2]};
        return true;
    }
    size_t first = text.find(',');
    if (first == std::string_view::npos) return false;
    size_t second = text.find(',', first + 1);
    if (second == std::string_view::npos) return false;
    Colour parsed;
    if (!ParseInt32(text.substr(0, first), parsed.red) ||
        !ParseInt32(text.substr(first + 1, second - first - 1), parsed.green) ||
        !ParseInt32(text.substr(second + 1), parsed.blue))
        return false;
    colour = parsed;
    return true;
}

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
// to its words.
struct ReasonName {
    const char *code;
    const char *note;
};

ReasonName NameOf(KFailure reason) {
    switch (reason) {
        case kfNone:
            return {"none", ""};
        case kfCannotOpen:
            return {"cannot_open", ""};
        case kfNotImage:
            return {"not_image", ""};
        case kfRle:
            return {"rle_not_valid", ""};
        case kfBmpHeader:
            return {"bmp_header", ""};
        case kfBitDepth:
            return {"bit_depth", ""};
        case kfMasks:
            return {"masks", ""};
        case kfDimensions:
            return {"dimensions", ""};
        case kfTooLarge:
            return {"too_large", ""};
        case kfTruncated:
            return {"truncated", ""};
        case kfMaxval:
            return {"maxval", ""};
        case kfCannotWrite:
            return {"cannot_write", ""};
        case kfNoMemory:
            return {"no_memory", ""};
        case kfNoSpace:
            return {"no_space", ""};
        case kfPermission:
            return {"permission", ""};
        case kfReadOnlyFs:
            return {"read_only_fs", ""};
        case kfNameTooLong:
            return {"name_too_long", ""};
        case kfChanged:
            return {"changed", ""};
        case kfCopyKept:
            return {"copy_kept", " (names the copy)"};
        case kfCancelled:
            return {"cancelled", ""};
        case kfWrittenAsNew:
            return {"written_as_new", " (says why, and what was lost)"};
        case kfOtherFileKept:
            return {"other_file_kept", " (names both)"};
        case kfEmbedded:
            return {"embedded", ""};
        case kfOs2Huffman:
            return {"os2_huffman", ""};
        case kfOs2Rle24:
            return {"os2_rle24", ""};
        case kfCompression:
            return {"compression", ""};
        case kfRleSkipped:
            return {"rle_skipped", ""};
        case kfMalformed:
            return {"malformed", ""};
        case kfUnstorable:
            return {"unstorable", " (-k)"};
        case kfOutsideTable:
            return {"outside_table", " (-k)"};
        case kfPngSignature:
            return {"png_signature", ""};
        case kfPngCrc:
            return {"png_crc", ""};
        case kfPngHeader:
            return {"png_header", ""};
        case kfPngChunks:
            return {"png_chunks", ""};
        case kfPngCritical:
            return {"png_critical", ""};
        case kfPngAnimated:
            return {"png_animated", ""};
        case kfPngData:
            return {"png_data", ""};
        case kfPngUnstorable:
            return {"png_unstorable", ""};
        case kfPngTransparency:
            return {"png_transparency", ""};
        case kfPngIndex:
            return {"png_index", ""};
        case kfReadError:
            return {"read_error", ""};
        case kfInUse:
            return {"in_use", " (Windows)"};
        case kfBackupExists:
            return {"backup_exists", " (--backup; names it)"};
        case kfNotFound:
            return {"not_found", " (also a pattern that matches nothing)"};
        case kfIsFolder:
            return {"is_folder", " (without -r, says that -r processes it)"};
        case kfNotRegular:
            return {"not_regular_file", ""};
        case kfReadOnly:
            return {"read_only", " (Windows)"};
        case kfPathTooLong:
            return {"path_too_long", ""};
        case kfGifSignature:
            return {"gif_signature", ""};
        case kfGifBlocks:
            return {"gif_blocks", ""};
        case kfGifData:
            return {"gif_data", ""};
        case kfGifNoTable:
            return {"gif_no_table", ""};
        case kfReasonCount:
            break;
    }
    return {"unknown", ""};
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

// A -c or -m, in argument order.
struct ChangeSource {
    bool map = false;
    std::string value;
};

struct Options {
    bool quiet = false;
    bool dryRun = false;
    bool verbose = false;
    bool keep = false;
    bool recursive = false;
    bool json = false;
    bool backup = false;
    std::string backupSuffix = ".orig";
    unsigned jobs = 0;  // 0: one per processor
    std::vector<ChangeSource> changes;
    Colour c1, c2;  // without -c and -m
    std::vector<std::string> files;
};

enum class Parsed { run, help, version, usageError };

// An argument inside a message: in quotes, or in its quoted shown form when
// it holds bytes that must not reach the terminal.
std::string Quoted(const std::string &arg) {
    std::string shown = ShownName(arg);
    return shown == arg ? "'" + arg + "'" : shown;
}

bool IsOptionLike(const std::string &arg) {
    // "-5,10,10" is a colour, not an option: no option starts with a digit.
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

bool ParseJobs(const std::string &text, unsigned &jobs) {
    int32_t value;
    if (text.empty() || text[0] == '-' || !ParseInt32(text, value) || value < 1) return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

Parsed ParseArgs(const std::vector<std::string> &args, Options &options, std::string &error) {
    std::vector<std::string> positional;
    bool endOfOptions = false;
    auto badJobs = [&](const std::string &value) {
        error = Quoted(value) + " is not a number of jobs (a whole number from 1 up)";
        return Parsed::usageError;
    };
    // An option's value: after '=' in the same argument, or the next one.
    auto valueOf = [&](const std::string &name, size_t &i, std::string &value) {
        const std::string &arg = args[i];
        if (arg.size() > name.size()) {
            value = arg.substr(name.size() + 1);
            return true;
        }
        if (++i == args.size()) {
            error = "option '" + name + "' needs a value";
            return false;
        }
        value = args[i];
        return true;
    };
    auto isLong = [](const std::string &arg, const char *name) {
        return arg == name || arg.rfind(std::string(name) + "=", 0) == 0;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (endOfOptions || !IsOptionLike(arg)) {
            positional.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help") {
            return Parsed::help;
        } else if (arg == "--version") {
            return Parsed::version;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--keep-format") {
            options.keep = true;
        } else if (arg == "--recursive") {
            options.recursive = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--backup") {
            options.backup = true;
        } else if (arg.rfind("--backup=", 0) == 0) {
            options.backup = true;
            options.backupSuffix = arg.substr(9);
            // The backup lies beside its file, under a name of its own.
            if (options.backupSuffix.empty() ||
                options.backupSuffix.find_first_of(terminal::kPathSeparators) != std::string::npos) {
                error = Quoted(options.backupSuffix) + " is not a backup suffix (the end of a file name)";
                return Parsed::usageError;
            }
        } else if (isLong(arg, "--change") || isLong(arg, "--map")) {
            ChangeSource source{arg[2] == 'm', {}};
            if (!valueOf(source.map ? "--map" : "--change", i, source.value)) return Parsed::usageError;
            options.changes.push_back(std::move(source));
        } else if (arg == "--jobs" || arg.rfind("--jobs=", 0) == 0) {
            std::string value;
            if (arg == "--jobs") {
                if (++i == args.size()) {
                    error = "option '--jobs' needs a number";
                    return Parsed::usageError;
                }
                value = args[i];
            } else {
                value = arg.substr(7);
            }
            if (!ParseJobs(value, options.jobs)) return badJobs(value);
        } else if (arg[1] == '-') {
            error = "unknown option " + Quoted(arg);
            return Parsed::usageError;
        } else {
            // A cluster of short options, e.g. "-q", "-j4", "-qj 4".
            for (size_t k = 1; k < arg.size(); ++k) {
                char c = arg[k];
                if (c == 'q') {
                    options.quiet = true;
                } else if (c == 'n') {
                    options.dryRun = true;
                } else if (c == 'v') {
                    options.verbose = true;
                } else if (c == 'k') {
                    options.keep = true;
                } else if (c == 'r') {
                    options.recursive = true;
                } else if (c == 'c' || c == 'm') {
                    ChangeSource source{c == 'm', {}};
                    if (k + 1 < arg.size()) {
                        source.value = arg.substr(k + 1);
                    } else if (++i < args.size()) {
                        source.value = args[i];
                    } else {
                        error = std::string("option '-") + c + "' needs a value";
                        return Parsed::usageError;
                    }
                    options.changes.push_back(std::move(source));
                    break;
                } else if (c == 'h') {
                    return Parsed::help;
                } else if (c == 'j') {
                    std::string value;
                    if (k + 1 < arg.size()) {
                        value = arg.substr(k + 1);
                    } else if (++i < args.size()) {
                        value = args[i];
                    } else {
                        error = "option '-j' needs a number";
                        return Parsed::usageError;
                    }
                    if (!ParseJobs(value, options.jobs)) return badJobs(value);
                    break;
                } else {
                    error = "unknown option " + Quoted(std::string("-") + c);
                    if (arg.size() > 2) error += " in " + Quoted(arg);
                    return Parsed::usageError;
                }
            }
        }
    }
    if (!options.changes.empty()) {
        Colour colour;
        if (!positional.empty() && ParseColour(positional[0], colour)) {
            error = "COLOUR1 COLOUR2 cannot go with -c or -m (a file named " + Quoted(positional[0]) +
                    " can be given as ./" + positional[0] + ")";
            return Parsed::usageError;
        }
        if (positional.empty()) {
            error = "missing FILE";
            return Parsed::usageError;
        }
        options.files = std::move(positional);
        return Parsed::run;
    }
    const char *names[] = {"COLOUR1", "COLOUR2"};
    Colour *colours[] = {&options.c1, &options.c2};
    for (size_t k = 0; k < 2; ++k) {
        if (positional.size() <= k) {
            error = std::string("missing ") + names[k];
            return Parsed::usageError;
        }
        if (!ParseColour(positional[k], *colours[k])) {
            error = Quoted(positional[k]) + " is not a colour for " + names[k] +
                    " (R,G,B with whole numbers, or #RRGGBB)";
            return Parsed::usageError;
        }
    }
    if (positional.size() < 3) {
        error = "missing FILE";
        return Parsed::usageError;
    }
    options.files.assign(positional.begin() + 2, positional.end());
    return Parsed::run;
}

std::string Count(uint64_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// "12 pixels (9 of colour 1, 3 of colour 2)", "no pixel", or for equal
// colours "no pixel (colour 1 equals colour 2, found in 5 pixels)". With
// labels (each change's FROM as given), "12 pixels (9 of 255,0,0; 3 of
// #00FF00)".
std::string Changes(const KSwapCount &count, const std::vector<std::string> *labels) {
    if (labels && !labels->empty()) {
        const std::vector<uint64_t> &n = count.perChange;
        if (count.same && !n.empty())
            return "no pixel (" + labels->front() + " is changed into itself, found in " +
                   Count(n[0], "pixel") + ")";
        uint64_t total = 0;
        for (uint64_t each : n) total += each;
        if (total == 0) return "no pixel";
        std::string text = Count(total, "pixel") + " (";
        for (size_t i = 0; i < n.size() && i < labels->size(); ++i)
            text += (i == 0 ? "" : "; ") + std::to_string(n[i]) + " of " + (*labels)[i];
        return text + ")";
    }
    if (count.same)
        return "no pixel (colour 1 equals colour 2, found in " + Count(count.first, "pixel") + ")";
    if (count.first + count.second == 0) return "no pixel";
    return Count(count.first + count.second, "pixel") + " (" + std::to_string(count.first) +
           " of colour 1, " + std::to_string(count.second) + " of colour 2)";
}

// The set of changes a run makes, and how its counts are told.
struct ChangeSet {
    KColourRule rule;
    std::vector<KColourRule::Typed> typed;  // each change as given
    std::vector<std::string> labels;        // each FROM as given; empty for COLOUR1 COLOUR2
};

// One change as it was given, and where.
struct GivenChange {
    std::string from, to;
    std::string where;  // "-c '...'", "map.txt: line 3"
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// FROM=TO, or with blanks between (allowed only in a map file).
bool SplitChange(std::string_view text, bool blanks, std::string &from, std::string &to) {
    text = Trimmed(text);
    size_t cut = text.find('=');
    size_t next = cut + 1;
    if (cut == std::string_view::npos) {
        if (!blanks) return false;
        cut = 0;
        while (cut < text.size() && !IsBlank(text[cut])) ++cut;
        next = cut;
    }
    from = std::string(Trimmed(text.substr(0, cut)));
    to = std::string(Trimmed(text.substr(std::min(next, text.size()))));
    Colour colour;
    return ParseColour(from, colour) && ParseColour(to, colour);
}

// A map file's changes, each naming its line. False with error for a file
// that is not text or a line that is not a change.
bool ReadMap(const std::string &path, std::vector<GivenChange> &out, std::string &error) {
    constexpr size_t kLargest = size_t{1} << 22;  // far more than 256 changes need
    std::string text, why;
    const std::string named = "map file " + Quoted(path);
    // Read with the bound: /dev/zero or an endless pipe costs no more than
    // a file of the largest size.
    switch (ReadText(path, kLargest, text, why)) {
        case TextRead::text:
            break;
        case TextRead::unreadable:
            error = named + " cannot be read: " + why;
            return false;
        case TextRead::tooLarge:
            error = named + " is larger than 4 MiB, too large for a map file";
            return false;
        case TextRead::nul:
            error = named + " is not text (it holds a NUL byte)";
            return false;
        case TextRead::notUtf8:
            error = named + " is not text (it is not UTF-8)";
            return false;
    }
    const size_t before = out.size();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a byte order mark some editors add
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view content = Trimmed(line);
        if (content.empty()) continue;
        if (content[0] == '#' && (content.size() == 1 || IsBlank(content[1]))) continue;  // a comment
        GivenChange change;
        change.where = Quoted(path) + ": line " + std::to_string(number);
        if (!SplitChange(content, true, change.from, change.to)) {
            error = change.where + ": " + Quoted(std::string(line)) +
                    " is not a change (FROM TO or FROM=TO, each R,G,B with whole numbers or #RRGGBB)";
            return false;
        }
        out.push_back(std::move(change));
    }
    // Most likely the wrong file: a run that would change nothing is not
    // what was asked for.
    if (out.size() == before) {
        error = named + " holds no change";
        return false;
    }
    return true;
}

// The run's changes: COLOUR1 and COLOUR2 exchanged, or every -c and -m in
// argument order, checked as a whole before any file is touched.
bool MakeChanges(const Options &options, ChangeSet &set, std::string &error) {
    if (options.changes.empty()) {
        const Colour &a = options.c1, &b = options.c2;
        set.rule = KColourRule::Swap(a.red, a.green, a.blue, b.red, b.green, b.blue);
        set.typed = {{{a.red, a.green, a.blue}, {b.red, b.green, b.blue}},
                     {{b.red, b.green, b.blue}, {a.red, a.green, a.blue}}};
        set.typed.resize(set.rule.Changes().size());
        return true;
    }
    std::vector<GivenChange> given;
    for (const ChangeSource &source : options.changes) {
        if (source.map) {
            if (!ReadMap(source.value, given, error)) return false;
            continue;
        }
        GivenChange change;
        change.where = "-c " + Quoted(source.value);
        if (!SplitChange(source.value, false, change.from, change.to)) {
            error = Quoted(source.value) +
                    " is not a change for -c (FROM=TO, each R,G,B with whole numbers or #RRGGBB)";
            return false;
        }
        given.push_back(std::move(change));
    }
    if (given.empty()) {
        error = "-c and -m give no change";
        return false;
    }
    if (given.size() > KColourRule::kMaxChanges) {
        error = std::to_string(given.size()) + " changes given; at most " +
                std::to_string(KColourRule::kMaxChanges) + " can be made at once";
        return false;
    }
    std::unordered_map<uint32_t, size_t> seen;  // each FROM to the change that gave it
    for (size_t i = 0; i < given.size(); ++i) {
        Colour from, to;
        ParseColour(given[i].from, from);
        ParseColour(given[i].to, to);
        const int32_t values[] = {from.red, from.green, from.blue};
        for (int32_t v : values) {
            if (v < 0 || v > 255) {
                error = given[i].where + ": FROM " + Quoted(given[i].from) +
                        " has a value outside 0..255, so no pixel can be of that colour";
                return false;
            }
        }
        const uint32_t key = static_cast<uint32_t>(from.red) << 16 | static_cast<uint32_t>(from.green) << 8 |
                             static_cast<uint32_t>(from.blue);
        const auto [earlier, first] = seen.emplace(key, i);
        if (!first) {
            error = given[i].where + ": FROM " + Quoted(given[i].from) + " is already changed by " +
                    given[earlier->second].where + "; a colour can be changed only once";
            return false;
        }
        set.typed.push_back({{from.red, from.green, from.blue}, {to.red, to.green, to.blue}});
        set.labels.push_back(given[i].from);
    }
    return KColourRule::Make(set.typed, set.rule, error);
}

// A file the command line refuses itself, before the engine sees it.
FileResult Refusal(KFailure reason, std::string why = {}) {
    FileResult refusal(1, reason);
    refusal.why = why.empty() ? KFailureText(reason) : std::move(why);
    return refusal;
}

// The FILE operands as the run takes them: patterns expanded where the
// system leaves them to the program, folders walked with -r. refused holds
// the paths the command line itself refuses, with why.
std::vector<std::string> Operands(const Options &options,
                                  std::unordered_map<std::string, FileResult> &refused,
                                  std::vector<std::string> &notes) {
    std::vector<std::string> files;
    for (terminal::Operand &operand : terminal::ExpandPatterns(options.files)) {
        if (operand.matchedNothing) {
            refused[operand.path] = Refusal(kfNotFound, "no file matches this pattern");
        } else if (terminal::PathTooLong(operand.path)) {
            refused[operand.path] = Refusal(kfPathTooLong);
        } else if (terminal::IsFolder(operand.path)) {
            if (!options.recursive) {
                refused[operand.path] = Refusal(kfIsFolder, "a folder (-r processes the image files in it)");
            } else {
                // Every file the walk finds has its line; so has every folder
                // it cannot read and everything it cannot reach.
                for (terminal::Walked &walked : terminal::WalkFolder(operand.path, KIsImageName)) {
                    switch (walked.kind) {
                        case terminal::Walked::skippedLink:
                            notes.push_back(ShownName(walked.path) + ": skipped, a link to a folder");
                            continue;
                        case terminal::Walked::unreadable:
                            refused[walked.path] =
                                Refusal(kfCannotOpen, "a folder that cannot be read: " + walked.why);
                            break;
                        case terminal::Walked::unreachable:
                            refused[walked.path] = Refusal(kfPathTooLong);
                            break;
                        case terminal::Walked::file:
                            break;
                    }
                    files.push_back(std::move(walked.path));
                }
                continue;
            }
        }
        files.push_back(std::move(operand.path));
    }
    return files;
}

void AppendNameMember(std::string &line, const char *member, const std::string &name) {
    line += std::string(",\"") + member + "\":" + JsonString(name);
    if (!IsUtf8(name)) line += std::string(",\"") + member + "_bytes\":" + JsonBytes(name);
}

std::string JsonNumber(int64_t n) {
    return n < 0 ? "null" : std::to_string(n);
}

std::string JsonColour(const int (&c)[3]) {
    return "[" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "]";
}

// One file's result as a line of JSON, without its newline.
std::string JsonLine(const std::string &path, const FileResult &r, bool dryRun, bool keepFormat,
                     const ChangeSet &set) {
    std::string line = "{";
    AppendNameMember(line, "path", path);
    line.erase(1, 1);  // the comma before the first member
    const bool ok = r.result == 0;
    const bool leftAsIs = ok && r.counted && (keepFormat || r.count.writtenAs) && r.count.leftAsIs;
    const bool began = r.reason == kfCopyKept || r.reason == kfWrittenAsNew || r.reason == kfOtherFileKept;
    const char *outcome = ok ? (dryRun ? (leftAsIs ? "would be left" : "would be done")
                                       : (leftAsIs ? "left as it was" : "done"))
                             : (began ? "failed" : "refused");
    line += std::string(",\"outcome\":\"") + outcome + "\"";
    if (ok) {
        line += ",\"reason\":null,\"text\":null";
    } else {
        line += std::string(",\"reason\":\"") + NameOf(r.reason).code + "\"";
        line += ",\"text\":" + JsonString(r.why.empty() ? KFailureText(r.reason) : r.why);
    }
    line += ",\"changes\":";
    if (!r.counted) {
        line += "null";
    } else {
        line += "[";
        for (size_t i = 0; i < set.typed.size(); ++i) {
            const uint64_t pixels = i < r.count.perChange.size() ? r.count.perChange[i] : 0;
            line += (i == 0 ? "{\"from\":" : ",{\"from\":") + JsonColour(set.typed[i].from) +
                    ",\"to\":" + JsonColour(set.typed[i].to) + ",\"pixels\":" + std::to_string(pixels) + "}";
        }
        line += "]";
    }
    line += ",\"size_before\":" + JsonNumber(r.sizeBefore) + ",\"size_after\":" + JsonNumber(r.sizeAfter);
    if (r.keptCopy.empty())
        line += ",\"kept_copy\":null";
    else
        AppendNameMember(line, "kept_copy", r.keptCopy);
    // What a new file lacks is told after the cause, as in "written as a new
    // file (overwrite failed: ...); its owner could not be kept".
    const size_t lostAt = r.reason == kfWrittenAsNew ? r.why.find("); ") : std::string::npos;
    line += ",\"lost\":" +
            (lostAt == std::string::npos ? std::string("null") : JsonString(r.why.substr(lostAt + 3)));
    return line + "}";
}

}  // namespace

void ReportKeptCopy(const char *file, const char *copy) {
    const std::string line = std::string(kProgram) + ": " + ShownName(file) +
                             ": stopped during its overwrite, which may have left it half-written; the "
                             "complete result is kept as " +
                             ShownName(copy) + "\n";
    // Straight to the descriptor: the stream may be in use by a thread this
    // end interrupts.
    terminal::WriteErrorNow(line);
}

std::string ResultLine(const std::string &path, const FileResult &r, bool dryRun, bool keepFormat,
                       const std::vector<std::string> *labels) {
    const std::string name = ShownName(path);
    if (r.result == 0) {
        const bool leftAsIs = (keepFormat || r.count.writtenAs) && r.count.leftAsIs;
        if (dryRun)
            return name + ": would change " + Changes(r.count, labels) +
                   (leftAsIs            ? std::string(" and be left as it is")
                    : r.count.writtenAs ? std::string(" and be rewritten as ") + r.count.writtenAs
                    : keepFormat        ? std::string(" and be rewritten in its own format")
                                        : std::string(" and be rewritten as a 24-bit BMP"));
        if (r.counted)
            return name + ": done, changed " + Changes(r.count, labels) +
                   (leftAsIs ? "; left as it was" : "");
        return name + ": done";
    }
    // Every name inside the reason shown as the file's own name is.
    std::string why = !r.shownWhy.empty() ? r.shownWhy : r.why.empty() ? KFailureText(r.reason) : r.why;
    // The copy, where the words do not name it already.
    if (r.reason == kfCopyKept && !r.keptCopy.empty() && why == KFailureText(kfCopyKept))
        why += " as " + ShownName(r.keptCopy);
    if (r.reason == kfOtherFileKept && !r.keptCopy.empty())
        why = "changed by another program during the replace; the new picture is under " + name +
              ", and what that program had written was kept as " + ShownName(r.keptCopy);
    if (dryRun)
        why = r.counted
                  ? "would change " + Changes(r.count, labels) + ", but the write would be refused: " + why
                  : "would fail: " + why;
    return std::string(kProgram) + ": " + name + ": " + why;
}

int RunSwapTool(const std::vector<std::string> &args, FILE *out, FILE *err, bool terminal) {
    Options options;
    std::string error;
    ChangeSet changes;
    const auto usageError = [&] {
        Emit(err, std::string(kProgram) + ": " + error + "\nTry '" + kProgram +
                      " --help' for more information.\n");
        return 2;
    };
    switch (ParseArgs(args, options, error)) {
        case Parsed::help:
            return Emit(out, std::string(kHelp) + ExtensionList() + kReasonsHeading + ReasonList() + "\n" +
                                 terminal::kSystemHelp + kHelpEnd)
                       ? 0
                       : 1;
        case Parsed::version:
            return Emit(out, std::string(kProgram) + " " + TAVELIN_VERSION + "\n") ? 0 : 1;
        case Parsed::usageError:
            return usageError();
        case Parsed::run:
            break;
    }
    if (!MakeChanges(options, changes, error)) return usageError();

    unsigned jobs = options.jobs;
    SmallFiles small;
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
        // Small files spend most of their time waiting on the disk's flush:
        // more of them in flight overlap those waits at little cost in
        // memory (16 x 4 MiB at most beyond the jobs' own).
        small.extra = std::max(jobs, 16u) - jobs;
        small.eachBytes = 4u << 20;
        const bool backup = options.backup;
        small.cost = [backup](const std::string &path) { return MemoryCost(path, backup); };
    }
    const unsigned total = terminal::JobsWithinLimits(jobs + small.extra);
    jobs = std::min(jobs, total);
    small.extra = total - jobs;

    std::unordered_map<std::string, FileResult> refused;
    std::vector<std::string> notes;
    const std::vector<std::string> files = Operands(options, refused, notes);
    if (options.verbose)
        for (const std::string &note : notes) Emit(err, std::string(kProgram) + ": " + note + "\n");
    const bool dry = options.dryRun;
    const std::vector<std::string> *labels = changes.labels.empty() ? nullptr : &changes.labels;
    ProgressLine progress(err, terminal && !options.quiet, files.size());
    size_t failed = 0;
    BatchEvents events;
    events.progressMillis = 250;
    events.result = [&](size_t i, const FileResult &r) {
        progress.Clear();
        if (r.result != 0) ++failed;
        // Flushed line by line, so the order holds when out and err share one
        // file.
        if (options.json) {
            Emit(out, JsonLine(files[i], r, dry, options.keep, changes) + "\n");
            if (r.result != 0) Emit(err, ResultLine(files[i], r, dry, options.keep, labels) + "\n");
        } else {
            Emit(r.result == 0 ? out : err, ResultLine(files[i], r, dry, options.keep, labels) + "\n");
        }
    };
    events.progress = [&](size_t done, size_t current) {
        if (current < files.size()) progress.Show(done, ShownName(files[current]));
    };
    Job job;
    job.rule = &changes.rule;
    job.mode = options.keep ? ksmKeep : ksmBmp24;
    job.dryRun = dry;
    job.count = options.verbose || options.json;
    job.sizes = options.json;
    if (options.backup) job.backupSuffix = options.backupSuffix;
    SwapFiles(
        files, options.c1, options.c2, jobs, events,
        [&job, &refused](const std::string &path, const Colour &, const Colour &) {
            const auto it = refused.find(path);
            if (it != refused.end()) return it->second;
            return ProcessOneFile(path, job);
        },
        small);
    ksig::FinishStop();
    progress.Clear();

    const size_t done = files.size() - failed;
    const std::string summary = dry ? Count(done, "file") + " would be done, " + std::to_string(failed) +
                                          " would fail; nothing was written\n"
                                    : Count(done, "file") + " done, " + std::to_string(failed) + " failed\n";
    FILE *const summaryTo = options.json ? err : out;
    if (!Emit(summaryTo, summary) || ferror(out)) {
        Emit(err, std::string(kProgram) + ": cannot write the results to standard output\n");
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace swapcli
