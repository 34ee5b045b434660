// The one way through the engine for a file: the driver opens it once,
// reads its headers, checks its size limits and hands it to the plan the
// format table gives for its format and mode, asking it to swap, to count
// what a swap would do, or only to judge whether keep mode would take it. Each public entry is the driver
// asked one of these, with the verdict handed back by value.
#include <cstdlib>
#include <new>

#include "KColourRule.h"
#include "KDecode.h"
#include "KFile.h"
#include "KFormats.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSwap.h"
#include "Keep.h"
#include "bmp/BmpWrite.h"
#include "os/Replace.h"
#include "os/Seams.h"

namespace {

// One decoded row at a time, counted when it is complete: the dry run never
// holds the picture.
struct CountedRows {
    const KColourRule &rule;
    KColourRule::Counts &counts;
    unsigned char *row = nullptr;  // red, green and blue, width bytes each
    int32_t width = 0;

    static kdecode::RowOut Scratch(void *self, int32_t) {
        const CountedRows &c = *static_cast<CountedRows *>(self);
        const size_t w = static_cast<size_t>(c.width);
        return {c.row, c.row + w, c.row + 2 * w};
    }
    static void Done(void *self, int32_t) {
        const CountedRows &c = *static_cast<CountedRows *>(self);
        const size_t w = static_cast<size_t>(c.width);
        c.rule.CountRow(c.row, c.row + w, c.row + 2 * w, c.width, c.counts);
    }
};

using kformat::Ask;

// A BMP whose rows the writer can rewrite one at a time, swapped in its own
// rows under the writer's header: the same bytes as its planes would give,
// without them.
int SwapOwnRows(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &headers, const char *path,
                const KColourRule &rule, KSwapCount *count) {
    // A colour swapped with itself is found and counted, and writes itself.
    const KColourRule::Matcher &matcher = count ? rule.Counted() : rule.Changing();
    kseam::At(kseam::Stage::Loaded, path);
    KColourRule::Counts counts;
    if (!kbmp::SaveSwappedRows(target, file, headers, matcher, counts)) return 1;
    if (count) kswap::SetCounts(*count, counts, rule);
    return 0;
}

// The default mode's plan: the picture's planes, swapped and written as a
// 24-bit BMP.
int SwapPlanes(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &headers, const char *path,
               const KColourRule &rule, KSwapCount *count) {
    if (kbmp::RowsRewritable(headers)) return SwapOwnRows(target, file, headers, path, rule, count);
    KColourRule::Counts counts;
    KRgb image;
    if (!kdecode::LoadPixels(image, file.get(), headers, nullptr)) return 1;
    file.reset();
    kseam::At(kseam::Stage::Loaded, path);
    if (rule.MayMatch()) {
        for (int32_t y = 0; y < image.height; ++y) {
            if (count) rule.CountRow(image.red[y], image.green[y], image.blue[y], image.width, counts);
            rule.ApplyRow(image.red[y], image.green[y], image.blue[y], image.width);
        }
    }
    if (count) kswap::SetCounts(*count, counts, rule);
    return kbmp::Save(target, image) ? 0 : 1;
}

// Its dry run: a row at a time, without the planes.
int CountPlanes(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &headers,
                const KColourRule &rule, KSwapCount &count) {
    KColourRule::Counts counts;
    count = KSwapCount{};
    kswap::SetCounts(count, counts, rule);
    if (!kdecode::CheckCoverage(file.get(), headers, nullptr)) return 1;
    CountedRows rows{rule, counts, nullptr, headers.width};
    rows.row = static_cast<unsigned char *>(std::malloc(3 * static_cast<size_t>(headers.width)));
    if (!rows.row) return kfile::Fail(kfNoMemory), 1;
    const int decoded =
        kdecode::DecodePixels(file.get(), headers, {&rows, CountedRows::Scratch, CountedRows::Done}, nullptr);
    std::free(rows.row);
    kswap::SetCounts(count, counts, rule);
    if (!decoded) return 1;
    file.reset();
    // The very checks the write makes before it touches anything.
    kfile::Recorder probe;
    count.writeRefused =
        kbmp::CheckWritable(target, headers.width, headers.height) ? kfNone : probe.Outcome().Reason();
    return 0;
}

// The default mode for a format not written back in its own form.
int PlanesPlan(kformat::Job &job) {
    return job.ask == Ask::swap ? SwapPlanes(job.target, job.file, job.headers, job.path, job.rule,
                                             job.counted ? &job.count : nullptr)
                                : CountPlanes(job.target, job.file, job.headers, job.rule, job.count);
}

struct Verdict {
    KOutcome outcome;
    KSwapCount count;
};

// counted: a swap also counts the pixels it changes.
Verdict Drive(const char *path, const KColourRule &rule, KSwapMode mode, Ask ask, bool counted = true,
              const char *backupSuffix = nullptr) {
    Verdict verdict;
    kfile::Recorder recorder;
    try {
        kreplace::Target target;
        if (backupSuffix) target.SetBackup(backupSuffix);
        kswap::OpenFile file(target.OpenForLoad(path));
        KHeaders headers;
        // Keep mode writes no 24-bit picture, so only the default mode is held
        // to that format's size fields.
        int failed = 1;
        if (file && kheaders::Read(file.get(), headers)) {
            const kformat::Format &format = kformat::Of(headers.format);
            const kformat::Plan plan = mode == ksmKeep || format.ownFormAlways ? format.keep : PlanesPlan;
            if (mode == ksmKeep || kdecode::CheckLimits(headers, kdecode::Limits::swap)) {
                kformat::Job job{target, file, headers, path, rule, ask, counted, verdict.count};
                failed = plan(job);
            }
        }
        // A failure always has a reason, so an outcome never says "done" for it.
        if (failed && recorder.Outcome().Ok()) kfile::Fail(kfCannotWrite);
    } catch (const std::bad_alloc &) {
        kfile::Fail(kfNoMemory);
    }
    verdict.outcome = recorder.Outcome();
    return verdict;
}

}  // namespace

KOutcome KSwapFile(const char *path, const KColourRule &rule, KSwapMode mode, KSwapCount *count,
                   const char *backupSuffix) {
    Verdict verdict = Drive(path, rule, mode, Ask::swap, count != nullptr, backupSuffix);
    if (count && verdict.outcome.Ok()) *count = verdict.count;
    return verdict.outcome;
}

KOutcome KCountFile(const char *path, const KColourRule &rule, KSwapMode mode, KSwapCount &count,
                    const char *backupSuffix) {
    Verdict verdict = Drive(path, rule, mode, Ask::count, true, backupSuffix);
    count = verdict.count;
    return verdict.outcome;
}

KOutcome KKeepModeVerdict(const char *path, const KColourRule &rule) {
    Verdict verdict = Drive(path, rule, ksmKeep, Ask::judge);
    if (verdict.outcome.Ok() && verdict.count.writeRefused != kfNone)
        return KOutcome(verdict.count.writeRefused);
    return verdict.outcome;
}

int SwapColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapMode mode) {
    return KSwapFile(path, KColourRule::Swap(r1, g1, b1, r2, g2, b2), mode).Ok() ? 0 : 1;
}
