// Keep mode for one file: the headers stage says where the bytes that hold
// colours are; those are scanned first, so that a file is refused, or left
// alone when nothing would change, before anything is written; then the
// sound replace writes a copy of the original with the changed bytes
// patched in. No plane of the picture is ever allocated: a colour-table file
// changes only its table, and rows are streamed a block at a time.
#include <unistd.h>

#include <functional>
#include <optional>

#include "BmpRle.h"
#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KSwap.h"
#include "Keep.h"
#include "KeepCopy.h"
#include "Replace.h"
#include "ReplaceSeams.h"

namespace kkeep {

namespace {

// One file in keep mode: the stretch of bytes that may change and how a
// piece of it is scanned or swapped.
struct Job {
    KHeaders h;
    int fd = -1;
    Rules rules;
    RowStretch stretch;
    // Counts what a rule changes in the piece; rewrites it when write is set.
    std::function<Counts(const Piece &piece, bool write)> apply;
    // Whether each rule's target (first, second) is a colour the file holds,
    // and the nearest it can hold when not.
    bool held[2] = {true, true};
    Rgb nearest[2];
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
    const Rule *rules[2] = {&job.rules.first, &job.rules.second};
    for (int i = 0; i < 2; ++i) {
        job.held[i] = holds(rules[i]->to);
        if (!job.held[i]) job.nearest[i] = nearest(rules[i]->to);
    }
}

// Reads n bytes at offset; false with the reason.
int ReadAt(int fd, unsigned char *to, size_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t got = pread(fd, to, n, static_cast<off_t>(offset));
        if (got <= 0) return kfile::Fail(got == 0 ? kfChanged : kfCannotOpen);
        to += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return 1;
}

uint32_t U32At(const unsigned char *p) {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Pixels that share bytes with the headers, the masks or an embedded colour
// profile: a reader can still make a picture of them, but rewriting a pixel
// would rewrite those too.
int CheckPixelsApart(const Job &job) {
    const KHeaders &h = job.h;
    if (h.format != KFormat::bmp) return 1;
    uint64_t headersEnd = 14 + uint64_t{h.headerSize};
    if (h.masksOffset != 0) {
        const uint64_t masksEnd = h.masksOffset + (h.alphaMask != 0 || h.compression == 6 ? 16 : 12);
        if (masksEnd > headersEnd) headersEnd = masksEnd;
    }
    if (h.pixelOffset < headersEnd)
        return kfile::Fail(kfMalformed, "pixel data at offset %llu overlaps the headers, which end at %llu",
                           "画素データ（%llu バイト目から）がヘッダー（%llu バイト目まで）に重なっています",
                           static_cast<unsigned long long>(h.pixelOffset),
                           static_cast<unsigned long long>(headersEnd));
    // A profile in the file (a 124-byte header whose colour space is
    // embedded or linked), its offset counted from the info header.
    if (h.headerSize < 124) return 1;
    unsigned char v5[124];
    if (!ReadAt(job.fd, v5, sizeof v5, 14)) return 0;
    const uint32_t space = U32At(v5 + 56), at = U32At(v5 + 112), size = U32At(v5 + 116);
    if ((space != 0x4D424544 && space != 0x4C494E4B) || size == 0) return 1;  // 'MBED', 'LINK'
    const uint64_t start = 14 + uint64_t{at}, end = start + size;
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

int FailUnstorable(const Job &job, int rule) {
    const Rgb c = rule == 0 ? job.rules.first.to : job.rules.second.to;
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

// The pixel rows, scanned for what the rules would change. Stops at the first
// pixel that needs a colour the file cannot hold (unheld says which rule), and,
// unless whole is set, as soon as some pixel is known to change.
int ScanPixels(const Job &job, bool whole, Counts &seen, int &unheld) {
    unheld = -1;
    const bool mayRefuse = (job.rules.first.on && !job.held[0]) || (job.rules.second.on && !job.held[1]);
    return ScanRows(job.fd, job.stretch, [&](const Piece &p) {
        const Counts c = job.apply(p, false);
        seen += c;
        if (c.first && !job.held[0]) unheld = 0;
        if (c.second && !job.held[1]) unheld = 1;
        if (unheld >= 0) return false;
        return whole || mayRefuse || seen.total() == 0;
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
    return ScanRows(job.fd, rows, [&](const Piece &p) {
        CountIndexes(p.bytes, p.pixels, h.depth, hist);
        return true;
    });
}

// What one file comes to in keep mode: refused, nothing to change, or the
// bytes to write. count (when given) is filled from what was found.
class Run {
public:
    Run(const char *path, kpix::SwapColour c1, kpix::SwapColour c2, KSwapCount *count, bool dry)
        : path_(path), c1_(c1), c2_(c2), count_(count), dry_(dry) {}

    int Go() {
        kfile::ClearFailure();
        if (count_) *count_ = KSwapCount{};
        job_.rules = RulesOf(c1_, c2_);
        same_ = c1_.active && c2_.active && c1_.r == c2_.r && c1_.g == c2_.g && c1_.b == c2_.b;
        if (count_) count_->same = same_;
        file_.reset(target_.OpenForLoad(path_));
        if (!file_ || !kheaders::Read(file_.get(), job_.h)) return 1;
        // A PNG is always written back as PNG, changing only its swapped
        // colours, so both modes treat it alike.
        if (job_.h.format == KFormat::png) {
            KSwapCount unused;
            KSwapCount &into = count_ ? *count_ : unused;
            return dry_ ? kswap::CountPng(target_, file_, c1_, c2_, into)
                        : kswap::SwapPng(target_, file_, path_, c1_, c2_, into);
        }
        job_.fd = fileno(file_.get());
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
            const kpix::SwapColour none{0, 0, 0, false};
            job_.rules = RulesOf(c1_, none);
            job_.rules.first = {true, job_.rules.first.from, job_.rules.first.from};
            Counts found;
            int unheld = -1;
            job_.held[0] = job_.held[1] = true;
            if (!ScanPixels(job_, true, found, unheld)) return 1;
            count_->first = found.first;
            return Untouched();
        }
        if (!job_.rules.any()) return Untouched();
        Counts seen;
        int unheld = -1;
        if (!ScanPixels(job_, dry_, seen, unheld)) return 1;
        if (unheld >= 0) return FailUnstorable(job_, unheld), 1;
        if (dry_ && count_) {
            count_->first = seen.first;
            count_->second = seen.second;
        }
        if (seen.total() == 0) return Untouched();
        return Write();
    }

    int Table() {
        const KHeaders &h = job_.h;
        Counts entries;
        if (!ScanRows(job_.fd, job_.stretch, [&](const Piece &p) {
                entries += job_.apply(p, false);
                return true;
            }))
            return 1;
        const Rgb black{};
        const bool blackChanges = (job_.rules.first.on && job_.rules.first.from == black) ||
                                  (job_.rules.second.on && job_.rules.second.from == black);
        const uint64_t reachable = uint64_t{1} << h.depth;
        const bool outsidePossible = h.paletteCount < reachable;
        // Run-length data is always decoded: a file whose data contradicts
        // itself is refused here as it is everywhere else.
        if (count_ || (blackChanges && outsidePossible) || h.coding != KCoding::rows) {
            uint64_t hist[256] = {};
            if (!IndexHistogram(job_, file_.get(), hist)) return 1;
            if (OutOfRangeBlackChanges(hist, h.paletteCount, job_.rules)) {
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
        if (!ReadAt(job_.fd, table, kept * h.paletteEntrySize, h.paletteOffset)) return 0;
        Rules rules = job_.rules;
        if (same_) rules.first = {true, rules.first.from, rules.first.from};
        unsigned char ruleOf[256] = {};
        SwapTableEntries(table, kept, h.paletteEntrySize, rules, ruleOf);
        for (size_t i = 0; i < kept; ++i) {
            if (ruleOf[i] == 1) count_->first += hist[i];
            if (ruleOf[i] == 2) count_->second += hist[i];
        }
        if (same_ && rules.first.from == Rgb{})
            for (uint64_t i = h.paletteCount; i < reachable; ++i) count_->first += hist[i];
        return 1;
    }

    // Something changes: the dry run asks the replace's own checks; the swap
    // writes a copy with the changed bytes patched in.
    int Write() {
        if (dry_) {
            refused_ = target_.CheckReplaceable() ? kfNone : KLastFailure();
            if (count_) count_->writeRefused = refused_;
            kfile::ClearFailure();
            return 0;
        }
        kreplace::seam::At(kreplace::seam::Stage::Loaded, path_);
        Counts written;
        const bool table = IsTable(job_.h);
        const int saved = target_.Save([&](kfile::BlockWriter &out) {
            written = Counts{};
            return CopyEditing(
                job_.fd, job_.h.fileLength, job_.stretch,
                [&](const Piece &p) { written += job_.apply(p, true); }, out);
        });
        if (!saved) return 1;
        if (count_ && !table) {
            count_->first = written.first;
            count_->second = written.second;
        }
        return 0;
    }

public:
    KFailure refused_ = kfNone;  // dry run: why the write would be refused

private:
    const char *path_;
    kpix::SwapColour c1_, c2_;
    KSwapCount *count_;
    bool dry_;
    bool same_ = false;
    Job job_;
    kreplace::Target target_;
    kswap::OpenFile file_;
};

}  // namespace

int SwapFile(const char *path, kpix::SwapColour c1, kpix::SwapColour c2, KSwapCount *count) {
    return Run(path, c1, c2, count, false).Go();
}

int CountFile(const char *path, kpix::SwapColour c1, kpix::SwapColour c2, KSwapCount &count) {
    return Run(path, c1, c2, &count, true).Go();
}

int CheckFile(const char *path, kpix::SwapColour c1, kpix::SwapColour c2, KFailure &writeRefused) {
    Run run(path, c1, c2, nullptr, true);
    const int result = run.Go();
    writeRefused = run.refused_;
    return result;
}

}  // namespace kkeep

bool KeepModeWouldTake(const char *path, int r1, int g1, int b1, int r2, int g2, int b2) {
    KFailure writeRefused = kfNone;
    const bool taken =
        kkeep::CheckFile(path, kpix::ColourOf(r1, g1, b1), kpix::ColourOf(r2, g2, b2), writeRefused) == 0 &&
        writeRefused == kfNone;
    kfile::ClearFailure();
    return taken;
}
