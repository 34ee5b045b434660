#include "bmp/BmpRle.h"

#include <cstdlib>
#include <cstring>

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
class Canvas {
public:
    Canvas(const KHeaders &h, Skipped skipped, const std::atomic<bool> *cancel, const RleRows &rows,
           RleResult &result)
        : width_(static_cast<uint64_t>(h.width)),
          height_(h.height),
          capacity_(ksize::RowStride(h.coding == KCoding::rle4 ? 4 : 8, h.width) * 8 /
                    (h.coding == KCoding::rle4 ? 4 : 8)),
          skipped_(skipped),
          cancel_(cancel),
          rows_(rows),
          result_(result) {}
    ~Canvas() { std::free(indexes_); }
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    // Row memory only when rows are handed over: a check of the data alone
    // costs none, whatever the width.
    bool Allocate() {
        if (!rows_.row) return true;
        indexes_ = static_cast<uint8_t *>(std::calloc(2 * width_, 1));
        covered_ = indexes_ + width_;
        return indexes_ != nullptr;
    }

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
    // One pixel at the current position; pixels in the padding are dropped.
    void Put(uint8_t index) {
        if (x_ < width_) {
            if (indexes_) {
                indexes_[x_] = index;
                covered_[x_] = 1;
            }
            ++given_;
        }
        ++x_;
    }
    // Hands the current row over and moves to the start of the next.
    bool EndRow() {
        const uint64_t missing = width_ - given_;
        if (missing > 0 && skipped_ == Skipped::refuse) return kfile::Fail(kfRleSkipped);
        result_.skipped += missing;
        if (rows_.row) {
            rows_.row(rows_.self, height_ - 1 - row_, indexes_, covered_);
            std::memset(indexes_, 0, 2 * width_);
        }
        ++row_;
        x_ = given_ = 0;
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
        for (const int32_t target = row_ + dy; row_ < target;)
            if (!EndRow()) return false;
        x_ = x;
        return true;
    }
    // The end of the picture, marked or where the data ends: every row not
    // yet handed over is handed over now.
    bool Finish() {
        if (row_ < height_ && (x_ > 0 || rows_.emptyRows || skipped_ == Skipped::refuse))
            if (!EndRow()) return false;
        if (!rows_.emptyRows && skipped_ == Skipped::report) {
            result_.skipped += width_ * static_cast<uint64_t>(height_ - row_);
            row_ = height_;
        }
        while (row_ < height_)
            if (!EndRow()) return false;
        return true;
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
    const RleRows &rows_;
    RleResult &result_;
    uint8_t *indexes_ = nullptr;
    uint8_t *covered_ = nullptr;
    int32_t row_ = 0;     // stored row: 0 is the bottom of the picture
    uint64_t x_ = 0;      // next pixel in the row
    uint64_t given_ = 0;  // pixels of the row given an index so far
};

}  // namespace

int DecodeRle(FILE *file, const KHeaders &h, Skipped skipped, const std::atomic<bool> *cancel,
              const RleRows &rows, RleResult &result) {
    result = RleResult{};
    if (h.coding == KCoding::rows || !h.bottomUp || h.width <= 0 || h.height <= 0) return kfile::Fail(kfRle);
    const bool four = h.coding == KCoding::rle4;
    Canvas canvas(h, skipped, cancel, rows, result);
    if (!canvas.Allocate()) return kfile::Fail(kfNoMemory);
    if (!kfile::SeekTo(file, h.pixelOffset)) return kfile::Fail(kfTruncated);
    ByteSource in(file);
    for (;;) {
        uint8_t count = 0, code = 0;
        if (!in.Next(count)) {
            if (kfile::ReadFailed(file) || !canvas.CompleteWithoutMark()) return kfile::FailRead(file);
            return canvas.Finish();
        }
        if (!in.Next(code)) return kfile::FailRead(file);
        if (count > 0) {  // a run of one index, or of two alternating nibbles
            if (!canvas.Room(count)) return 0;
            for (unsigned i = 0; i < count; ++i) canvas.Put(four ? (i & 1 ? code & 0xF : code >> 4) : code);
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
                canvas.Put(four ? (i % 2 ? byte & 0xF : byte >> 4) : byte);
            }
            if (bytes % 2 && !in.Next(byte)) return kfile::FailRead(file);
        }
    }
}

}  // namespace kbmp
