#include "bmp/BmpRle.h"

#include "KDecode.h"
#include "KFile.h"
#include "KSize.h"

namespace kbmp {

namespace {

// The data read in blocks, a byte at a time.
class ByteSource {
public:
    explicit ByteSource(FILE *file) : file_(file) {}
    bool Next(uint8_t &byte) {
        if (at_ == held_) {
            held_ = kfile::ReadSome(file_, block_, sizeof block_);
            at_ = 0;
            if (held_ == 0) return false;
        }
        byte = block_[at_++];
        return true;
    }

private:
    FILE *file_;
    uint8_t block_[16384];
    size_t at_ = 0, held_ = 0;
};

// The picture being decoded: the current stored row and the position in it.
// Rows and pixels the data skips are only counted, so neither time nor
// memory follows the declared width or height.
class Canvas {
public:
    Canvas(const KHeaders &h, Skipped skipped, const std::atomic<bool> *cancel, const RleRuns &runs,
           RleResult &result)
        : width_(static_cast<uint64_t>(h.width)),
          height_(h.height),
          capacity_(ksize::RowStride(h.coding == KCoding::rle4 ? 4 : 8, h.width) * 8 /
                    (h.coding == KCoding::rle4 ? 4 : 8)),
          skipped_(skipped),
          cancel_(cancel),
          runs_(runs),
          result_(result) {}

    // Room for n more pixels in the current row, padding included; false
    // with kfMalformed when there is none.
    bool Room(uint64_t n) {
        if (row_ >= height_)
            return kfile::Fail(kfMalformed, "run-length data past the last row",
                               "ランレングスのデータが最後の行を越えています");
        if (x_ + n > capacity_)
            return kfile::Fail(kfMalformed, "run-length data past the end of a row",
                               "ランレングスのデータが行の終わりを越えています");
        return true;
    }
    // n pixels at the current position (Room checked), of one index or of
    // indexes[i]; pixels in the padding are dropped.
    void Give(unsigned n, uint8_t index, const uint8_t *indexes) {
        if (x_ < width_) {
            const uint64_t inside = n < width_ - x_ ? n : width_ - x_;
            if (runs_.run)
                runs_.run(runs_.self, {height_ - 1 - row_, static_cast<int32_t>(x_),
                                       static_cast<int32_t>(inside), index, indexes});
            given_ += inside;
        }
        x_ += n;
    }
    // Moves to the start of the next row.
    bool EndRow() {
        const uint64_t missing = width_ - given_;
        if (missing > 0 && skipped_ == Skipped::refuse) return kfile::Fail(kfRleSkipped);
        result_.skipped += missing;
        ++row_;
        x_ = given_ = 0;
        if (kdecode::Cancelled(cancel_)) return kfile::Fail(kfCancelled);
        return true;
    }
    // n whole rows from the current one, which has no pixel yet, at once.
    bool SkipRows(int32_t n) {
        if (n == 0) return true;
        if (skipped_ == Skipped::refuse) return kfile::Fail(kfRleSkipped);
        result_.skipped += width_ * static_cast<uint64_t>(n);
        row_ += n;
        if (kdecode::Cancelled(cancel_)) return kfile::Fail(kfCancelled);
        return true;
    }
    // A delta: dx pixels right and dy rows up, skipping what lies between.
    bool Move(uint64_t dx, int32_t dy) {
        if (int64_t{row_} + dy >= height_)
            return kfile::Fail(kfMalformed, "run-length delta past the last row",
                               "ランレングスの移動が最後の行を越えています");
        const uint64_t x = x_ + dx;
        if (x > capacity_)
            return kfile::Fail(kfMalformed, "run-length delta past the end of a row",
                               "ランレングスの移動が行の終わりを越えています");
        if (dy > 0 && (!EndRow() || !SkipRows(dy - 1))) return false;
        x_ = x;
        return true;
    }
    // The end of the picture, marked or where the data ends: the rest of the
    // current row and every row above it are skipped.
    bool Finish() {
        if (row_ < height_ && !EndRow()) return false;
        return SkipRows(height_ - row_);
    }
    // The data may end without its end-of-picture mark once every pixel
    // has been given an index.
    bool CompleteWithoutMark() const { return row_ == height_ || (row_ == height_ - 1 && given_ == width_); }

private:
    const uint64_t width_;
    const int32_t height_;
    const uint64_t capacity_;  // pixels a row holds, padding included
    const Skipped skipped_;
    const std::atomic<bool> *cancel_;
    const RleRuns &runs_;
    RleResult &result_;
    int32_t row_ = 0;     // stored row: 0 is the bottom of the picture
    uint64_t x_ = 0;      // next pixel in the row
    uint64_t given_ = 0;  // pixels of the row given an index so far
};

}  // namespace

int DecodeRle(FILE *file, const KHeaders &h, Skipped skipped, const std::atomic<bool> *cancel,
              const RleRuns &runs, RleResult &result) {
    result = RleResult{};
    if (h.coding == KCoding::rows || !h.bottomUp || h.width <= 0 || h.height <= 0) return kfile::Fail(kfRle);
    const bool four = h.coding == KCoding::rle4;
    Canvas canvas(h, skipped, cancel, runs, result);
    if (!kfile::SeekTo(file, h.pixelOffset)) return kfile::Fail(kfTruncated);
    ByteSource in(file);
    uint8_t indexes[255];
    for (;;) {
        uint8_t count = 0, code = 0;
        if (!in.Next(count)) {
            if (kfile::ReadFailed(file) || !canvas.CompleteWithoutMark()) return kfile::FailRead(file);
            return canvas.Finish();
        }
        if (!in.Next(code)) return kfile::FailRead(file);
        if (count > 0) {  // a run of one index, or of two alternating nibbles
            if (!canvas.Room(count)) return 0;
            const uint8_t high = code >> 4, low = code & 0xF;
            if (!four || high == low) {
                canvas.Give(count, four ? high : code, nullptr);
                continue;
            }
            for (unsigned i = 0; i < count; ++i) indexes[i] = i & 1 ? low : high;
            canvas.Give(count, 0, indexes);
            continue;
        }
        if (code == 0) {  // end of line
            if (!canvas.Room(0) || !canvas.EndRow()) return 0;
        } else if (code == 1) {  // end of picture
            return canvas.Finish();
        } else if (code == 2) {  // delta
            uint8_t dx = 0, dy = 0;
            if (!in.Next(dx) || !in.Next(dy)) return kfile::FailRead(file);
            if (!canvas.Move(dx, dy)) return 0;
        } else {  // an absolute run of `code` indexes, padded to 16 bits
            if (!canvas.Room(code)) return 0;
            const unsigned bytes = four ? (code + 1u) / 2 : code;
            uint8_t byte = 0;
            for (unsigned i = 0; i < code; ++i) {
                if ((!four || i % 2 == 0) && !in.Next(byte)) return kfile::FailRead(file);
                indexes[i] = four ? (i % 2 ? byte & 0xF : byte >> 4) : byte;
            }
            if (bytes % 2 && !in.Next(byte)) return kfile::FailRead(file);
            canvas.Give(code, 0, indexes);
        }
    }
}

// Run-length data too short to give every pixel a colour must skip some, or
// be cut or malformed: a pass over it finds which.
int CheckCoverage(FILE *file, const KHeaders &headers, const std::atomic<bool> *cancel) {
    if (headers.coding == KCoding::rows) return 1;
    const uint64_t pixels = static_cast<uint64_t>(headers.width) * static_cast<uint64_t>(headers.height);
    const uint64_t data =
        headers.fileLength > headers.pixelOffset ? headers.fileLength - headers.pixelOffset : 0;
    if (pixels <= RleMostPixels(data)) return 1;
    RleResult result;
    return DecodeRle(file, headers, Skipped::refuse, cancel, {}, result);
}

}  // namespace kbmp
