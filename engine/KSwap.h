// Internal to the engine: what the plans the driver hands a file to share,
// so that a swap and its dry run judge a file the same way, and keep mode's
// plan for the formats whose default mode writes a 24-bit BMP.
#pragma once

#include <cstdio>
#include <memory>
#include <vector>

#include "KColourRule.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "os/Replace.h"

namespace kswap {

struct CloseFile {
    void operator()(FILE *file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, CloseFile>;

// The counts of a plan, one for each of the rule's changes, as the front
// ends read them: per change, first and second with them, and whether the
// colours are equal.
void SetCounts(KSwapCount &count, const KColourRule::Counts &counts, const KColourRule &rule);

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
