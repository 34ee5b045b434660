// Internal to the engine: what the swap and its dry run share, so that both
// judge a file the same way.
#pragma once

#include <cstdio>
#include <memory>

#include "KHeaders.h"
#include "KRgb.h"
#include "Replace.h"

namespace kswap {

struct CloseFile {
    void operator()(FILE *file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, CloseFile>;

// The one way into a swap or a dry run: the path resolved once by the target
// (the file replaced is the file that was read), the headers, and the swap's
// size limits, all before any memory is taken for pixels. 1 with the file
// open at `file`; 0 with the reason (KLastFailure).
int OpenForSwap(kreplace::Target &target, const char *path, OpenFile &file, KHeaders &headers);

}  // namespace kswap
