// PNG in the engine's stages: its headers (signature and IHDR), its pixels
// decoded into a load's rows, and the swap, which writes a PNG back as PNG
// through the sound replace, and only when some byte of it changes.
#include <cstring>

#include "KDecode.h"
#include "KFile.h"
#include "KFormats.h"
#include "KHeaders.h"
#include "KSwap.h"
#include "os/Seams.h"
#include "png/Png.h"

namespace kheaders {

int ReadPng(FILE *file, KHeaders &headers) {
    headers = KHeaders{};
    headers.format = KFormat::png;
    headers.fileLength = kfile::Length(file);
    kpng::Header h;
    if (!kfile::SeekTo(file, 0) || !kpng::ReadHeader(file, h)) return 0;
    headers.width = static_cast<int32_t>(h.width);
    headers.height = static_cast<int32_t>(h.height);
    headers.depth = h.BitsPerPixel();
    // Deflate shrinks data at most about 1032 times, so a file too short for
    // its picture's rows is refused here, before a load takes memory for them.
    kpng::Pass passes[7];
    const int count = kpng::PassesOf(h, passes);
    uint64_t rows = 0;
    for (int p = 0; p < count; ++p)
        if (passes[p].width > 0) rows += uint64_t{passes[p].height} * (h.RowBytes(passes[p].width) + 1);
    if (rows / 1032 > headers.fileLength)
        return kfile::Fail(
            kfTruncated, "file ends early: %llu bytes cannot hold a %u x %u PNG",
            "ファイルが途中で終わっています（%llu バイトでは %u × %u の PNG を収められません）",
            static_cast<unsigned long long>(headers.fileLength), h.width, h.height);
    return 1;
}

}  // namespace kheaders

namespace kdecode::png {

int DecodePixels(FILE *file, const KHeaders &headers, const RowTarget &target,
                 const std::atomic<bool> *cancel) {
    if (!kfile::SeekTo(file, 0)) return kfile::Fail(kfTruncated);
    kpng::Header header;
    uint32_t rows = 0;  // spans handed over, a cancel looked at every 64
    const int decoded = kpng::Decode(file, header, [&](const kpng::Span &span) {
        if ((++rows & 63) == 0 && Cancelled(cancel)) {
            kfile::Fail(kfCancelled);
            return false;
        }
        if (header.width != uint32_t(headers.width) || header.height != uint32_t(headers.height)) {
            kfile::Fail(kfChanged);  // not the file whose headers were read
            return false;
        }
        const RowOut out = target.row(target.self, static_cast<int32_t>(span.y));
        const unsigned char *p = span.rgba;
        for (uint32_t i = 0, x = span.x0; i < span.count; ++i, x += span.dx, p += 4) {
            out.r[x] = p[0];
            out.g[x] = p[1];
            out.b[x] = p[2];
            if (out.a) out.a[x] = p[3];
        }
        if (target.done && header.interlace == 0) target.done(target.self, static_cast<int32_t>(span.y));
        return true;
    });
    if (!decoded) return 0;
    if (target.done && header.interlace != 0)
        for (int32_t y = 0; y < headers.height; ++y) target.done(target.self, y);
    return 1;
}

}  // namespace kdecode::png

namespace kpng {

namespace {

void CountOf(const Examination &e, const KColourRule &rule, KSwapCount &count) {
    count = KSwapCount{};
    // As for the other formats: equal colours count colour 1's pixels, which
    // become themselves.
    kswap::SetCounts(count, rule.Same() ? e.found : e.changed, rule);
    count.writtenAs = kFormat.names.kind;
    count.leftAsIs = !e.Writes();
}

// The dry run, and keep mode's verdict: the examination alone.
int Count(kreplace::Target &target, kswap::OpenFile &file, const KColourRule &rule, KSwapCount &count) {
    Examination e;
    if (!kfile::SeekTo(file.get(), 0) || !Examine(file.get(), rule, e)) return 1;
    file.reset();
    CountOf(e, rule, count);
    // A file with nothing to change is not written at all. Otherwise the
    // write's checks that do not depend on the format's size fields (a PNG
    // is written as PNG, whose sizes its reader has checked).
    kfile::Recorder probe;
    count.writeRefused = !e.Writes() || target.CheckWritable() ? kfNone : probe.Outcome().Reason();
    return 0;
}

// A large picture examined as it is written: its data inflated once. When
// nothing turns out to change, the new content is dropped and the original
// stays as it was, times and all.
int SwapInOneWalk(kreplace::Target &target, FILE *in, const char *path, const KColourRule &rule,
                  KSwapCount &count) {
    const uint64_t estimate = kfile::Length(in);
    Examination e;
    OneWalk outcome = OneWalk::failed;
    kseam::At(kseam::Stage::Loaded, path);
    const int saved = target.Save([&](kfile::BlockWriter &out) {
        if (!kfile::SeekTo(in, 0)) {
            kfile::Fail(kfChanged);
            return false;
        }
        return ExamineAndRewrite(in, rule, estimate, e, out, outcome);
    });
    switch (outcome) {
        case OneWalk::written:
            CountOf(e, rule, count);
            return saved ? 0 : 1;
        case OneWalk::nothingChanges:
            kfile::ClearFailure();
            CountOf(e, rule, count);
            return 0;
        case OneWalk::failed:
            return 1;
    }
    return 1;
}

int Swap(kreplace::Target &target, kswap::OpenFile &file, const char *path, const KColourRule &rule,
         KSwapCount &count) {
    // A file that cannot be written takes the two walks, which leave it be
    // when nothing would change.
    if (kfile::SeekTo(file.get(), 0) && OneWalkPays(file.get()) && target.CheckWritable())
        return SwapInOneWalk(target, file.get(), path, rule, count);
    kfile::ClearFailure();
    Examination e;
    if (!kfile::SeekTo(file.get(), 0) || !Examine(file.get(), rule, e)) return 1;
    CountOf(e, rule, count);
    kseam::At(kseam::Stage::Loaded, path);
    if (!e.Writes()) return 0;  // not a byte changes: the file stays as it is, times and all
    // The producer reads the file again through the handle the examination
    // used: the rewrite is made of the file that was examined.
    FILE *in = file.get();
    const int saved = target.Save([&](kfile::BlockWriter &out) {
        if (!kfile::SeekTo(in, 0)) {
            kfile::Fail(kfChanged);
            return false;
        }
        return Rewrite(in, rule, e, out);
    });
    return saved ? 0 : 1;
}

// A PNG is always written back as PNG, changing only its swapped colours, so
// both modes take this plan.
int Plan(kformat::Job &job) {
    return job.ask == kformat::Ask::swap ? Swap(job.target, job.file, job.path, job.rule, job.count)
                                         : Count(job.target, job.file, job.rule, job.count);
}

// Every picture's pixels, frames too. A 16-bit sample matches the value c
// only as c x 257, so no change reaches a pixel with a colour sample of any
// other value.
int CollectColours(FILE *file, const KHeaders &, KUsedColours &into) {
    if (!kfile::SeekTo(file, 0)) return kfile::Fail(kfTruncated);
    return DecodeEveryPicture(
        file, [&](const Header &h, const unsigned char *raw, const unsigned char *rgba, uint32_t count) {
            const size_t pixelBytes = size_t{2} * static_cast<size_t>(h.Channels());
            const int colourSamples = h.colourType == kRgb || h.colourType == kRgba ? 3 : 1;
            for (uint32_t x = 0; x < count; ++x, rgba += 4) {
                if (h.depth == 16) {
                    const unsigned char *p = raw + pixelBytes * x;
                    bool exact = true;
                    for (int c = 0; c < colourSamples; ++c) exact = exact && p[2 * c] == p[2 * c + 1];
                    if (!exact) {
                        into.Unmatched(1);
                        continue;
                    }
                }
                into.Add(KUsedColours::Rgb(rgba[0], rgba[1], rgba[2]), 1);
            }
            return true;
        });
}

const KFormatNames kNames =
#include "png/names.def"
    ;

}  // namespace

const kformat::Format kFormat = {KFormat::png,
                                 LooksLikePng,
                                 kheaders::ReadPng,
                                 kdecode::png::DecodePixels,
                                 /*checkCoverage=*/nullptr,
                                 /*alpha=*/true,
                                 /*ownFormAlways=*/true,
                                 Plan,
                                 /*describeKeep=*/nullptr,
                                 kNames,
                                 CollectColours};

}  // namespace kpng
