// Internal to the engine: what the swap and its dry run share, so that both
// judge a file the same way.
#pragma once

#include <cstdio>
#include <memory>

#include "KHeaders.h"
#include "KRgb.h"
#include "Pixels.h"
#include "png/Png.h"
#include "os/Replace.h"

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

// Counts, a row at a time, the pixels a swap of c1 and c2 changes (KSwapCount).
// Every pixel of one colour becomes the same other colour, so whether a kind
// of pixel changes is settled once, and only kinds that change are counted.
class Counter {
public:
    Counter(kpix::SwapColour c1, kpix::SwapColour c2, KSwapCount &into);
    // Call before the row is swapped.
    void Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width);

private:
    kpix::SwapColour c1_, c2_;
    bool countFirst_, countSecond_;
    KSwapCount &count_;
};

// PNG, examined whole (pixels, palette, tRNS key) with the rewrite's own
// rules: the counts of a swap, and the dry run from the open file.
void CountOf(const kpng::Examination &e, kpix::SwapColour c1, kpix::SwapColour c2, KSwapCount &count);
int CountPng(kreplace::Target &target, OpenFile &file, kpix::SwapColour c1, kpix::SwapColour c2,
             KSwapCount &count);
// The swap of a PNG opened by OpenForSwap: 0 when done (written only when
// some byte changes), 1 with the reason.
int SwapPng(kreplace::Target &target, OpenFile &file, const char *path, kpix::SwapColour c1,
            kpix::SwapColour c2, KSwapCount &count);

}  // namespace kswap
