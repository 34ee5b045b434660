#include "SwapTool.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <unordered_set>

#include "ProgressLine.h"
#include "ShownName.h"
#include "TavelinVersion.h"
#include "Terminal.h"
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
    "Exchange two colours in image files: every pixel of COLOUR1 becomes COLOUR2\n"
    "and every pixel of COLOUR2 becomes COLOUR1. Each FILE is written back in place\n"
    "under its own name: a PNG as PNG; any other file as an uncompressed 24-bit BMP,\n"
    "whatever its format was, or with -k in its own format.\n"
    "\n"
    "Reads BMP (1, 4, 8, 16, 24 or 32 bits per pixel, plain, with colour masks, or\n"
    "run-length coded at 4 and 8 bits; Windows and OS/2 headers) and binary PPM\n"
    "(P6) and PGM (P5), and PNG. A PNG changes only in the swapped colours: a\n"
    "palette PNG in its palette entries, any other in its image data (and a\n"
    "transparent colour key that follows its colour); every other chunk is kept\n"
    "byte for byte, and a file in which no byte would change is not written.\n"
    "Animated PNG is refused.\n"
    "\n"
    "A colour is R,G,B (three whole numbers, e.g. 255,0,0 or -5,10,10) or #RRGGBB.\n"
    "A value outside 0 to 255 never matches a pixel, and is clamped to 0 or 255\n"
    "where the colour is written.\n"
    "\n"
    "Options:\n"
    "  -n, --dry-run  write nothing: report for each FILE how many pixels would\n"
    "                 change and whether its write would be refused\n"
    "  -v, --verbose  after each file done, report how many pixels changed\n"
    "  -k, --keep-format\n"
    "                 keep each FILE in its own format (below)\n"
    "  -j, --jobs N   process up to N files at once (default: number of processors;\n"
    "                 fewer when the limit on open files allows no more)\n"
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
    "table (they read as black) when black is one of the two colours.\n"
    "\n"
    "A file named more than once, by the same or another path or through a link,\n"
    "is processed once per mention, one time after the other in argument order.\n"
    "\n"
    "Results come in argument order: \"FILE: done\" on standard output for each\n"
    "file processed, and \"tavelin-swap: FILE: REASON\" on standard error for each\n"
    "file that could not be processed. Such a file is left untouched, except where\n"
    "the reason says otherwise: after an overwrite in place failed, the complete\n"
    "result was either written under the name as a new file or kept as a copy\n"
    "beside it, and the reason names the copy and what was lost. The reasons\n"
    "(most name the refused value, as in \"unsupported bit depth 2\"): cannot be\n"
    "opened, not a BMP, PNM or PNG file, unsupported BMP header, unsupported bit depth,\n"
    "unsupported BMP compression, BMP holding a JPEG or PNG picture, Huffman-coded\n"
    "OS/2 BMP, RLE24-coded OS/2 BMP, run-length coding not valid in this file, RLE\n"
    "file with skipped pixels, malformed BMP, colour masks missing or not\n"
    "contiguous, dimensions not valid, picture too large for the format,\n"
    "file ends early, read error, maximum sample value not supported, the PNG reasons\n"
    "(damaged PNG signature, PNG chunk CRC mismatch, invalid PNG header, PNG\n"
    "chunks missing, misplaced or invalid, unknown critical PNG chunk, animated\n"
    "PNG not supported yet, PNG image data damaged or of the wrong length, a\n"
    "colour the PNG cannot hold, the swap would change which pixels are\n"
    "transparent, palette indices beyond the table read as black, which cannot\n"
    "change), with -k also a colour the file's own format cannot hold and pixels\n"
    "with an index outside the colour table are black, and no entry can change\n"
    "them,\n"
    "not enough memory, cannot be written, no space left on the device, permission\n"
    "denied, read-only file system, name too long, in use by another program\n"
    "(Windows), file changed while it was\n"
    "processed, could not be overwritten; the complete result was kept (which\n"
    "names the kept copy), written as a new file (which says why and what became\n"
    "of the file's other hard links or its owner, group, extended attributes or\n"
    "mode), and changed by another program during the replace; the new picture\n"
    "took the name, and what that program had written was kept (which names both).\n"
    "A summary line follows: files done, files failed.\n"
    "On a terminal, a progress line on standard error shows the files done of the\n"
    "total, the current file and the elapsed time.\n"
    "\n";

// After the system's own paragraphs (terminal::kSystemHelp).
const char kHelpEnd[] =
    "\n"
    "A name with control characters or bytes that are not UTF-8 is shown quoted\n"
    "as $'...' with escapes (\\e, \\n, \\xHH), so it cannot act on the terminal.\n"
    "\n"
    "Exit status: 0 every file was processed, 1 some file failed (in a dry run:\n"
    "would fail), 2 usage error.\n";

struct Options {
    bool quiet = false;
    bool dryRun = false;
    bool verbose = false;
    bool keep = false;
    unsigned jobs = 0;  // 0: one per processor
    Colour c1, c2;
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
// colours "no pixel (colour 1 equals colour 2, found in 5 pixels)".
std::string Changes(const KSwapCount &count) {
    if (count.same)
        return "no pixel (colour 1 equals colour 2, found in " + Count(count.first, "pixel") + ")";
    if (count.first + count.second == 0) return "no pixel";
    return Count(count.first + count.second, "pixel") + " (" + std::to_string(count.first) +
           " of colour 1, " + std::to_string(count.second) + " of colour 2)";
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

std::string ResultLine(const std::string &path, const FileResult &r, bool dryRun, bool keepFormat) {
    const std::string name = ShownName(path);
    if (r.result == 0) {
        const bool leftAsIs = (keepFormat || r.count.png) && r.count.leftAsIs;
        if (dryRun)
            return name + ": would change " + Changes(r.count) +
                   (leftAsIs      ? " and be left as it is"
                    : r.count.png ? " and be rewritten as PNG"
                    : keepFormat  ? " and be rewritten in its own format"
                                  : " and be rewritten as a 24-bit BMP");
        if (r.counted)
            return name + ": done, changed " + Changes(r.count) + (leftAsIs ? "; left as it was" : "");
        return name + ": done";
    }
    std::string why = r.why.empty() ? KFailureText(r.reason) : r.why;
    if (r.reason == kfCopyKept && !r.keptCopy.empty()) why += " as " + ShownName(r.keptCopy);
    if (r.reason == kfOtherFileKept && !r.keptCopy.empty())
        why = "changed by another program during the replace; the new picture is under " + name +
              ", and what that program had written was kept as " + ShownName(r.keptCopy);
    if (dryRun)
        why = r.counted ? "would change " + Changes(r.count) + ", but the write would be refused: " + why
                        : "would fail: " + why;
    return std::string(kProgram) + ": " + name + ": " + why;
}

int RunSwapTool(const std::vector<std::string> &args, FILE *out, FILE *err, bool terminal) {
    Options options;
    std::string error;
    switch (ParseArgs(args, options, error)) {
        case Parsed::help:
            return Emit(out, std::string(kHelp) + terminal::kSystemHelp + kHelpEnd) ? 0 : 1;
        case Parsed::version:
            return Emit(out, std::string(kProgram) + " " + TAVELIN_VERSION + "\n") ? 0 : 1;
        case Parsed::usageError:
            Emit(err, std::string(kProgram) + ": " + error + "\nTry '" + kProgram +
                          " --help' for more information.\n");
            return 2;
        case Parsed::run:
            break;
    }

    unsigned jobs = options.jobs;
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    jobs = terminal::JobsWithinLimits(jobs);

    // A pattern that matched nothing stays in its place, and fails there.
    std::vector<std::string> files;
    std::unordered_set<std::string> unmatched;
    for (terminal::Operand &operand : terminal::ExpandPatterns(options.files)) {
        if (operand.matchedNothing) unmatched.insert(operand.path);
        files.push_back(std::move(operand.path));
    }
    const bool dry = options.dryRun;
    ProgressLine progress(err, terminal && !options.quiet, files.size());
    size_t failed = 0;
    BatchEvents events;
    events.progressMillis = 250;
    events.result = [&](size_t i, const FileResult &r) {
        progress.Clear();
        if (r.result != 0) ++failed;
        // Flushed line by line, so the order holds when out and err share one
        // file.
        Emit(r.result == 0 ? out : err, ResultLine(files[i], r, dry, options.keep) + "\n");
    };
    events.progress = [&](size_t done, size_t current) {
        if (current < files.size()) progress.Show(done, ShownName(files[current]));
    };
    const KSwapMode mode = options.keep ? ksmKeep : ksmBmp24;
    using OneFile = FileResult (*)(const std::string &, const Colour &, const Colour &, KSwapMode);
    const OneFile one = dry ? CountOneFile : options.verbose ? SwapAndCountOneFile : SwapOneFile;
    SwapFiles(files, options.c1, options.c2, jobs, events,
              [one, mode, &unmatched](const std::string &path, const Colour &c1, const Colour &c2) {
                  if (unmatched.count(path) != 0) {
                      FileResult none(1, kfCannotOpen);
                      none.why = "no file matches this pattern";
                      return none;
                  }
                  return one(path, c1, c2, mode);
              });
    progress.Clear();

    const size_t done = files.size() - failed;
    const std::string summary = dry ? Count(done, "file") + " would be done, " + std::to_string(failed) +
                                          " would fail; nothing was written\n"
                                    : Count(done, "file") + " done, " + std::to_string(failed) + " failed\n";
    if (!Emit(out, summary) || ferror(out)) {
        Emit(err, std::string(kProgram) + ": cannot write the results to standard output\n");
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace swapcli
