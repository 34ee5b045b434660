// Internal to the engine: PNG image data as rows. The IDAT run is inflated as
// it streams, each row unfiltered against the row above it in its pass, and
// interlaced pictures are taken pass by pass, so no buffer holds more than
// two rows of the picture, besides the few blocks a large picture's data is
// inflated ahead into.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "KFile.h"
#include "KOutcome.h"
#include "png/PngChunks.h"

namespace kpng {

enum : uint8_t { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgba = 6 };

// IHDR, checked.
struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t depth = 0;
    uint8_t colourType = 0;
    uint8_t interlace = 0;

    int Channels() const;
    int BitsPerPixel() const { return Channels() * depth; }
    // Distance in bytes to the pixel a filter looks back at.
    size_t FilterStep() const { return BitsPerPixel() >= 8 ? size_t(BitsPerPixel() / 8) : 1; }
    // Bytes of one stored row of `pixels` pixels, without its filter byte.
    uint64_t RowBytes(uint64_t pixels) const { return (pixels * uint64_t(BitsPerPixel()) + 7) / 8; }
};

// The widest row a picture may have. Four rows and a few candidates'
// filtered rows are held at once, and the memory of a rewrite must stay
// small whatever the picture.
inline constexpr uint64_t kMaxRowBytes = uint64_t{8} << 20;

// Checks the 13 bytes of IHDR; 0 with the reason naming the bad value.
int ParseHeader(const unsigned char *data, uint32_t length, Header &header);

// One pass of the picture's rows: plain pictures have a single pass.
struct Pass {
    uint32_t x0, y0, dx, dy;  // first pixel and steps in the picture
    uint32_t width, height;   // pixels and rows in this pass; 0 when the pass is empty
};
// The passes of the picture in stored order; returns how many (1 or 7).
int PassesOf(const Header &header, Pass passes[7]);

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Undoes filter `type` on row (n bytes) given the previous raw row of the
// same pass (all zero for a pass's first row). False for an unknown type.
bool Unfilter(uint8_t type, unsigned char *row, const unsigned char *prev, size_t n, size_t step);
// Filters raw into out with `type`.
void FilterRow(uint8_t type, const unsigned char *raw, const unsigned char *prev, unsigned char *out,
               size_t n, size_t step);

// The sequence numbers an animation's fcTL and fdAT chunks carry, which
// must run 0, 1, 2, ... in the order of the file.
struct Sequence {
    uint32_t next = 0;
    // The number stored at p in a chunk of type `chunk`; 0 with the reason
    // when it is not the one due.
    int Take(const unsigned char *p, const char *chunk);
};

// An fcTL chunk read whole: its head, data and stored CRC.
struct FrameControl {
    static constexpr uint32_t kBytes = 26;
    ChunkHead head;
    unsigned char data[kBytes] = {};
    unsigned char crc[4] = {};
};

// The data of a run of consecutive IDAT chunks, or of one frame's fdAT
// chunks (each one's sequence number checked and left out), as one stream.
// It starts on the run's first chunk (just read by the caller) and, when the
// run ends, holds the head of the chunk after it.
class IdatInput {
public:
    explicit IdatInput(ChunkReader &reader) : reader_(reader) {}
    IdatInput(ChunkReader &reader, Sequence &sequence)
        : reader_(reader), type_(kFDAT), sequence_(&sequence), numberDue_(true) {}
    // In an animation, an IDAT run that ends at an fcTL reads it too, to
    // refuse an IDAT after it: the frame chunk then splits the image data,
    // whichever part of it is short.
    void LookPastFrameControl() { lookPast_ = true; }
    // Up to n bytes; 0 once the run has ended; -1 on a failure (recorded).
    long Pull(unsigned char *buffer, size_t n);
    // After Pull returned 0: the chunk after the run, and the fcTL read
    // before it when that was looked past.
    const ChunkHead &After() const { return after_; }
    const FrameControl *LookedPast() const { return lookedPast_ ? &control_ : nullptr; }
    // Bytes of image data pulled so far.
    uint64_t Total() const { return total_; }

private:
    int TakeNumber();
    int LookPast();

    ChunkReader &reader_;
    const uint32_t type_ = kIDAT;
    Sequence *const sequence_ = nullptr;
    bool numberDue_ = false;  // the current fdAT's sequence number is still to be read
    bool lookPast_ = false, lookedPast_ = false;
    FrameControl control_;
    uint64_t total_ = 0;
    ChunkHead after_;
    bool ended_ = false;
};

// Inflates the image data stream into rows. A stream of many rows is
// inflated ahead on a thread of its own (the input with it, until End), a few
// blocks ahead of the rows taken, while the caller works on the rows.
class RowInflater {
public:
    // expected: the bytes the rows take, when known (0: inflated as taken).
    // spareBlocks: blocks to inflate ahead into, taken and given back, so
    // that the pictures of a file share them.
    using Blocks = std::vector<std::unique_ptr<unsigned char[]>>;
    explicit RowInflater(IdatInput &input, uint64_t expected = 0, Blocks *spareBlocks = nullptr);
    ~RowInflater();
    RowInflater(const RowInflater &) = delete;
    RowInflater &operator=(const RowInflater &) = delete;

    // Exactly n bytes of the stream into out; 0 with the reason when the data
    // is damaged or ends before that.
    int Take(unsigned char *out, size_t n);
    // After the last row: the stream must end here, and so must the IDAT run.
    int End();
    // The compression level the stream's header announces (0 fastest .. 3
    // best); -1 before any data is read.
    int AnnouncedLevel() const { return level_.load(std::memory_order_relaxed); }

private:
    int Refill();
    void NoteEnd();
    int TakeHere(unsigned char *out, size_t n);
    int EndHere();
    void Ahead();
    void Stop();

    IdatInput &input_;
    z_stream z_{};
    bool ready_ = false;
    bool ended_ = false;
    std::atomic<int> level_{-1};
    std::vector<unsigned char> in_;
    size_t inBytes_ = 0;
    // The stream's checksum is left to the taker of the rows: the last four
    // bytes read before the input buffer, and the trailer once the stream
    // has ended.
    bool check_ = true;
    unsigned char before_[4] = {};
    uint32_t trailer_ = 0;

    // Inflating ahead: blocks filled by the thread, taken in order.
    struct Block {
        std::unique_ptr<unsigned char[]> data;
        size_t size = 0;
    };
    uint64_t expected_ = 0;
    Blocks *spareBlocks_ = nullptr;
    std::thread thread_;
    unsigned reserved_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Block> blocks_;
    std::vector<size_t> filled_, free_;  // filled_ in stream order, from filledAt_
    size_t filledAt_ = 0;
    bool aheadDone_ = false, stop_ = false;
    int aheadResult_ = 1;
    KOutcome aheadFailure_;
    size_t current_ = SIZE_MAX, currentAt_ = 0;  // the block being taken from
    uLong adler_ = 1;                            // of the bytes taken
};

// Refuses a row stored with an unknown filter type.
int FailBadFilter(uint8_t filter);

// Walks every row of the picture from the inflater: unfiltered, with its pass
// and row, and the filter type it was stored with. row(pass, y, raw, filter)
// returns false to stop (its reason recorded); raw must stay as it is, since
// the next row is unfiltered against it.
template <class RowFn>
int ForEachRow(const Header &header, RowInflater &inflater, RowFn &&row) {
    Pass passes[7];
    const int count = PassesOf(header, passes);
    const size_t full = static_cast<size_t>(header.RowBytes(header.width));
    const size_t step = header.FilterStep();
    // No row memory is touched before the data fills it, so a declared width
    // costs nothing until rows arrive: the row above the first is zero from
    // calloc, whose large blocks the system hands out already zero.
    const std::unique_ptr<unsigned char[]> a(new (std::nothrow) unsigned char[full + 1]);
    const std::unique_ptr<unsigned char, decltype(&std::free)> b(
        static_cast<unsigned char *>(std::calloc(full + 1, 1)), &std::free);
    if (!a || !b) return kfile::Fail(kfNoMemory);
    bool rowsTaken = false;
    for (int p = 0; p < count; ++p) {
        const Pass &pass = passes[p];
        if (pass.width == 0 || pass.height == 0) continue;
        const size_t n = static_cast<size_t>(header.RowBytes(pass.width));
        unsigned char *cur = a.get(), *prev = b.get();
        if (rowsTaken) std::fill(prev, prev + n + 1, 0);
        rowsTaken = true;
        for (uint32_t r = 0; r < pass.height; ++r) {
            if (!inflater.Take(cur, n + 1)) return 0;
            const uint8_t filter = cur[0];
            if (!Unfilter(filter, cur + 1, prev + 1, n, step)) return FailBadFilter(filter);
            if (!row(pass, pass.y0 + r * pass.dy, cur + 1, filter)) return 0;
            std::swap(cur, prev);
        }
    }
    return inflater.End();
}

}  // namespace kpng
