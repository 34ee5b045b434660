// The colours a file's pixels show: the format's own stage where it has one
// (every frame of an animation), else its pixel decoder's rows one at a
// time, without the picture's planes.
#include <cstdlib>
#include <new>

#include "KColourList.h"
#include "KDecode.h"
#include "KFile.h"
#include "KFormats.h"
#include "KHeaders.h"
#include "KSwap.h"
#include "os/Replace.h"

KUsedColours::KUsedColours() : pages_(size_t{1} << (24 - kPageBits)) {}

void KUsedColours::Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, size_t width) {
    // Neighbours often share a colour: one count for each run of them.
    size_t x = 0;
    while (x < width) {
        size_t end = x + 1;
        while (end < width && r[end] == r[x] && g[end] == g[x] && b[end] == b[x]) ++end;
        Add(Rgb(r[x], g[x], b[x]), end - x);
        x = end;
    }
}

namespace {

// A picture of one frame: its decoder's rows, each taken as it is complete.
struct CollectedRows {
    KUsedColours &into;
    unsigned char *row = nullptr;  // red, green and blue, width bytes each
    size_t width = 0;

    static kdecode::RowOut Scratch(void *self, int32_t) {
        const CollectedRows &c = *static_cast<CollectedRows *>(self);
        return {c.row, c.row + c.width, c.row + 2 * c.width};
    }
    static void Done(void *self, int32_t) {
        CollectedRows &c = *static_cast<CollectedRows *>(self);
        c.into.Row(c.row, c.row + c.width, c.row + 2 * c.width, c.width);
    }
};

int DecodedColours(FILE *file, const KHeaders &headers, KUsedColours &into) {
    if (!kdecode::CheckCoverage(file, headers, nullptr)) return 0;
    CollectedRows rows{into, nullptr, static_cast<size_t>(headers.width)};
    rows.row = static_cast<unsigned char *>(std::malloc(3 * rows.width));
    if (!rows.row) return kfile::Fail(kfNoMemory);
    const int decoded =
        kdecode::DecodePixels(file, headers, {&rows, CollectedRows::Scratch, CollectedRows::Done}, nullptr);
    std::free(rows.row);
    return decoded;
}

}  // namespace

KOutcome KCollectColours(const char *path, KUsedColours &used) {
    used = KUsedColours{};
    kfile::Recorder recorder;
    try {
        kreplace::Target target;
        kswap::OpenFile file(target.OpenForLoad(path));
        KHeaders headers;
        int collected = 0;
        if (file && kheaders::Read(file.get(), headers) &&
            kdecode::CheckLimits(headers, kdecode::Limits::load)) {
            const kformat::Format &format = kformat::Of(headers.format);
            collected = format.collectColours ? format.collectColours(file.get(), headers, used)
                                              : DecodedColours(file.get(), headers, used);
        }
        if (!collected && recorder.Outcome().Ok())
            kfile::Fail(kfCannotOpen);  // a failure always has a reason
    } catch (const std::bad_alloc &) {
        kfile::Fail(kfNoMemory);
    }
    if (!recorder.Outcome().Ok()) used = KUsedColours{};
    return recorder.Outcome();
}
