/*
 * Turns PNG image data into raw rows, and raw rows back into filtered ones. IdatInput strips the
 * chunk framing from a run of image data chunks and feeds RowInflater, whose Take hands out the
 * inflated bytes and whose End checks that stream and run stop together; Unfilter and FilterRow
 * then undo or apply one row's filter. Large pictures are inflated on a helper thread that trades
 * blocks with the taker through index lists under one mutex; otherwise the same inflating code
 * runs inside Take and End. Where 0 already means the end of the data, a failure is -1.
 */
#include "png/PngRows.h"

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__)
#include <smmintrin.h>
// The SSE4.1 code is compiled by a function attribute, so the build itself may target plain SSE2;
// HasSse41 then decides at run time.
#define TAVELIN_PAETH_SSE41 1
#endif

#include "KFile.h"
#include "png/PngDeflate.h"

namespace kpng {

int Header::Channels() const {
    switch (colourType) {
        case kGrey:
        case kIndexed:
            return 1;
        case kGreyAlpha:
            return 2;
        case kRgb:
            return 3;
        case kRgba:
            return 4;
    }
    // Reached for a colour type outside the list, which ParseHeader lets through to no caller.
    return 0;
}

// Works on a local copy and assigns it to header only after the last test, so a failure leaves the
// caller's header as it was.
int ParseHeader(const unsigned char *data, uint32_t length, Header &header) {
    if (length != 13)
        return kfile::Fail(kfPngHeader, "invalid PNG header: IHDR of %u bytes",
                           "PNG のヘッダーが正しくありません（IHDR が %u バイト）", length);
    Header h;
    h.width = GetU32(data);
    h.height = GetU32(data + 4);
    h.depth = data[8];
    h.colourType = data[9];
    h.interlace = data[12];
    if (h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu)
        return kfile::Fail(kfPngHeader, "invalid PNG header: size %u x %u",
                           "PNG のヘッダーが正しくありません（大きさ %u × %u）", h.width, h.height);
    // The depths each colour type allows, as bits of a mask.
    unsigned allowed = 0;
    switch (h.colourType) {
        case kGrey:
            allowed = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16;
            break;
        case kIndexed:
            allowed = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8;
            break;
        case kRgb:
        case kGreyAlpha:
        case kRgba:
            allowed = 1u << 8 | 1u << 16;
            break;
        default:
            return kfile::Fail(kfPngHeader, "invalid PNG header: colour type %u",
                               "PNG のヘッダーが正しくありません（色の種類 %u）", h.colourType);
    }
    // The test against 16 comes first because the depth is a raw byte up to 255, and shifting the
    // mask by 32 or more is undefined. With kIndexed, depth 8 finds its bit set, while 16 and 3
    // find theirs clear and are refused.
    if (h.depth > 16 || !(allowed >> h.depth & 1))
        return kfile::Fail(kfPngHeader, "invalid PNG header: bit depth %u with colour type %u",
                           "PNG のヘッダーが正しくありません（ビット数 %u、色の種類 %u）", h.depth,
                           h.colourType);
    if (data[10] != 0)
        return kfile::Fail(kfPngHeader, "invalid PNG header: compression method %u",
                           "PNG のヘッダーが正しくありません（圧縮方式 %u）", data[10]);
    if (data[11] != 0)
        return kfile::Fail(kfPngHeader, "invalid PNG header: filter method %u",
                           "PNG のヘッダーが正しくありません（フィルター方式 %u）", data[11]);
    if (h.interlace > 1)
        return kfile::Fail(kfPngHeader, "invalid PNG header: interlace method %u",
                           "PNG のヘッダーが正しくありません（インターレース方式 %u）", h.interlace);
    // Comes last, so that the row size is worked out from a depth and colour type already checked.
    if (h.RowBytes(h.width) > kMaxRowBytes) return kfile::FailTooLarge(h.width, h.height);
    header = h;
    return 1;
}

// Fills in the passes and returns how many entries are set: 1 without interlacing, otherwise 7. An
// interlaced pass can be empty in one direction only: a 1 x 1 picture gives the second pass width
// 0 and height 1, so callers must test both before counting rows.
int PassesOf(const Header &header, Pass passes[7]) {
    if (header.interlace == 0) {
        passes[0] = {0, 0, 1, 1, header.width, header.height};
        return 1;
    }
    static constexpr uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    // Counts the pixels at start, start + stepBy and so on below size, rounding up. For width 5
    // the second pass has (5 - 4 + 7) / 8 = 1 column, the sixth (5 - 1 + 1) / 2 = 2. Sizes stay
    // below 2^31, so the sum cannot overflow.
    auto span = [](uint32_t size, uint32_t start, uint32_t stepBy) {
        return size > start ? (size - start + stepBy - 1) / stepBy : 0;
    };
    for (int p = 0; p < 7; ++p)
        passes[p] = {
            x0[p], y0[p], dx[p], dy[p], span(header.width, x0[p], dx[p]), span(header.height, y0[p], dy[p])};
    return 7;
}

namespace {

// Without branches, so that the filter's loop, whose bytes do not depend on
// each other, vectorises.
inline unsigned char Paeth(int a, int b, int c) {
    // The distances of the prediction a + b - c from a, b and c, with c cancelled out. For a = 10,
    // b = 20, c = 15 they are 5, 5 and 0, so c is chosen. On a tie a goes before b and b before c;
    // the format fixes that order, and decoding goes wrong with another.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return static_cast<unsigned char>(pa <= pb && pa <= pc ? a : bc);
}

#ifdef __SSE2__
#ifdef TAVELIN_PAETH_SSE41
// Undoing Paeth is a chain from pixel to pixel; for 3 and 4 bytes a pixel,
// a pixel's samples go through it side by side, as 16-bit lanes. With
// x = a - c and y = b - c the distances are |y|, |x| and |x + y|, so only x
// waits for the pixel before. SSE4.1 has one instruction for each distance
// and each choice; processors without it take the plain loop.
template <size_t S>
__attribute__((target("sse4.1"))) void UnPaethPixels41(unsigned char *row, const unsigned char *prev,
                                                       size_t n) {
    const __m128i zero = _mm_setzero_si128();
    // Zero neighbours stand in for the pixel left of the row. The distances are then b, 0 and b,
    // which picks b, so the first pixel needs no case of its own.
    __m128i a = zero, c = zero;
    for (size_t i = 0; i + S <= n; i += S) {
        // Cleared first, as with three bytes a pixel the copies leave the fourth byte alone.
        // Copying exactly S bytes also keeps the last pixel from reading or writing past the row.
        int vb = 0, vd = 0;
        std::memcpy(&vb, prev + i, S);
        std::memcpy(&vd, row + i, S);
        const __m128i b = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(vb)),
                      d = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(vd));
        const __m128i y = _mm_sub_epi16(b, c), x = _mm_sub_epi16(a, c);
        const __m128i pa = _mm_abs_epi16(y), pb = _mm_abs_epi16(x), pc = _mm_abs_epi16(_mm_add_epi16(x, y));
        // Strictly greater, so that equal distances keep a, and in the next line b over c, as in
        // Paeth.
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
        // Samples and predictions are below 256 in 16-bit lanes, so a
        // byte-wise add wraps the low byte and leaves the high one zero.
        a = _mm_add_epi8(_mm_blendv_epi8(a, bOrC, notA), d);
        const int v = _mm_cvtsi128_si32(_mm_packus_epi16(a, zero));
        std::memcpy(row + i, &v, S);
        // The pixel above this one is the upper left neighbour of the next; a already carries this
        // pixel's restored samples on.
        c = b;
    }
}

bool HasSse41() {
    // The processor is asked on the first call; later calls read the kept answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.1") != 0;
    }();
    return has;
}
#endif

// Filtering with Paeth has no chain: eight bytes at a time.
void PaethBytes(const unsigned char *raw, const unsigned char *prev, unsigned char *out, size_t n,
                size_t step) {
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](const unsigned char *p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
    };
    // SSE2 has no 16-bit absolute value, so the larger of v and -v is taken. The values lie within
    // -510 to 510, far from where negation would overflow.
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const auto pick = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    // Starts at the second pixel: the first `step` bytes have no left neighbour and are the
    // caller's to write.
    size_t i = step;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = load(raw + i - step), b = load(prev + i), c = load(prev + i - step);
        const __m128i pa0 = _mm_sub_epi16(b, c), pb0 = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(pa0), pb = abs16(pb0), pc = abs16(_mm_add_epi16(pa0, pb0));
        const __m128i least = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
        // Testing pa first, then pb, gives ties to a and then b, the same order as the scalar
        // Paeth that finishes the row. The two must agree, since one row can use both.
        const __m128i nearest = pick(_mm_cmpeq_epi16(least, pa), a, pick(_mm_cmpeq_epi16(least, pb), b, c));
        const __m128i x = _mm_sub_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(raw + i)),
                                       _mm_packus_epi16(nearest, zero));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), x);
    }
    // The up to seven bytes left over; a block of eight here would read and write past the row.
    for (; i < n; ++i)
        out[i] = static_cast<unsigned char>(raw[i] - Paeth(raw[i - step], prev[i], prev[i - step]));
}
#endif

}  // namespace

// Restores the row in place, from left to right, so row[i - step] is already a raw byte when it is
// used. prev is the raw row above, all zeros for the first row of a pass. An unknown type returns
// false with the row untouched and no reason recorded; FailBadFilter records one.
bool Unfilter(uint8_t type, unsigned char *row, const unsigned char *prev, size_t n, size_t step) {
    // Bytes without a left neighbour, capped at n so that a row shorter than a step is not
    // overrun.
    const size_t lead = step < n ? step : n;
    switch (type) {
        case kNone:
            return true;
        case kSub:
            for (size_t i = step; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + row[i - step]);
            return true;
        case kUp:
            for (size_t i = 0; i < n; ++i) row[i] = static_cast<unsigned char>(row[i] + prev[i]);
            return true;
        case kAverage:
            for (size_t i = 0; i < lead; ++i) row[i] = static_cast<unsigned char>(row[i] + (prev[i] >> 1));
            // The sum is taken as int, so its ninth bit survives the halving: left 255 and above
            // 254 give 509 >> 1 = 254. Only the final result wraps to a byte, as 200 + 254 becomes
            // 198.
            for (size_t i = step; i < n; ++i)
                row[i] = static_cast<unsigned char>(row[i] + ((row[i - step] + prev[i]) >> 1));
            return true;
        case kPaeth:
#ifdef __SSE2__
            // Rows are whole pixels at these depths.
#ifdef TAVELIN_PAETH_SSE41
            if (step == 4 && HasSse41()) return UnPaethPixels41<4>(row, prev, n), true;
            if (step == 3 && HasSse41()) return UnPaethPixels41<3>(row, prev, n), true;
#endif
#endif
            // With left and upper left both zero, Paeth predicts the byte above, so the first
            // pixel is handled as kUp.
            for (size_t i = 0; i < lead; ++i) row[i] = static_cast<unsigned char>(row[i] + prev[i]);
            for (size_t i = step; i < n; ++i)
                row[i] = static_cast<unsigned char>(row[i] + Paeth(row[i - step], prev[i], prev[i - step]));
            return true;
    }
    return false;
}

// The inverse of Unfilter, but from raw into a separate out: predictions need the raw left
// neighbour, which writing in place would already have replaced. As in Unfilter, prev must be
// zeros at a pass's start.
void FilterRow(uint8_t type, const unsigned char *raw, const unsigned char *prev, unsigned char *out,
               size_t n, size_t step) {
    const size_t lead = step < n ? step : n;
    switch (type) {
        case kSub:
            std::memcpy(out, raw, lead);
            for (size_t i = step; i < n; ++i) out[i] = static_cast<unsigned char>(raw[i] - raw[i - step]);
            return;
        case kUp:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(raw[i] - prev[i]);
            return;
        case kAverage:
            for (size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(raw[i] - (prev[i] >> 1));
            for (size_t i = step; i < n; ++i)
                out[i] = static_cast<unsigned char>(raw[i] - ((raw[i - step] + prev[i]) >> 1));
            return;
        case kPaeth:
            for (size_t i = 0; i < lead; ++i) out[i] = static_cast<unsigned char>(raw[i] - prev[i]);
#ifdef __SSE2__
            PaethBytes(raw, prev, out, n, step);
#else
            for (size_t i = step; i < n; ++i)
                out[i] = static_cast<unsigned char>(raw[i] - Paeth(raw[i - step], prev[i], prev[i - step]));
#endif
            return;
        // kNone lands here, and so does an unknown type: the bytes are copied and no failure is
        // reported.
        default:
            std::memcpy(out, raw, n);
            return;
    }
}

int FailBadFilter(uint8_t filter) {
    return kfile::Fail(kfPngData, "PNG image data damaged: unknown row filter type %u",
                       "PNG の画像データが壊れています（未知の行フィルター %u）", filter);
}

// The expected number moves on only when it matched. One Sequence has to see the chunks in file
// order.
int Sequence::Take(const unsigned char *p, const char *chunk) {
    const uint32_t got = GetU32(p);
    if (got != next)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk %s has sequence number %u where %u is due",
                           "アニメーション PNG のチャンク %s の通し番号が %u です（%u のはずです）", chunk,
                           got, next);
    ++next;
    return 1;
}

// Takes the four bytes in front of an fdAT chunk's data, so that Pull hands out nothing but image
// data. A chunk of exactly four bytes passes and simply leaves no data to read.
int IdatInput::TakeNumber() {
    numberDue_ = false;
    const uint32_t length = reader_.Left();
    if (length < 4)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk fdAT of %u bytes",
                           "アニメーション PNG の fdAT チャンクが %u バイトです", length);
    unsigned char number[4];
    return reader_.Read(number, 4) == 4 && sequence_->Take(number, "fdAT");
}

// Reads the frame control chunk that ended the run, keeping its header, data and checksum in
// control_, and moves after_ to the chunk behind it.
int IdatInput::LookPast() {
    // Saved first, because Next below overwrites after_.
    control_.head = after_;
    if (reader_.Read(control_.data, FrameControl::kBytes) != long(FrameControl::kBytes) ||
        !reader_.Finish(control_.crc) || !reader_.Next(after_))
        return 0;
    if (after_.type == kIDAT)
        return kfile::Fail(kfPngAnimated, "animated PNG chunk fcTL comes between IDAT chunks",
                           "アニメーション PNG のチャンク fcTL が IDAT チャンクの間にあります");
    lookedPast_ = true;
    return 1;
}

// Returns up to n bytes of image data, 0 once the run is over, or -1 on a failure. Chunk borders
// are not visible to the caller, and empty chunks are passed over, so 0 does not arise from them.
long IdatInput::Pull(unsigned char *buffer, size_t n) {
    while (!ended_) {
        if (numberDue_ && !TakeNumber()) return -1;
        if (reader_.Left() > 0) {
            const long got = reader_.Read(buffer, n);
            if (got > 0) total_ += static_cast<uint64_t>(got);
            return got;
        }
        // The chunk is used up: it is finished before the next header can be read. When the run
        // ends, after_ keeps the header of the chunk that ended it.
        if (!reader_.Finish() || !reader_.Next(after_)) return -1;
        if (after_.type == type_) {
            numberDue_ = sequence_ != nullptr;
            continue;
        }
        ended_ = true;
        if (lookPast_ && after_.type == kFCTL && after_.length == FrameControl::kBytes && !LookPast())
            return -1;
    }
    return 0;
}

namespace {

// Streams of fewer bytes are inflated as they are taken: a thread would not
// pay for itself.
constexpr uint64_t kAheadFrom = uint64_t{1} << 20;
// Four blocks of 256 KiB bound how far the thread runs ahead: at most 1 MiB waits for the taker.
constexpr size_t kAheadBlock = size_t{256} << 10, kAheadBlocks = 4;

}  // namespace

RowInflater::RowInflater(IdatInput &input, uint64_t expected, Blocks *spareBlocks)
    : input_(input), in_(size_t{1} << 16), spareBlocks_(spareBlocks) {
    if (expected < kAheadFrom) return;
    reserved_ = ReserveHelpers(1);
    if (reserved_ == 0) return;
    try {
        blocks_.resize(kAheadBlocks);
        for (size_t i = 0; i < kAheadBlocks; ++i) {
            if (spareBlocks_ && !spareBlocks_->empty()) {
                // A spare block carries no capacity with it and is used as kAheadBlock bytes, so
                // blocks of another size must not be put in that list.
                blocks_[i].data = std::move(spareBlocks_->back());
                spareBlocks_->pop_back();
            } else {
                blocks_[i].data.reset(new unsigned char[kAheadBlock]);
            }
            free_.push_back(i);
        }
        expected_ = expected;
        // The thread inflates; the taker, which waits for it, sums.
        check_ = false;
        // Everything the thread reads has to be set before this line. From here until it is
        // joined, the thread alone uses z_ and pulls from input_.
        thread_ = std::thread([this] { Ahead(); });
    } catch (const std::exception &) {
        // A failed allocation or thread start is no error: with no thread to join, Take and End
        // inflate directly, and zlib checks the sum again. The reserved helper is given back by
        // Stop.
        expected_ = 0;  // inflated as taken after all
        check_ = true;
    }
}

RowInflater::~RowInflater() {
    // The thread must be gone before the inflate state and the blocks it writes to are released.
    Stop();
    if (ready_) inflateEnd(&z_);
    if (spareBlocks_)
        for (Block &b : blocks_)
            if (b.data) spareBlocks_->push_back(std::move(b.data));
}

void RowInflater::Stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, or the thread could test it, miss the change and then sleep
            // through the notification. It is looked at only between blocks, so the join may last
            // as long as one block takes to inflate.
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ReleaseHelpers(reserved_);
    // Cleared because End and the destructor both come here, and the helper must be given back
    // once.
    reserved_ = 0;
}

// The thread: every byte the rows take, then the stream's end, as the rows
// would have taken them.
void RowInflater::Ahead() {
    kfile::ClearFailure();
    uint64_t left = expected_;
    int result = 1;
    while (left > 0) {
        size_t block;
        {
            // The lock covers only the taking of an index; a block belongs to whoever took its
            // index, so inflating and copying run unlocked.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
            if (stop_) return;
            block = free_.back();
            free_.pop_back();
        }
        // The last block may be short: 1,100,000 expected bytes make four of 262,144 and one of
        // 51,424.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kAheadBlock));
        result = TakeHere(blocks_[block].data.get(), n);
        // The block being filled is dropped, but those queued before it still reach the taker,
        // which meets the failure only after them.
        if (!result) break;
        left -= n;
        std::lock_guard<std::mutex> lock(mutex_);
        blocks_[block].size = n;
        filled_.push_back(block);
        changed_.notify_all();
    }
    if (result) result = EndHere();
    std::lock_guard<std::mutex> lock(mutex_);
    aheadResult_ = result;
    // The reason is handed over in aheadFailure_, for Take or End to record on the calling thread.
    if (!result) aheadFailure_ = kfile::Recorded();
    aheadDone_ = true;
    changed_.notify_all();
}

// 1 when there is input, 0 when the IDAT run has ended, -1 on a failure.
int RowInflater::Refill() {
    if (!check_) {
        // Keeps the last four input bytes seen so far, as the stream's trailer may straddle two
        // refills. If before_ holds 1 2 3 4 and the old input was 5 6, it becomes 3 4 5 6. This
        // has to precede Pull, which overwrites in_.
        const size_t keep = std::min<size_t>(inBytes_, 4);
        std::memmove(before_, before_ + keep, 4 - keep);
        std::memcpy(before_ + 4 - keep, in_.data() + inBytes_ - keep, keep);
    }
    const long got = input_.Pull(in_.data(), in_.size());
    if (got <= 0) return got < 0 ? -1 : 0;
    inBytes_ = static_cast<size_t>(got);
    z_.next_in = in_.data();
    z_.avail_in = static_cast<uInt>(got);
    if (!ready_) {
        // Done once there is input, since zlib wants next_in and avail_in set before inflateInit.
        if (inflateInit(&z_) != Z_OK) return kfile::Fail(kfNoMemory), -1;
        ready_ = true;
        // Turns off zlib's own checksum; End compares the taker's sum with the trailer instead.
        if (!check_ && inflateValidate(&z_, 0) != Z_OK) return kfile::Fail(kfNoMemory), -1;
    }
    return 1;
}

// At the stream's end: the trailer, the four bytes inflate took last.
void RowInflater::NoteEnd() {
    if (check_) return;
    const size_t used = static_cast<size_t>(z_.next_in - in_.data());
    unsigned char t[4];
    // How many trailer bytes came in earlier input. If only one byte of this buffer was used,
    // early is 3: the last three bytes of before_ and that one make up the trailer, high byte
    // first.
    const size_t early = used >= 4 ? 0 : 4 - used;
    std::memcpy(t, before_ + 4 - early, early);
    std::memcpy(t + early, z_.next_in - (4 - early), 4 - early);
    trailer_ = uint32_t{t[0]} << 24 | uint32_t{t[1]} << 16 | uint32_t{t[2]} << 8 | t[3];
}

// Fills out with exactly n bytes, across block borders if need be, or fails. Any sizes may be
// asked for; they need not match the blocks.
int RowInflater::Take(unsigned char *out, size_t n) {
    if (!thread_.joinable()) return TakeHere(out, n);
    while (n > 0) {
        if (current_ == SIZE_MAX) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Filled blocks are used up before aheadDone_ counts, so rows ahead of a failure are
            // still delivered.
            changed_.wait(lock, [this] { return aheadDone_ || filledAt_ < filled_.size(); });
            if (filledAt_ == filled_.size()) {
                // The thread stopped short: its reason, or rows beyond those
                // the picture was said to take.
                if (!aheadResult_) return kfile::Fail(aheadFailure_);
                return kfile::Fail(kfPngData, "PNG image data ends before the last row",
                                   "PNG の画像データが最後の行より前で終わっています");
            }
            current_ = filled_[filledAt_++];
            currentAt_ = 0;
        }
        const Block &block = blocks_[current_];
        const size_t take = std::min(n, block.size - currentAt_);
        std::memcpy(out, block.data.get() + currentAt_, take);
        out += take, n -= take, currentAt_ += take;
        if (currentAt_ == block.size) {
            // Summed when the block is used up and before its index goes back, after which the
            // thread may overwrite it.
            adler_ = adler32(adler_, block.data.get(), static_cast<uInt>(block.size));
            std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(current_);
            current_ = SIZE_MAX;
            changed_.notify_all();
        }
    }
    return 1;
}

// To be called after the last row: checks that the stream ends there, that nothing follows it and
// that the checksum holds.
int RowInflater::End() {
    if (!thread_.joinable()) return EndHere();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return aheadDone_; });
    }
    // The thread adds no blocks once aheadDone_ is set, so this can be read without the lock. A
    // block in hand or still queued means the picture took fewer bytes than expected.
    const bool allTaken = current_ == SIZE_MAX && filledAt_ == filled_.size();
    const int result = aheadResult_;
    Stop();
    if (!result) return kfile::Fail(aheadFailure_);
    if (!allTaken)
        return kfile::Fail(kfPngData, "PNG image data holds more than the picture",
                           "PNG の画像データが画像の大きさより多くあります");
    // Worded as zlib words it, so a bad checksum reads the same with and without the thread.
    if (adler_ != trailer_)
        return kfile::Fail(kfPngData, "PNG image data damaged (%s)", "PNG の画像データが壊れています（%s）",
                           "incorrect data check");
    return 1;
}

// Inflates exactly n bytes on whichever thread calls it, refilling the input as needed.
int RowInflater::TakeHere(unsigned char *out, size_t n) {
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(n);
    while (z_.avail_out > 0) {
        if (ended_)
            return kfile::Fail(kfPngData, "PNG image data ends before the last row",
                               "PNG の画像データが最後の行より前で終わっています");
        if (z_.avail_in == 0) {
            const int more = Refill();
            if (more < 0) return 0;
            if (more == 0)
                return kfile::Fail(kfPngData, "PNG image data ends before the last row",
                                   "PNG の画像データが最後の行より前で終わっています");
        }
        // The top two bits of the zlib header's second byte: 0x9C gives 2, 0xDA gives 3. Both
        // header bytes must be in the first input; if just one is, the level stays unknown.
        if (level_ < 0 && z_.total_in == 0 && z_.avail_in >= 2) level_ = z_.next_in[1] >> 6;
        const int ret = inflate(&z_, Z_NO_FLUSH);
        if (ret == Z_STREAM_END)
            ended_ = true, NoteEnd();
        else if (ret != Z_OK)
            return kfile::Fail(kfPngData, "PNG image data damaged (%s)",
                               "PNG の画像データが壊れています（%s）", z_.msg ? z_.msg : "zlib error");
    }
    return 1;
}

int RowInflater::EndHere() {
    unsigned char extra;
    // All rows are out, but final blocks and the trailer may still be unread. One byte of room
    // lets inflate go on to the end and shows at once if there is more picture data.
    while (!ended_) {
        if (z_.avail_in == 0) {
            const int more = Refill();
            if (more < 0) return 0;
            if (more == 0)
                return kfile::Fail(kfPngData, "PNG image data ends before its end mark",
                                   "PNG の画像データが終わりの印より前で終わっています");
        }
        z_.next_out = &extra;
        z_.avail_out = 1;
        const int ret = inflate(&z_, Z_NO_FLUSH);
        if (z_.avail_out == 0)
            return kfile::Fail(kfPngData, "PNG image data holds more than the picture",
                               "PNG の画像データが画像の大きさより多くあります");
        if (ret == Z_STREAM_END)
            ended_ = true, NoteEnd();
        else if (ret != Z_OK)
            return kfile::Fail(kfPngData, "PNG image data damaged (%s)",
                               "PNG の画像データが壊れています（%s）", z_.msg ? z_.msg : "zlib error");
    }
    if (z_.avail_in > 0)
        return kfile::Fail(kfPngData, "PNG image data holds bytes after its end",
                           "PNG の画像データの終わりの後にまだバイトがあります");
    unsigned char rest[256];
    long got;
    // Also needed when no data is left: this Pull carries the reader past trailing empty chunks to
    // the chunk after the run.
    while ((got = input_.Pull(rest, sizeof rest)) > 0)
        return kfile::Fail(kfPngData, "PNG image data holds bytes after its end",
                           "PNG の画像データの終わりの後にまだバイトがあります");
    return got < 0 ? 0 : 1;
}

}  // namespace kpng
