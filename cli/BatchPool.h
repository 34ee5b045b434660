// The batch runner: a pool of workers that processes a list of files in
// parallel and hands the results back in argument order. The program, its
// tests and the benchmark all drive this same code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KRgb.h"

namespace swapcli {

// A colour as the engine takes it: each value a signed 32-bit integer, so a
// value outside 0 to 255 never matches and is clamped when written.
struct Colour {
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
    bool operator==(const Colour &) const = default;
};

struct FileResult {
    FileResult() = default;
    FileResult(int processed, KFailure why) : result(processed), reason(why) {}

    int result = 1;  // SwapColorsInFile's convention: 0 processed, 1 failed
    KFailure reason = kfNone;
    // The reason in words naming the refused value, where the engine gave
    // them; names in them as they are (for --json, which escapes them).
    std::string why;
    // The same words with every name in them (a backup, a kept copy) as
    // ShownName shows it, for the text lines; empty where the engine gave no
    // words (why is then the command line's own, and names nothing).
    std::string shownWhy;
    // shownWhy in Japanese; for the command line's own words, those words.
    std::string shownWhyJa;
    // With kfCopyKept: where the complete result was kept; with
    // kfOtherFileKept: where the file found in the result's place was kept.
    std::string keptCopy;
    // The pixels the swap changes (or would change), when they were counted.
    bool counted = false;
    KSwapCount count;
    // The file's size before and after, when asked for; -1 when not known.
    int64_t sizeBefore = -1;
    int64_t sizeAfter = -1;
    // --list-colours: what the file's pixels show.
    struct Listed {
        uint64_t colours = 0, pixels = 0;
        uint64_t unmatched = 0;  // 16-bit pixels no colour matches, left out
        bool again = false;      // the file was listed already, under another name
    } listed;
};

// What a run does to each file.
struct Job {
    const KColourRule *rule = nullptr;
    KSwapMode mode = ksmDefault;
    bool dryRun = false;
    bool count = false;        // count the pixels the swap changes
    bool sizes = false;        // record the file's size before and after
    std::string backupSuffix;  // empty: no backup
};

// One file as job says.
FileResult ProcessOneFile(const std::string &path, const Job &job);

// Processes one file; called on a worker thread.
using ProcessFile = std::function<FileResult(const std::string &path, const Colour &c1, const Colour &c2)>;

// The swap itself, with its outcome.
FileResult SwapOneFile(const std::string &path, const Colour &c1, const Colour &c2,
                       KSwapMode mode = ksmDefault);
// The swap, with the pixels it changes counted in the same load.
FileResult SwapAndCountOneFile(const std::string &path, const Colour &c1, const Colour &c2,
                               KSwapMode mode = ksmDefault);
// The dry run: the counts and whether the write would be refused, nothing
// written. A refused write is a failure with that reason, counts kept.
FileResult CountOneFile(const std::string &path, const Colour &c1, const Colour &c2,
                        KSwapMode mode = ksmDefault);

struct BatchEvents {
    // Each file's result, strictly in argument order, on the calling thread.
    std::function<void(size_t index, const FileResult &result)> result;
    // Now and then while waiting, on the calling thread: files finished so
    // far and the first file whose result is still awaited.
    std::function<void(size_t finished, size_t current)> progress;
    // How often progress is called while nothing else happens; 0: only when
    // a result arrives.
    unsigned progressMillis = 0;
    // For tests: called on a worker, under the pool's lock, after every
    // change to the number of files ready to start or being processed.
    std::function<void(size_t ready, size_t running)> scheduled;
};

// Beyond the jobs, small files may be in flight at once: most of their time
// goes in waiting for the disk to flush them, which costs no processor, and
// their waits overlap.
struct SmallFiles {
    unsigned extra = 0;      // workers beyond jobs, taking only small files
    uint64_t eachBytes = 0;  // what a small file may cost in memory at most
    // What processing path would cost in memory; the most there is when that
    // cannot be told.
    std::function<uint64_t(const std::string &path)> cost;
};

// Runs process over every path with up to jobs workers, and small.extra more
// for files that small.cost puts within small.eachBytes. A file named more
// than once (by any path that reaches the same file) is processed once per
// mention, one after the other in argument order, never by two workers at
// once. Returns the results in argument order. Once a stop has begun
// (ksig::Stopping) no file starts; the stop then ends the program.
std::vector<FileResult> SwapFiles(
    const std::vector<std::string> &paths, const Colour &c1, const Colour &c2, unsigned jobs,
    const BatchEvents &events = {},
    const ProcessFile &process = [](const std::string &path, const Colour &c1,
                                    const Colour &c2) { return SwapOneFile(path, c1, c2); },
    const SmallFiles &small = {});

// What the engine needs in memory for the file at path: its bytes and its
// pixels, as its header gives them. With keepAccessTime, a header that cannot
// be read without moving the file's access time (which a backup copies) is
// not read, and the cost is the most there is.
uint64_t MemoryCost(const std::string &path, bool keepAccessTime = false);

}  // namespace swapcli
