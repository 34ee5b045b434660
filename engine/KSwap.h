// Internal to the engine: the plans the driver hands a file to once it has
// opened it and read its headers, one for each format and mode, and what
// they share so that a swap and its dry run judge a file the same way.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "KColourRule.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "os/Replace.h"
#include "png/Png.h"

namespace kswap {

struct CloseFile {
    void operator()(FILE *file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, CloseFile>;

// Counts, a row at a time, the pixels a swap changes (KSwapCount). Every
// pixel of one colour becomes the same other colour, so whether a kind of
// pixel changes is settled once, and only kinds that change are counted.
class Counter {
public:
    Counter(const KColourRule &rule, KSwapCount &into);
    // Call before the row is swapped.
    void Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width);

private:
    const KColourRule &rule_;
    kpix::SwapColour c1_, c2_;
    bool countFirst_, countSecond_;
    std::vector<uint8_t> counted_;  // by change: its pixels are counted
    KSwapCount &count_;
};

// Per-change counts into count, first and second with them.
void SetPerChange(KSwapCount &count, std::vector<uint64_t> perChange);

// PNG, examined whole (pixels, palette, tRNS key) with the rewrite's own
// rules: the counts of a swap, and the dry run from the open file.
void CountOf(const kpng::Examination &e, const KColourRule &rule, KSwapCount &count);
int CountPng(kreplace::Target &target, OpenFile &file, const KColourRule &rule, KSwapCount &count);
// The swap of a PNG: 0 when done (written only when some byte changes), 1
// with the reason.
int SwapPng(kreplace::Target &target, OpenFile &file, const char *path, const KColourRule &rule,
            KSwapCount &count);

}  // namespace kswap

namespace kkeep {

// Keep mode's plan for a BMP, PPM or PGM file: the file is written, through
// the sound replace, only when some byte changes; a file with nothing to
// change is left exactly as it was. 0 when done; 1 with the reason recorded,
// the file untouched. count, when given, is filled in when the result is 0.
//
// With dry set nothing is written: 0 when keep mode would take the file, with
// writeRefused from the replace's own checks when there is something to
// write. Without count the pixels are not counted, so a palette file's
// indexes are read only when black must change and some index can lie
// outside its table.
int Plan(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &headers, const char *path,
         const KColourRule &rule, KSwapCount *count, bool dry, KFailure &writeRefused);

}  // namespace kkeep
