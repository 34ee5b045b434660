// Keep mode for one file: its format's folder says where the bytes that hold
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
#include "KeepLayout.h"
#include "os/Replace.h"
#include "os/Seams.h"

namespace kkeep {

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

namespace {

// One file in keep mode: what its format's folder said of it, and the
// changes it is judged by now.
struct Job {
    KHeaders h;
    FILE *file = nullptr;
    Layout layout;
    const Matcher *matcher = nullptr;
    // Whether each change's target is a colour the file holds, and the
    // nearest it can hold when not.
    std::vector<uint8_t> held;
    std::vector<Rgb> nearest;

    const Matcher &Changes() const { return *matcher; }
    Counts Apply(const Piece &piece, bool write) const { return layout.apply(piece, write, *matcher); }
};

// Notes, for the changes now in force, which targets the file can hold.
void NoteTargets(Job &job) {
    job.held.assign(job.Changes().size(), 1);
    job.nearest.assign(job.Changes().size(), Rgb{});
    if (!job.layout.holds) return;
    for (size_t i = 0; i < job.Changes().size(); ++i) {
        const Rgb to = job.Changes().At(i).to;
        job.held[i] = job.layout.holds(to);
        if (!job.held[i]) job.nearest[i] = job.layout.nearest(to);
    }
}

// Reads n bytes at offset; 0 with the reason.
int ReadAt(FILE *file, unsigned char *to, size_t n, uint64_t offset) {
    const kfile::ReadResult result = kfile::ReadAt(file, to, n, offset);
    return result == kfile::ReadResult::ok ? 1 : kfile::FailRead(result);
}

int FailUnstorable(const Job &job, size_t rule) {
    const Rgb c = job.Changes().At(rule).to;
    const Rgb n = job.nearest[rule];
    if (job.layout.grey)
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
    for (size_t i = job.Changes().size(); i-- > 0;)
        if (job.Changes().At(i).on && !job.held[i]) firstUnholdable = static_cast<int>(i);
    return ScanRows(job.file, job.layout.stretch, [&](const Piece &p) {
        const Counts c = job.Apply(p, false);
        seen += c;
        for (int i = 0; i < (unheld < 0 ? int(job.Changes().size()) : unheld); ++i) {
            if (c.At(size_t(i)) && !job.held[size_t(i)]) {
                unheld = i;
                break;
            }
        }
        if (unheld >= 0 && unheld == firstUnholdable) return false;
        return whole || firstUnholdable >= 0 || seen.total() == 0;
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
        same_ = rule_.Same();
        if (count_) {
            *count_ = KSwapCount{};
            SetCounts(Counts{});
        }
        job_.file = file_.get();
        const Describe describe = kformat::Of(job_.h.format).describeKeep;
        if (!describe || !describe(job_.h, job_.layout)) return describe ? 1 : (kfile::Fail(kfNotImage), 1);
        job_.matcher = &rule_.Changing();
        NoteTargets(job_);
        return job_.layout.table ? Table() : Rows();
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
            job_.matcher = &rule_.Counted();
            job_.held.assign(job_.Changes().size(), 1);  // nothing is written
            job_.nearest.assign(job_.Changes().size(), Rgb{});
            Counts found;
            int unheld = -1;
            if (!ScanPixels(job_, true, found, unheld)) return 1;
            SetCounts(found);
            return Untouched();
        }
        if (!job_.Changes().any()) return Untouched();
        Counts seen;
        int unheld = -1;
        if (!ScanPixels(job_, dry_, seen, unheld)) return 1;
        if (unheld >= 0) return FailUnstorable(job_, size_t(unheld)), 1;
        if (dry_ && count_) SetCounts(seen);
        if (seen.total() == 0) return Untouched();
        return Write();
    }

    int Table() {
        const Layout::Table &t = *job_.layout.table;
        Counts entries;
        if (!ScanRows(job_.file, job_.layout.stretch, [&](const Piece &p) {
                entries += job_.Apply(p, false);
                return true;
            }))
            return 1;
        const bool blackChanges = rule_.ChangesColour(Rgb{});
        const bool outsidePossible = t.entries < t.reachable;
        if (count_ || (blackChanges && outsidePossible) || t.decodeAlways) {
            uint64_t hist[256] = {};
            if (!t.histogram(file_.get(), hist)) return 1;
            if (OutOfRangeBlackChanges(hist, t.entries, rule_)) {
                uint64_t outside = 0;
                for (uint64_t i = t.entries; i < t.reachable; ++i) outside += hist[i];
                return kfile::Fail(
                           kfOutsideTable,
                           "index outside the colour table of %u entries in %llu pixel(s), which read as "
                           "black; no entry can change them",
                           "%u 色のパレットの範囲外を指すピクセルが %llu 個あり、黒になります。"
                           "パレットでは変えられません",
                           static_cast<unsigned>(t.entries), static_cast<unsigned long long>(outside)),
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
        const Layout::Table &t = *job_.layout.table;
        const size_t kept = static_cast<size_t>(t.entries < t.reachable ? t.entries : t.reachable);
        unsigned char table[256 * 4];
        if (!ReadAt(job_.file, table, kept * t.entrySize, t.offset)) return 0;
        SetCounts(EntryPixels(table, kept, t.entrySize, t.order, hist, t.reachable, rule_.Counted()));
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
        kseam::At(kseam::Stage::Loaded, path_);
        Counts written;
        const bool table = job_.layout.table.has_value();
        const int saved = target_.Save([&](kfile::BlockWriter &out) {
            written = Counts{};
            return CopyEditing(
                job_.file, job_.h.fileLength, job_.layout.stretch,
                [&](const Piece &p) { written += job_.Apply(p, true); }, out);
        });
        if (!saved) return 1;
        if (count_ && !table) SetCounts(written);
        return 0;
    }

    void SetCounts(const Counts &counts) { kswap::SetCounts(*count_, counts, rule_); }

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
    const int failed = Plan(job.target, job.file, job.headers, job.path, job.rule,
                            wanted ? &job.count : nullptr, job.ask != kformat::Ask::swap, refused);
    job.count.writeRefused = refused;
    return failed;
}

}  // namespace kkeep
