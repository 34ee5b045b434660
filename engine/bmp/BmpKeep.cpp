// Keep mode for BMP: a palette file changes its colour table, a 24-bit one
// its pixels' bytes, a 16- or 32-bit one its pixels under its own masks.
#include <memory>

#include "KFile.h"
#include "KFormats.h"
#include "bmp/BmpMasked.h"
#include "bmp/BmpRle.h"

namespace kbmp {

namespace {

// Pixels that share bytes with the headers, the masks or an embedded colour
// profile: a reader can still make a picture of them, but rewriting a pixel
// would rewrite those too.
int CheckPixelsApart(const KHeaders &h) {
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

// How often each palette index occurs among the pixels. Run-length data is
// decoded (and so checked) run by run, a run of one index counted at once;
// pixels it skips have no index and are not counted.
int IndexHistogram(const KHeaders &h, FILE *file, uint64_t (&hist)[256]) {
    if (h.coding != KCoding::rows) {
        const RleRuns runs{hist, [](void *self, const RleRun &run) {
                               uint64_t *counts = static_cast<uint64_t *>(self);
                               if (!run.indexes)
                                   counts[run.index] += static_cast<uint64_t>(run.n);
                               else
                                   for (int32_t i = 0; i < run.n; ++i) ++counts[run.indexes[i]];
                           }};
        RleResult result;
        return DecodeRle(file, h, Skipped::report, nullptr, runs, result);
    }
    const kkeep::RowStretch rows = kkeep::PixelRows(h, 1, static_cast<uint32_t>(8 / h.depth));
    return kkeep::ScanRows(file, rows, [&](const kkeep::Piece &p) {
        kkeep::CountIndexes(p.bytes, p.pixels, h.depth, hist);
        return true;
    });
}

}  // namespace

int DescribeKeep(const KHeaders &h, kkeep::Layout &layout) {
    if (h.depth <= 8) {
        // The colour table, one entry a row.
        const uint32_t size = h.paletteEntrySize;
        layout.stretch.offset = h.paletteOffset;
        layout.stretch.rows = h.paletteCount;
        layout.stretch.stride = size;
        layout.stretch.width = 1;
        layout.stretch.groupBytes = size;
        layout.apply = [size](const kkeep::Piece &p, bool, const kkeep::Matcher &matcher) {
            // A scan hands out a block of its own, so swapping there is looking.
            return kkeep::SwapTableEntries(p.bytes, static_cast<size_t>(p.pixels), size, matcher);
        };
        kkeep::Layout::Table table;
        table.entries = h.paletteCount;
        table.reachable = uint64_t{1} << h.depth;
        table.offset = h.paletteOffset;
        table.entrySize = size;
        table.order = kkeep::EntryOrder::bgr;
        // Run-length data is always decoded: a file whose data contradicts
        // itself is refused here as it is everywhere else.
        table.decodeAlways = h.coding != KCoding::rows;
        table.histogram = [h](FILE *file, uint64_t(&hist)[256]) { return IndexHistogram(h, file, hist); };
        layout.table = std::move(table);
        return 1;
    }
    if (h.coding != KCoding::rows) return kfile::Fail(kfRle);
    if (!CheckPixelsApart(h)) return 0;
    if (h.depth == 24) {
        layout.stretch = kkeep::PixelRows(h, 3, 1);
        layout.apply = [](const kkeep::Piece &p, bool write, const kkeep::Matcher &matcher) {
            return write ? kkeep::SwapBgrRow(p.bytes, p.pixels, matcher)
                         : kkeep::ScanBgrRow(p.bytes, p.pixels, matcher);
        };
        return 1;
    }
    if (h.depth == 16 || h.depth == 32) {
        const auto codec = std::make_shared<MaskCodec>(h.masks, h.depth);
        layout.stretch = kkeep::PixelRows(h, static_cast<uint32_t>(h.depth / 8), 1);
        layout.apply = [codec](const kkeep::Piece &p, bool write, const kkeep::Matcher &matcher) {
            return write ? SwapMaskedRow(p.bytes, p.pixels, *codec, matcher)
                         : ScanMaskedRow(p.bytes, p.pixels, *codec, matcher);
        };
        layout.holds = [codec](kkeep::Rgb c) { return codec->Holds(c); };
        layout.nearest = [codec](kkeep::Rgb c) { return codec->Nearest(c); };
        return 1;
    }
    return kfile::Fail(kfBitDepth, "unsupported bit depth %d", "%d ビットには対応していません", h.depth);
}

}  // namespace kbmp
