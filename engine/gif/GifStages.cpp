// GIF in the engine's stages: its headers (the screen and the first frame),
// the first frame decoded into a load's rows, and the swap, which changes
// colour-table entries only and writes the file back as GIF, byte for byte
// elsewhere, through the sound replace, and only when some entry changes.
//
// The picture a load makes is the first frame at its own size, not the
// logical screen: a screen of 65535 x 65535 around a small frame costs the
// frame's planes, and what a load shows is always pixels the file holds.
#include <vector>

#include "KDecode.h"
#include "KFile.h"
#include "KFormats.h"
#include "KHeaders.h"
#include "KSwap.h"
#include "Keep.h"
#include "gif/Gif.h"
#include "os/Seams.h"

namespace kheaders {

int ReadGif(FILE *file, KHeaders &headers) {
    headers = KHeaders{};
    headers.format = KFormat::gif;
    headers.fileLength = kfile::Length(file);
    headers.depth = 8;
    kgif::Walker walker;
    walker.firstOnly = true;
    kgif::Frame first;
    walker.descriptor = [&](const kgif::Frame &frame) {
        first = frame;
        return true;
    };
    if (!kfile::SeekTo(file, 0) || !kgif::Walk(file, walker)) return 0;
    if (first.width == 0) return kfile::Fail(kfGifBlocks, "GIF without an image", "画像を含まない GIF です");
    headers.width = static_cast<int32_t>(first.width);
    headers.height = static_cast<int32_t>(first.height);
    headers.pixelOffset = first.dataOffset;
    // A load takes planes for the frame, so a file too short to hold its
    // pixels is refused here, before they are allocated.
    const uint64_t data = headers.fileLength > first.dataOffset ? headers.fileLength - first.dataOffset : 0;
    if (uint64_t{first.width} * first.height / kgif::kMostPixelsPerByte > data)
        return kfile::Fail(
            kfTruncated, "file ends early: %llu bytes cannot hold a GIF frame of %u x %u",
            "ファイルが途中で終わっています（%llu バイトでは %u × %u の GIF のフレームを収められません）",
            static_cast<unsigned long long>(data), first.width, first.height);
    return 1;
}

}  // namespace kheaders

namespace kgif {

namespace {

using Rgb = KColourRule::Rgb;

// The entries of a table the rule changes, in place; the count changed.
uint64_t SwapEntries(unsigned char *rgb, size_t entries, const KColourRule &rule) {
    return kkeep::SwapTableEntries(rgb, entries, 3, rule.Changing(), nullptr, kkeep::EntryOrder::rgb).total();
}

int DecodePixels(FILE *file, const KHeaders &headers, const kdecode::RowTarget &target,
                 const std::atomic<bool> *cancel) {
    if (!kfile::SeekTo(file, 0)) return kfile::Fail(kfTruncated);
    // Every frame is read, so that a load refuses what a swap refuses; the
    // first one's rows are the picture.
    Walker walker;
    uint32_t rows = 0;
    walker.firstRows = [&](const Frame &frame, uint32_t y, const unsigned char *indexes) {
        if ((++rows & 63) == 0 && kdecode::Cancelled(cancel)) return kfile::Fail(kfCancelled) != 0;
        if (frame.width != uint32_t(headers.width) || frame.height != uint32_t(headers.height))
            return kfile::Fail(kfChanged) != 0;  // not the file whose headers were read
        const kdecode::RowOut out = target.row(target.self, static_cast<int32_t>(y));
        const Table &table = *frame.table;
        for (uint32_t x = 0; x < frame.width; ++x) {
            const unsigned i = indexes[x];
            // Outside the table a decoder shows black.
            const unsigned char *e = i < table.entries ? table.rgb + 3 * i : nullptr;
            out.r[x] = e ? e[0] : 0;
            out.g[x] = e ? e[1] : 0;
            out.b[x] = e ? e[2] : 0;
            if (out.a) out.a[x] = int(i) == frame.transparent ? 0 : 255;
        }
        if (target.done && !frame.interlaced) target.done(target.self, static_cast<int32_t>(y));
        return true;
    };
    bool interlaced = false;
    walker.descriptor = [&](const Frame &frame) {
        if (frame.number == 0) interlaced = frame.interlaced;
        return true;
    };
    if (!Walk(file, walker)) return 0;
    if (target.done && interlaced)
        for (int32_t y = 0; y < headers.height; ++y) target.done(target.self, y);
    return 1;
}

// A table with an entry the swap changes.
struct Changing {
    uint64_t offset;
    uint32_t entries;
};

// What the swap would do, found by reading every table and decoding every
// frame: the tables to change, and the pixels of the entries that change.
int Examine(FILE *file, const KColourRule &rule, std::vector<Changing> &changing,
            KColourRule::Counts &pixels) {
    const bool blackChanges = rule.ChangesColour(Rgb{});
    Walker walker;
    walker.table = [&](const Table &table) {
        unsigned char rgb[256 * 3];
        std::copy(table.rgb, table.rgb + 3 * table.entries, rgb);
        if (SwapEntries(rgb, table.entries, rule) > 0) changing.push_back({table.offset, table.entries});
        return true;
    };
    walker.frame = [&](const Frame &frame, const uint64_t(&hist)[256]) {
        const Table &table = *frame.table;
        uint64_t outside = 0;
        // Transparent pixels show no colour of their own. Equal colours
        // count the pixels of that colour, which change into themselves.
        const KColourRule::Counts seen =
            kkeep::EntryPixels(table.rgb, table.entries, 3, kkeep::EntryOrder::rgb, hist, 256, rule.Counted(),
                               frame.transparent, &outside);
        if (outside > 0 && blackChanges)
            return kfile::Fail(
                       kfOutsideTable,
                       "%llu pixel(s) of GIF frame %u have an index outside its colour table of %u "
                       "entries, which read as black; no entry can change them",
                       "GIF のフレーム %u に %u 色のカラーテーブルの範囲外を指すピクセルが %llu 個あり、"
                       "黒になります。カラーテーブルでは変えられません",
                       static_cast<unsigned long long>(outside), frame.number + 1, table.entries) != 0;
        pixels += seen;
        return true;
    };
    return kfile::SeekTo(file, 0) ? Walk(file, walker) : kfile::Fail(kfChanged);
}

// The file copied through out, each changing table's entries swapped as
// they are copied.
bool Copy(FILE *in, uint64_t length, const std::vector<Changing> &changing, const KColourRule &rule,
          kfile::BlockWriter &out) {
    std::vector<unsigned char> block(size_t{1} << 20);
    uint64_t at = 0;
    auto copyTo = [&](uint64_t end) {
        while (at < end) {
            const size_t n = end - at < block.size() ? size_t(end - at) : block.size();
            const kfile::ReadResult read = kfile::ReadAt(in, block.data(), n, at);
            if (read != kfile::ReadResult::ok) return kfile::FailRead(read) != 0;
            if (!out.Write(block.data(), n)) return false;
            at += n;
        }
        return true;
    };
    for (const Changing &table : changing) {
        if (!copyTo(table.offset)) return false;
        unsigned char rgb[256 * 3];
        const size_t n = 3 * size_t{table.entries};
        const kfile::ReadResult read = kfile::ReadAt(in, rgb, n, at);
        if (read != kfile::ReadResult::ok) return kfile::FailRead(read) != 0;
        // The table examined had an entry to change; one without is another file.
        if (SwapEntries(rgb, table.entries, rule) == 0) return kfile::Fail(kfChanged) != 0;
        if (!out.Write(rgb, n)) return false;
        at += n;
    }
    return copyTo(length);
}

// A GIF is always written back as GIF, changing only its table entries, so
// both modes take this plan; a dry run and keep's verdict examine the file
// exactly as the swap does.
int Plan(kformat::Job &job) {
    std::vector<Changing> changing;
    KColourRule::Counts pixels;
    if (!Examine(job.file.get(), job.rule, changing, pixels)) return 1;
    KSwapCount &count = job.count;
    count = KSwapCount{};
    kswap::SetCounts(count, pixels, job.rule);
    count.writtenAs = kFormat.names.kind;
    count.leftAsIs = changing.empty();
    if (job.ask != kformat::Ask::swap) {
        kfile::Recorder probe;
        count.writeRefused =
            changing.empty() || job.target.CheckWritable() ? kfNone : probe.Outcome().Reason();
        return 0;
    }
    kseam::At(kseam::Stage::Loaded, job.path);
    if (changing.empty()) return 0;  // not a byte changes: the file stays as it is, times and all
    FILE *in = job.file.get();
    const uint64_t length = job.headers.fileLength;
    return job.target.Save([&](kfile::BlockWriter &out) { return Copy(in, length, changing, job.rule, out); })
               ? 0
               : 1;
}

// Every frame's own pixels, through its own table: the transparent index
// shows no colour, and an index outside the table shows a decoder's black.
int CollectColours(FILE *file, const KHeaders &, KUsedColours &into) {
    Walker walker;
    walker.frame = [&](const Frame &frame, const uint64_t(&hist)[256]) {
        const Table &table = *frame.table;
        for (unsigned i = 0; i < 256; ++i) {
            if (hist[i] == 0 || int(i) == frame.transparent) continue;
            const unsigned char *e = table.rgb + 3 * i;
            into.Add(i < table.entries ? KUsedColours::Rgb(e[0], e[1], e[2]) : 0, hist[i]);
        }
        return true;
    };
    return kfile::SeekTo(file, 0) ? Walk(file, walker) : kfile::Fail(kfChanged);
}

const KFormatNames kNames =
#include "gif/names.def"
    ;

}  // namespace

const kformat::Format kFormat = {KFormat::gif,
                                 LooksLikeGif,
                                 kheaders::ReadGif,
                                 DecodePixels,
                                 /*checkCoverage=*/nullptr,
                                 /*alpha=*/true,
                                 /*ownFormAlways=*/true,
                                 Plan,
                                 /*describeKeep=*/nullptr,
                                 kNames,
                                 CollectColours};

}  // namespace kgif
