// Internal to the engine: what makes a file format, described once by its
// folder, and the one table of them that the driver, the load and the
// sniffer ask. A format folder gives its signature test, its headers stage,
// its pixel decoder and its keep mode's plan; the core adds nothing per
// format.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "KColourList.h"
#include "KColourRule.h"
#include "KDecode.h"
#include "KFormatList.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSwap.h"
#include "KeepLayout.h"
#include "os/Replace.h"

namespace kformat {

// What the driver asks of a plan.
enum class Ask {
    swap,   // write the result
    count,  // the dry run: count what would change and judge the write, writing nothing
    judge,  // keep mode's verdict: whether the file would be taken, without counting pixels
};

// One file on its way through a plan: open, its headers read and checked
// against the mode's size limits.
struct Job {
    kreplace::Target &target;
    kswap::OpenFile &file;
    const KHeaders &headers;
    const char *path;
    const KColourRule &rule;
    Ask ask;
    bool counted;  // a swap counts what it changes too
    KSwapCount &count;
};

// 0 when done, or, asked to count or judge, when the file would be taken
// (count.writeRefused then says whether its write would be); 1 with the
// reason recorded.
using Plan = int (*)(Job &job);

struct Format {
    KFormat id;
    // Whether the first n bytes of a file (at most kheaders::kSniffBytes)
    // are this format's signature.
    bool (*recognise)(const unsigned char *bytes, size_t n);
    int (*readHeaders)(FILE *file, KHeaders &headers);
    int (*decodePixels)(FILE *file, const KHeaders &headers, const kdecode::RowTarget &target,
                        const std::atomic<bool> *cancel);
    // For data the headers cannot promise gives every pixel a colour: a
    // pass over it that takes no memory for pixels, made before any is
    // taken (kdecode::CheckCoverage). 1, or 0 with the reason; null when
    // the headers' checks suffice.
    int (*checkCoverage)(FILE *file, const KHeaders &headers, const std::atomic<bool> *cancel);
    // Its pixels may carry opacity, which a load keeps in an alpha plane.
    bool alpha;
    // Written back in its own form in either mode: the default mode is its
    // keep plan, and no 24-bit BMP's size limits apply. Otherwise the
    // default mode writes the picture's planes as a 24-bit BMP.
    bool ownFormAlways;
    Plan keep;
    // For keep mode's shared plan (kkeep::KeepPlan): where this file's
    // colours are; null for a format with a plan of its own.
    kkeep::Describe describeKeep;
    const KFormatNames &names;
    // The colours of every picture the file holds, read with every check a
    // swap makes; null for a single picture, whose pixel decoder's rows are
    // taken.
    int (*collectColours)(FILE *file, const KHeaders &headers, KUsedColours &into) = nullptr;
};

// Every format, in the order their signatures are tried.
const std::vector<const Format *> &Table();
// The entry for a format the headers stage named.
const Format &Of(KFormat id);
// The first format whose signature the bytes carry; nullptr for none.
const Format *Recognise(const unsigned char *bytes, size_t n);

}  // namespace kformat

// Each folder's entries, listed by the table.
namespace kbmp {
extern const kformat::Format kFormat;
}
namespace kpnm {
extern const kformat::Format kPpmFormat, kPgmFormat;
}
namespace kgif {
extern const kformat::Format kFormat;
}
namespace kpng {
extern const kformat::Format kFormat;
}
namespace kkeep {
// Keep mode's plan for a format that tells it where the colours are
// (describeKeep).
int KeepPlan(kformat::Job &job);
}  // namespace kkeep
