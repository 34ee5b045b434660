// The colours a file's pixels show: the format's own stage where it has one
// (every frame of an animation), else its pixel decoder's rows one at a
// time, without the picture's planes.
#include "KColours.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "ColourLookup.h"
#include "KDecode.h"
#include "KFile.h"
#include "KFormats.h"
#include "KHeaders.h"
#include "KSwap.h"
#include "os/Replace.h"

namespace kcolours {

void Collector::Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, size_t width) {
    size_t x = 0;
    while (x < width) {
        const uint32_t colour = kpix::Pack(r[x], g[x], b[x]);
        size_t end = x + 1;
        while (end < width && r[end] == r[x] && g[end] == g[x] && b[end] == b[x]) ++end;
        Add(colour, end - x);
        x = end;
    }
}

void Collector::Flush() {
    if (pending_.empty()) return;
    std::sort(pending_.begin(), pending_.end(),
              [](const KColourUse &a, const KColourUse &b) { return a.colour < b.colour; });
    std::vector<KColourUse> out;
    out.reserve(merged_.size() + pending_.size());
    auto put = [&out](const KColourUse &use) {
        if (!out.empty() && out.back().colour == use.colour)
            out.back().pixels += use.pixels;
        else
            out.push_back(use);
    };
    size_t i = 0, j = 0;
    while (i < merged_.size() || j < pending_.size()) {
        if (j == pending_.size() || (i < merged_.size() && merged_[i].colour <= pending_[j].colour))
            put(merged_[i++]);
        else
            put(pending_[j++]);
    }
    merged_.swap(out);
    pending_.clear();
}

KUsedColours Collector::Take() {
    Flush();
    KUsedColours used;
    used.colours.swap(merged_);
    used.unmatched = unmatched_;
    unmatched_ = 0;
    return used;
}

}  // namespace kcolours

namespace {

// A picture of one frame: its decoder's rows, each taken as it is complete.
struct CollectedRows {
    kcolours::Collector &into;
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

int DecodedColours(FILE *file, const KHeaders &headers, kcolours::Collector &into) {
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
        kcolours::Collector collector;
        int collected = 0;
        if (file && kheaders::Read(file.get(), headers) && kdecode::CheckLimits(headers, kdecode::Limits::load)) {
            const kformat::Format &format = kformat::Of(headers.format);
            collected = format.collectColours ? format.collectColours(file.get(), headers, collector)
                                              : DecodedColours(file.get(), headers, collector);
        }
        if (collected)
            used = collector.Take();
        else if (recorder.Outcome().Ok())
            kfile::Fail(kfCannotOpen);  // a failure always has a reason
    } catch (const std::bad_alloc &) {
        used = KUsedColours{};
        kfile::Fail(kfNoMemory);
    }
    return recorder.Outcome();
}
