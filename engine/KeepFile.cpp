// Keep mode for one file: the headers stage says where the bytes that hold
// colours are; those are scanned first, so that a file is refused, or left
// alone when nothing would change, before anything is written; then the
// sound replace writes a copy of the original with the changed bytes
// patched in. No plane of the picture is ever allocated: a colour-table file
// changes only its table, and rows are streamed a block at a time.
#include <functional>
#include <optional>

#include "KDecode.h"
#include "KFile.h"
#include "KFormats.h"
#include "KHeaders.h"
#include "KSwap.h"
#include "Keep.h"
#include "KeepCopy.h"
#include "bmp/BmpRle.h"
#include "os/Replace.h"
#include "os/ReplaceSeams.h"

namespace kkeep {

namespace {

// One file in keep mode: the stretch of bytes that may change and how a
// piece of it is scanned or swapped.
struct Job {
    KHeaders h;
    FILE *file = nullptr;
    Rules rules;
    RowStretch stretch;
    // Counts what a rule changes in the piece; rewrites it when write is set.
    std::function<Counts(const Piece &piece, bool write)> apply;
    // Whether each rule's target is a colour the file holds, and the nearest
    // it can hold when not.
    std::vector<uint8_t> held;
    std::vector<Rgb> nearest;
    bool grey = false;  // a PGM, which holds only greys
    std::optional<MaskCodec> masks;
    std::optional<PnmCodec> pnm;
};

bool IsTable(const KHeaders &h) {
    return h.format == KFormat::bmp && h.depth <= 8;
}

// The stored rows of pixels as a stretch.
RowStretch PixelRows(const KHeaders &h, uint32_t groupBytes, uint32_t groupPixels) {
    RowStretch s;
    s.offset = h.pixelOffset;
    s.rows = static_cast<uint64_t>(h.height);
    s.stride = h.stride;
    s.width = h.width;
    s.groupBytes = groupBytes;
    s.groupPixels = groupPixels;
    return s;
}

void NoteTargets(Job &job, const std::function<bool(Rgb)> &holds, const std::function<Rgb(Rgb)> &nearest) {
    for (size_t i = 0; i < job.rules.size(); ++i) {
        const Rgb to = job.rules.At(i).to;
        job.held[i] = holds(to);
        if (!job.held[i]) job.nearest[i] = nearest(to);
    }
}

// Every rule's target taken as held.
void HoldAll(Job &job) {
    job.held.assign(job.rules.size(), 1);
    job.nearest.assign(job.rules.size(), Rgb{});
}

// Reads n bytes at offset; 0 with the reason.
int ReadAt(FILE *file, unsigned char *to, size_t n, uint64_t offset) {
    const kfile::ReadResult result = kfile::ReadAt(file, to, n, offset);
    return result == kfile::ReadResult::ok ? 1 : kfile::FailRead(result);
}

// Pixels that share bytes with the headers, the masks or an embedded colour
// profile: a reader can still make a picture of them, but rewriting a pixel
// would rewrite those too.
int CheckPixelsApart(const Job &job) {
    const KHeaders &h = job.h;
    if (h.format != KFormat::bmp) return 1;
    uint64_t headersEnd = 14 + uint64_t{h.headerSize};
    if (h.masksEnd > headersEnd) headersEnd = h.masksEnd;
    if (h.pixelOffset < headersEnd)
        return kfile::Fail(kfMalformed, "pixel data at offset %llu overlaps the headers, which end at %llu",
                           "画素データ（%llu バイト目から）がヘッダー（%llu バイト目まで）に重なっています",
                           static_cast<unsigned long long>(h.pixelOffset),
                           static_cast<unsigned long long>(headersEnd));
    if (h.profileSize == 0) return 1;
    const uint64_t start = h.profileOffset, end = start + h.profileSize;
    const uint64_t pixelsEnd = h.pixelOffset + h.stride * static_cast<uint64_t>(h.height);
    if (start < pixelsEnd && end > h.pixelOffset)
        return kfile::Fail(kfMalformed, "colour profile at offset %llu overlaps the pixel data",
                           "カラープロファイル（%llu バイト目から）が画素データに重なっています",
                           static_cast<unsigned long long>(start));
    return 1;
}

// Where the colours of this file are and how to change them.
int Describe(Job &job) {
    const KHeaders &h = job.h;
    const Rules &rules = job.rules;
    if (IsTable(h)) {
        // The colour table, one entry a row.
        const uint32_t size = h.paletteEntrySize;
        job.stretch.offset = h.paletteOffset;
        job.stretch.rows = h.paletteCount;
        job.stretch.stride = size;
        job.stretch.width = 1;
        job.stretch.groupBytes = size;
        job.apply = [size, &rules](const Piece &p, bool) {
            // A scan hands out a block of its own, so swapping there is looking.
            return SwapTableEntries(p.bytes, static_cast<size_t>(p.pixels), size, rules);
        };
        return 1;
    }
    if (h.format == KFormat::bmp && h.coding != KCoding::rows) return kfile::Fail(kfRle);
    if (!CheckPixelsApart(job)) return 0;
    if (h.format == KFormat::bmp && h.depth == 24) {
        job.stretch = PixelRows(h, 3, 1);
        job.apply = [&rules](const Piece &p, bool write) {
            return write ? SwapBgrRow(p.bytes, p.pixels, rules) : ScanBgrRow(p.bytes, p.pixels, rules);
        };
        return 1;
    }
    if (h.format == KFormat::bmp && (h.depth == 16 || h.depth == 32)) {
        const MaskCodec &codec = job.masks.emplace(h.masks, h.depth);
        job.stretch = PixelRows(h, static_cast<uint32_t>(h.depth / 8), 1);
        job.apply = [&rules, &codec](const Piece &p, bool write) {
            return write ? SwapMaskedRow(p.bytes, p.pixels, codec, rules)
                         : ScanMaskedRow(p.bytes, p.pixels, codec, rules);
        };
        NoteTargets(
            job, [&codec](Rgb c) { return codec.Holds(c); }, [&codec](Rgb c) { return codec.Nearest(c); });
        return 1;
    }
    if (h.format == KFormat::ppm || h.format == KFormat::pgm) {
        unsigned char forward[256];
        kdecode::pnm::SampleScale(h.maxval, forward);
        const int channels = h.format == KFormat::ppm ? 3 : 1;
        const PnmCodec &codec = job.pnm.emplace(forward, h.maxval, channels);
        job.grey = channels == 1;
        job.stretch = PixelRows(h, static_cast<uint32_t>(channels), 1);
        job.apply = [&rules, &codec](const Piece &p, bool write) {
            return write ? SwapPnmRow(p.bytes, p.pixels, codec, rules)
                         : ScanPnmRow(p.bytes, p.pixels, codec, rules);
        };
        NoteTargets(
            job, [&codec](Rgb c) { return codec.Holds(c); }, [&codec](Rgb c) { return codec.Nearest(c); });
        return 1;
    }
    return kfile::Fail(kfBitDepth, "unsupported bit depth %d", "%d ビットには対応していません", h.depth);
}

int FailUnstorable(const Job &job, size_t rule) {
    const Rgb c = job.rules.At(rule).to;
    const Rgb n = job.nearest[rule];
    if (job.grey)
        return kfile::Fail(
            kfUnstorable,
            "colour %d,%d,%d cannot be stored in a PGM file, which holds only greys; the nearest "
            "colour it can hold is %d,%d,%d",
            "色 %d,%d,%d は灰色しか持てない PGM ファイルには保存できません。保存できる最も近い色は "
            "%d,%d,%d です",
            c.r, c.g, c.b, n.r, n.g, n.b);
    return kfile::Fail(
        kfUnstorable,
        "colour %d,%d,%d cannot be stored in the file's own format; the nearest colour it can hold "
        "is %d,%d,%d",
        "色 %d,%d,%d は元の形式では保存できません。保存できる最も近い色は %d,%d,%d です", c.r, c.g, c.b, n.r,
        n.g, n.b);
}

// The pixel rows, scanned for what the rules would change. Finds the first
// rule, in the rules' order, whose colour some pixel needs and the file
// cannot hold (unheld says which, -1 for none), stopping as soon as no
// earlier rule could be needed; and, unless whole is set, stops as soon as
// some pixel is known to change.
int ScanPixels(const Job &job, bool whole, Counts &seen, int &unheld) {
    unheld = -1;
    int firstUnholdable = -1;
    for (size_t i = job.rules.size(); i-- > 0;)
        if (job.rules.At(i).on && !job.held[i]) firstUnholdable = static_cast<int>(i);
    return ScanRows(job.file, job.stretch, [&](const Piece &p) {
        const Counts c = job.apply(p, false);
        seen += c;
        for (int i = 0; i < (unheld < 0 ? int(job.rules.size()) : unheld); ++i) {
            if (c.At(size_t(i)) && !job.held[size_t(i)]) {
                unheld = i;
                break;
            }
        }
        if (unheld >= 0 && unheld == firstUnholdable) return false;
        return whole || firstUnholdable >= 0 || seen.total() == 0;
    });
}

// How often each palette index occurs among the pixels. Run-length data is
// decoded (and so checked) run by run, a run of one index counted at once;
// pixels it skips have no index and are not counted.
int IndexHistogram(const Job &job, FILE *file, uint64_t (&hist)[256]) {
    const KHeaders &h = job.h;
    if (h.coding != KCoding::rows) {
        const kbmp::RleRuns runs{hist, [](void *self, const kbmp::RleRun &run) {
                                     uint64_t *counts = static_cast<uint64_t *>(self);
                                     if (!run.indexes)
                                         counts[run.index] += static_cast<uint64_t>(run.n);
                                     else
                                         for (int32_t i = 0; i < run.n; ++i) ++counts[run.indexes[i]];
                                 }};
        kbmp::RleResult result;
        return kbmp::DecodeRle(file, h, kbmp::Skipped::report, nullptr, runs, result);
    }
    const RowStretch rows = PixelRows(h, 1, static_cast<uint32_t>(8 / h.depth));
    return ScanRows(job.file, rows, [&](const Piece &p) {
        CountIndexes(p.bytes, p.pixels, h.depth, hist);
        return true;
    });
}

// What one file comes to in keep mode: refused, nothing to change, or the
// bytes to write. count (when given) is filled from what was found.
class Run {
public:
    Run(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &headers, const char *path,
        const KColourRule &rule, KSwapCount *count, bool dry)
        : path_(path), rule_(rule), count_(count), dry_(dry), target_(target), file_(file) {
        job_.h = headers;
    }

    int Go() {
        if (count_) *count_ = KSwapCount{};
        if (count_) count_->perChange.assign(rule_.Changes().size(), 0);
        job_.rules = RulesOf(rule_);
        HoldAll(job_);
        same_ = rule_.Same();
        if (count_) count_->same = same_;
        job_.file = file_.get();
        if (!Describe(job_)) return 1;
        return IsTable(job_.h) ? Table() : Rows();
    }

private:
    // Nothing would change: the file is left exactly as it was.
    int Untouched() {
        if (count_) count_->leftAsIs = true;
        return 0;
    }

    int Rows() {
        if (same_) {
            // Found and counted, never changed.
            if (!count_) return Untouched();
            job_.rules = FindOnly(job_.rules.first.from);
            Counts found;
            int unheld = -1;
            HoldAll(job_);
            if (!ScanPixels(job_, true, found, unheld)) return 1;
            SetCounts(found);
            return Untouched();
        }
        if (!job_.rules.any()) return Untouched();
        Counts seen;
        int unheld = -1;
        if (!ScanPixels(job_, dry_, seen, unheld)) return 1;
        if (unheld >= 0) return FailUnstorable(job_, size_t(unheld)), 1;
        if (dry_ && count_) SetCounts(seen);
        if (seen.total() == 0) return Untouched();
        return Write();
    }

    int Table() {
        const KHeaders &h = job_.h;
        Counts entries;
        if (!ScanRows(job_.file, job_.stretch, [&](const Piece &p) {
                entries += job_.apply(p, false);
                return true;
            }))
            return 1;
        const bool blackChanges = rule_.ChangesColour(Rgb{});
        const uint64_t reachable = uint64_t{1} << h.depth;
        const bool outsidePossible = h.paletteCount < reachable;
        // Run-length data is always decoded: a file whose data contradicts
        // itself is refused here as it is everywhere else.
        if (count_ || (blackChanges && outsidePossible) || h.coding != KCoding::rows) {
            uint64_t hist[256] = {};
            if (!IndexHistogram(job_, file_.get(), hist)) return 1;
            if (OutOfRangeBlackChanges(hist, h.paletteCount, rule_)) {
                uint64_t outside = 0;
                for (uint64_t i = h.paletteCount; i < reachable; ++i) outside += hist[i];
                return kfile::Fail(
                           kfOutsideTable,
                           "index outside the colour table of %u entries in %llu pixel(s), which read as "
                           "black; no entry can change them",
                           "%u 色のパレットの範囲外を指すピクセルが %llu 個あり、黒になります。"
                           "パレットでは変えられません",
                           h.paletteCount, static_cast<unsigned long long>(outside)),
                       1;
            }
            if (count_ && !CountTablePixels(hist)) return 1;
        }
        if (entries.total() == 0) return Untouched();
        return Write();
    }

    // The pixels whose index points at an entry a rule changes (or, for
    // equal colours, at an entry of that colour; pixels outside the table
    // read as black).
    int CountTablePixels(const uint64_t (&hist)[256]) {
        const KHeaders &h = job_.h;
        const uint64_t reachable = uint64_t{1} << h.depth;
        const size_t kept = static_cast<size_t>(h.paletteCount < reachable ? h.paletteCount : reachable);
        unsigned char table[256 * 4];
        if (!ReadAt(job_.file, table, kept * h.paletteEntrySize, h.paletteOffset)) return 0;
        const Rules rules = same_ ? FindOnly(job_.rules.first.from) : job_.rules;
        std::vector<uint64_t> pixels(rules.size());
        for (size_t i = 0; i < kept; ++i) {
            const unsigned char *e = table + i * h.paletteEntrySize;
            const int rule = rules.lookup.Find(kpix::Pack(e[2], e[1], e[0]));
            if (rule >= 0) pixels[size_t(rule)] += hist[i];
        }
        if (same_ && rules.first.from == Rgb{})
            for (uint64_t i = h.paletteCount; i < reachable; ++i) pixels[0] += hist[i];
        SetCounts(Counts::Of(pixels));
        return 1;
    }

    // Something changes: the dry run asks the replace's own checks; the swap
    // writes a copy with the changed bytes patched in.
    int Write() {
        if (dry_) {
            kfile::Recorder probe;
            refused_ = target_.CheckWritable() ? kfNone : probe.Outcome().Reason();
            if (count_) count_->writeRefused = refused_;
            return 0;
        }
        kreplace::seam::At(kreplace::seam::Stage::Loaded, path_);
        Counts written;
        const bool table = IsTable(job_.h);
        const int saved = target_.Save([&](kfile::BlockWriter &out) {
            written = Counts{};
            return CopyEditing(
                job_.file, job_.h.fileLength, job_.stretch,
                [&](const Piece &p) { written += job_.apply(p, true); }, out);
        });
        if (!saved) return 1;
        if (count_ && !table) SetCounts(written);
        return 0;
    }

    void SetCounts(const Counts &counts) {
        kswap::SetPerChange(*count_, counts.Each(rule_.Changes().size()));
    }

public:
    KFailure refused_ = kfNone;  // dry run: why the write would be refused

private:
    const char *path_;
    const KColourRule &rule_;
    KSwapCount *count_;
    bool dry_;
    bool same_ = false;
    Job job_;
    kreplace::Target &target_;
    kswap::OpenFile &file_;
};

}  // namespace

int Plan(kreplace::Target &target, kswap::OpenFile &file, const KHeaders &headers, const char *path,
         const KColourRule &rule, KSwapCount *count, bool dry, KFailure &writeRefused) {
    Run run(target, file, headers, path, rule, count, dry);
    const int result = run.Go();
    writeRefused = run.refused_;
    return result;
}

int KeepPlan(kformat::Job &job) {
    KFailure refused = kfNone;
    // Counting a palette file's pixels is a pass of its own, made only when
    // the counts are wanted.
    const bool wanted = job.ask == kformat::Ask::count || (job.ask == kformat::Ask::swap && job.counted);
    const int failed = Plan(job.target, job.file, job.headers, job.path, job.rule, wanted ? &job.count : nullptr,
                            job.ask != kformat::Ask::swap, refused);
    job.count.writeRefused = refused;
    return failed;
}

}  // namespace kkeep
