#include "png/PngEncode.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#ifdef TAVELIN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "KFile.h"
#include "png/PngChunks.h"

namespace kpng {

namespace {

// A deflate level for the level class the original stream announced.
// An encoding within this factor of the original image data's size is kept
// without trying slower ones.
constexpr double kFastEnough = 1.015;

// zlib's level for the candidates past the quick ones. Fuzz builds take the
// fastest: the compressors are not what is fuzzed, and at their best they
// took most of the fuzzer's time.
#ifdef TAVELIN_FUZZ_FAST_DEFLATE
constexpr int kTrialZlibLevel = 1;
#else
constexpr int kTrialZlibLevel = 9;
#endif

int LevelFor(int announced) {
    static constexpr int kLevels[4] = {1, 5, 6, 9};
    return announced >= 0 && announced <= 3 ? kLevels[announced] : 6;
}

// Compressors are set up once per thread and reused: setting one up clears
// tables of hundreds of KiB, more work than compressing a small picture.
class Compressors {
public:
    Compressors() = default;
    Compressors(const Compressors &) = delete;
    Compressors &operator=(const Compressors &) = delete;
    ~Compressors() {
#ifdef TAVELIN_HAVE_LIBDEFLATE
        for (libdeflate_compressor *c : deflate_)
            if (c) libdeflate_free_compressor(c);
#endif
        for (auto &byLevel : zlib_)
            for (Zlib &z : byLevel)
                if (z.ready) deflateEnd(&z.stream);
    }

#ifdef TAVELIN_HAVE_LIBDEFLATE
    libdeflate_compressor *Deflate(int level) {
        if (level < 1 || level > 12) return nullptr;
        libdeflate_compressor *&c = deflate_[level];
        if (!c) c = libdeflate_alloc_compressor(level);
        return c;
    }
#endif

    // A stream ready for new input; strategy is Z_DEFAULT_STRATEGY or
    // Z_FILTERED. One stream per setting: deflateParams on a reset stream
    // is not safe with every zlib.
    z_stream *Stream(int level, int strategy) {
        if (level < 0 || level > 9) return nullptr;
        Zlib &z = zlib_[level][strategy == Z_FILTERED ? 1 : 0];
        if (z.ready) return deflateReset(&z.stream) == Z_OK ? &z.stream : nullptr;
        z.stream = z_stream{};
        if (deflateInit2(&z.stream, level, Z_DEFLATED, 15, 9, strategy) != Z_OK) return nullptr;
        z.ready = true;
        return &z.stream;
    }

private:
    struct Zlib {
        z_stream stream{};
        bool ready = false;
    };
#ifdef TAVELIN_HAVE_LIBDEFLATE
    libdeflate_compressor *deflate_[13] = {};
#endif
    Zlib zlib_[10][2];
};

thread_local Compressors compressors;

// How each row's filter type is chosen.
enum class Rule { original, adaptive, none, paeth };

// The filter that leaves the smallest sum of bytes taken as signed values:
// the usual guess at what deflates best.
uint8_t Adaptive(const unsigned char *raw, const unsigned char *prev, size_t n, size_t step,
                 unsigned char *scratch) {
    uint8_t best = kNone;
    uint64_t bestSum = UINT64_MAX;
    for (uint8_t type = kNone; type <= kPaeth; ++type) {
        FilterRow(type, raw, prev, scratch, n, step);
        uint64_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(scratch[i])));
        if (sum < bestSum) bestSum = sum, best = type;
    }
    return best;
}

// Calls fn(offset, n) for every held row: the filter byte at offset, n raw
// bytes after it; prevOffset is the previous row of the pass, or -1.
template <class Fn>
void ForEachHeldRow(const Header &header, Fn &&fn) {
    Pass passes[7];
    const int count = PassesOf(header, passes);
    size_t at = 0;
    for (int p = 0; p < count; ++p) {
        if (passes[p].width == 0 || passes[p].height == 0) continue;
        const size_t n = static_cast<size_t>(header.RowBytes(passes[p].width));
        long prev = -1;
        for (uint32_t r = 0; r < passes[p].height; ++r) {
            fn(at, n, prev);
            prev = static_cast<long>(at);
            at += n + 1;
        }
    }
}

std::vector<unsigned char> FilterHeld(const Header &header, const std::vector<unsigned char> &rows,
                                      Rule rule) {
    std::vector<unsigned char> out(rows.size());
    const size_t step = header.FilterStep();
    std::vector<unsigned char> zeros(static_cast<size_t>(header.RowBytes(header.width)) + 1, 0),
        scratch(zeros.size());
    ForEachHeldRow(header, [&](size_t at, size_t n, long prevAt) {
        const unsigned char *raw = rows.data() + at + 1;
        const unsigned char *prev = prevAt < 0 ? zeros.data() : rows.data() + prevAt + 1;
        uint8_t type = rows[at];
        switch (rule) {
            case Rule::original:
                break;
            case Rule::adaptive:
                type = Adaptive(raw, prev, n, step, scratch.data());
                break;
            case Rule::none:
                type = kNone;
                break;
            case Rule::paeth:
                type = kPaeth;
                break;
        }
        out[at] = type;
        FilterRow(type, raw, prev, out.data() + at + 1, n, step);
    });
    return out;
}

// Output room for up to n bytes of compressed data.
struct Output {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
};

bool ZlibCompress(const unsigned char *in, size_t n, int level, int strategy, Output &out) {
    out.size = 0;
    z_stream *z = compressors.Stream(level, strategy);
    if (!z) return false;
    const size_t room = deflateBound(z, static_cast<uLong>(n));
    out.data.reset(new (std::nothrow) unsigned char[room]);  // not zeroed: it is written before it is read
    if (!out.data) return false;
    z->next_in = const_cast<Bytef *>(in);
    z->avail_in = static_cast<uInt>(n);
    z->next_out = out.data.get();
    z->avail_out = static_cast<uInt>(room);
    const int ret = deflate(z, Z_FINISH);
    out.size = ret == Z_STREAM_END ? z->total_out : 0;
    return out.size > 0;
}

#ifdef TAVELIN_HAVE_LIBDEFLATE
bool DeflateCompress(const unsigned char *in, size_t n, int level, Output &out) {
    out.size = 0;
    libdeflate_compressor *c = compressors.Deflate(level);
    if (!c) return false;
    const size_t room = libdeflate_zlib_compress_bound(c, n);
    out.data.reset(new (std::nothrow) unsigned char[room]);
    out.size = out.data ? libdeflate_zlib_compress(c, in, n, out.data.get(), room) : 0;
    return out.size > 0;
}
#endif

// The quick compressor at level: libdeflate where there is one.
bool QuickCompress(const unsigned char *in, size_t n, int level, Output &out) {
#ifdef TAVELIN_HAVE_LIBDEFLATE
    return DeflateCompress(in, n, level, out);
#else
    return ZlibCompress(in, n, level, Z_FILTERED, out);
#endif
}

// Keeps the smaller of best and candidate in best.
void KeepSmaller(Output &best, Output &candidate) {
    if (candidate.size > 0 && (best.size == 0 || candidate.size < best.size)) std::swap(best, candidate);
}

// Filtered rows of a held picture, each row's own filter: libdeflate is
// several times faster than zlib but on some pictures clearly larger than
// the zlib settings common encoders use (filtered strategy, the most
// memory); those are tried too when it falls short of the original's size.
Output CompressFiltered(const unsigned char *rows, size_t n, int level, uint64_t originalBytes) {
    Output best, candidate;
#ifdef TAVELIN_HAVE_LIBDEFLATE
    if (DeflateCompress(rows, n, LevelFor(level), candidate)) KeepSmaller(best, candidate);
    if (best.size > 0 && double(best.size) <= double(originalBytes) * kFastEnough) return best;
#else
    (void)originalBytes;  // only weighs libdeflate's result
#endif
    if (ZlibCompress(rows, n, LevelFor(level), Z_FILTERED, candidate)) KeepSmaller(best, candidate);
    return best;
}

}  // namespace

std::vector<unsigned char> EncodeHeld(const Header &header, const std::vector<unsigned char> &rows,
                                      int announcedLevel, uint64_t originalBytes) {
    // Candidates cheapest first, until one is within kFastEnough of the
    // original: the result need not shrink, and trying every filter with
    // every compressor cost a thousand decodes of the picture. Measured on
    // PngSuite and on Pillow's and ImageMagick's pictures, swapped, two in
    // three stop after one or two. In order: the rows' own filters; the other
    // way (no filter for filtered rows, which suits flat colours; the
    // adaptive guess for unfiltered ones); zlib at its highest level with
    // each strategy, as common encoders use it; Paeth on every row, for
    // smooth gradients.
    bool allNone = true;
    ForEachHeldRow(header, [&](size_t at, size_t, long) { allNone = allNone && rows[at] == kNone; });
    Output best, candidate;
    const auto done = [&] {
        return best.size > 0 && double(best.size) <= double(originalBytes) * kFastEnough;
    };
    const auto quick = [&](const std::vector<unsigned char> &filtered) {
        if (QuickCompress(filtered.data(), filtered.size(), LevelFor(announcedLevel), candidate))
            KeepSmaller(best, candidate);
    };
    const auto zlib = [&](const std::vector<unsigned char> &filtered, int strategy) {
        if (ZlibCompress(filtered.data(), filtered.size(), kTrialZlibLevel, strategy, candidate))
            KeepSmaller(best, candidate);
    };
    const std::vector<unsigned char> own = FilterHeld(header, rows, Rule::original);
    quick(own);
    if (!done()) quick(FilterHeld(header, rows, allNone ? Rule::adaptive : Rule::none));
    if (!done()) zlib(own, Z_DEFAULT_STRATEGY);
    if (!done()) zlib(own, Z_FILTERED);
    if (!done()) zlib(FilterHeld(header, rows, Rule::paeth), Z_FILTERED);
    return std::vector<unsigned char>(best.data.get(), best.data.get() + best.size);
}

IdatEncoder::IdatEncoder(const Header &header, int announcedLevel, uint64_t originalBytes,
                         kfile::BlockWriter &out, uint32_t *sequence,
                         std::unique_ptr<PieceDeflater> *deflater)
    : header_(header), level_(announcedLevel), out_(out), sequence_(sequence), step_(header.FilterStep()) {
    Pass passes[7];
    const int count = PassesOf(header, passes);
    uint64_t total = 0;
    for (int p = 0; p < count; ++p)
        if (passes[p].width > 0) total += uint64_t(passes[p].height) * (header.RowBytes(passes[p].width) + 1);
    const size_t full = static_cast<size_t>(header.RowBytes(header.width));
    if (total <= kTrialRowsLimit) {
        mode_ = Mode::trial;
        rows_.reserve(static_cast<size_t>(total));
        return;
    }
    prev_.assign(full, 0);
    if (total <= kHeldRowsLimit) {
        mode_ = Mode::held;
        held_.reset(new (std::nothrow) unsigned char[total]);  // every byte is written before it is read
        heldSize_ = held_ ? static_cast<size_t>(total) : 0;
        if (held_) return;
    }
    mode_ = Mode::pieces;  // also when the held rows' memory could not be had
    const size_t pieceBytes = PieceBytesFor(total, originalBytes);
    // Rows wider than a piece are filtered aside and handed over in parts.
    if (full + 1 > pieceBytes) filtered_.assign(full + 1, 0);
    // The announced level's header byte is kept; an unknown one reads as
    // the default.
    const int level = LevelFor(level_), announced = level_ < 0 ? 2 : level_;
    const auto sink = [this](const unsigned char *data, size_t n) { return Gather(data, n); };
    if (deflater && *deflater && (*deflater)->Restart(level, Z_FILTERED, announced, pieceBytes, sink)) {
        deflater_ = deflater->get();
        return;
    }
    ownDeflater_ = std::make_unique<PieceDeflater>(level, Z_FILTERED, announced, pieceBytes,
                                                   WantedHelpers(total, pieceBytes), sink);
    deflater_ = ownDeflater_.get();
    if (deflater) *deflater = std::move(ownDeflater_);
}

IdatEncoder::~IdatEncoder() = default;

bool IdatEncoder::Row(const unsigned char *raw, size_t n, uint8_t filter) {
    switch (mode_) {
        case Mode::trial:
            rows_.push_back(filter);
            rows_.insert(rows_.end(), raw, raw + n);
            return true;
        case Mode::held:
            if (heldAt_ + n + 1 > heldSize_)
                return kfile::Fail(kfPngData, "PNG image data of the wrong length",
                                   "PNG の画像データの量が合いません");
            Filter(raw, n, filter, held_.get() + heldAt_);
            heldAt_ += n + 1;
            return true;
        case Mode::pieces:
            return PieceRow(raw, n, filter);
    }
    return false;
}

void IdatEncoder::EndPass() {
    firstRow_ = true;
}

// The row with its filter byte into out, against the previous raw row of
// the pass.
void IdatEncoder::Filter(const unsigned char *raw, size_t n, uint8_t filter, unsigned char *out) {
    if (firstRow_) std::fill(prev_.begin(), prev_.begin() + static_cast<long>(n), 0);
    firstRow_ = false;
    out[0] = filter;
    FilterRow(filter, raw, prev_.data(), out + 1, n, step_);
    std::memcpy(prev_.data(), raw, n);
}

bool IdatEncoder::PieceRow(const unsigned char *raw, size_t n, uint8_t filter) {
    if (n + 1 > deflater_->PieceBytes()) {
        Filter(raw, n, filter, filtered_.data());
        return deflater_->Add(filtered_.data(), n + 1);
    }
    // Filtered straight into the piece.
    unsigned char *room = deflater_->Room(n + 1);
    if (!room) return false;
    Filter(raw, n, filter, room);
    return deflater_->Commit(n + 1);
}

bool IdatEncoder::Gather(const unsigned char *data, size_t n) {
    if (piece_.empty()) piece_.resize(kIdatPiece);
    while (n > 0) {
        const size_t take = std::min(n, kIdatPiece - pieceAt_);
        std::memcpy(piece_.data() + pieceAt_, data, take);
        pieceAt_ += take, data += take, n -= take;
        if (pieceAt_ == kIdatPiece) {
            if (!WriteIdat(piece_.data(), pieceAt_)) return false;
            pieceAt_ = 0;
        }
    }
    return true;
}

bool IdatEncoder::WriteIdat(const unsigned char *data, size_t n) {
    for (size_t at = 0; at < n; at += kIdatPiece) {
        const size_t piece = std::min(kIdatPiece, n - at);
        if (!(sequence_ ? WriteFrameChunk(out_, (*sequence_)++, data + at, piece)
                        : WriteChunk(out_, kIDAT, data + at, piece)))
            return false;
    }
    return true;
}

bool IdatEncoder::Finish(uint64_t originalBytes) {
    switch (mode_) {
        case Mode::trial: {
            const std::vector<unsigned char> best = EncodeHeld(header_, rows_, level_, originalBytes);
            if (best.empty()) return kfile::Fail(kfNoMemory);
            return WriteIdat(best.data(), best.size());
        }
        case Mode::held: {
            if (heldAt_ != heldSize_)
                return kfile::Fail(kfPngData, "PNG image data of the wrong length",
                                   "PNG の画像データの量が合いません");
            const Output best = CompressFiltered(held_.get(), heldSize_, level_, originalBytes);
            if (best.size == 0) return kfile::Fail(kfNoMemory);
            return WriteIdat(best.data.get(), best.size);
        }
        case Mode::pieces:
            return deflater_->Finish() && WriteIdat(piece_.data(), pieceAt_);
    }
    return false;
}

}  // namespace kpng
