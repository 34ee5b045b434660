// tavelin-swap: the colour swap of the window, for scripts. The batch runner
// and the argument handling live here so that the program, its tests and the
// benchmark all drive the same code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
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

// "R,G,B" (signed 32-bit decimal values, nothing else around them) or
// "#RRGGBB". False for anything else.
bool ParseColour(std::string_view text, Colour &colour);

struct FileResult {
    int result = 1;  // SwapColorsInFile's convention: 0 processed, 1 failed
    KFailure reason = kfNone;
};

// Processes one file; called on a worker thread. The default calls
// SwapColorsInFile and asks the engine for the reason on the same thread.
using ProcessFile = std::function<FileResult(const std::string &path, const Colour &c1, const Colour &c2)>;
FileResult SwapOneFile(const std::string &path, const Colour &c1, const Colour &c2);

struct BatchEvents {
    // Each file's result, strictly in argument order, on the calling thread.
    std::function<void(size_t index, const FileResult &result)> result;
    // Now and then while waiting, on the calling thread: files finished so
    // far and the first file whose result is still awaited.
    std::function<void(size_t finished, size_t current)> progress;
    // How often progress is called while nothing else happens; 0: only when
    // a result arrives.
    unsigned progressMillis = 0;
};

// Runs process over every path with up to jobs workers. A file named more
// than once (by any path that reaches the same file) is processed once per
// mention, one after the other in argument order, never by two workers at
// once. Returns the results in argument order.
std::vector<FileResult> SwapFiles(const std::vector<std::string> &paths, const Colour &c1, const Colour &c2,
                                  unsigned jobs, const BatchEvents &events = {},
                                  const ProcessFile &process = SwapOneFile);

// The whole program: parses args (without the program name), runs the batch
// and reports to out and err. terminal says whether err is a terminal, which
// is when the progress line is shown. Returns the exit status: 0 every file
// processed, 1 some file failed, 2 usage error.
int RunSwapTool(const std::vector<std::string> &args, FILE *out, FILE *err, bool terminal);

}  // namespace swapcli
