/*
 * Turns raw PNG rows into the zlib stream of the image and writes it out as IDAT chunks. The
 * constructor picks one of two paths from the total size of the rows. Small images are held in
 * memory and compressed whole in Finish, where several filter and compressor choices may compete.
 * Larger ones are filtered and deflated row by row, so only the previous row, the filtered row and
 * one output piece are kept. Callers pass rows to Row in pass order, call EndPass between passes
 * and Finish once at the end.
 */
#include "PngEncode.h"

#include <cstdlib>
#include <cstring>

#ifdef TAVELIN_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "KFile.h"
#include "PngChunks.h"

namespace kpng {

namespace {

// A deflate level for the level class the original stream announced.
int LevelFor(int announced) {
    static constexpr int kLevels[4] = {1, 5, 6, 9};
    // An announced level outside 0 to 3 gets the middle choice, 6.
    return announced >= 0 && announced <= 3 ? kLevels[announced] : 6;
}

// How each row's filter type is chosen.
enum class Rule { original, adaptive, none, sub, up, average, paeth };

// The filter that leaves the smallest sum of bytes taken as signed values:
// the usual guess at what deflates best.
uint8_t Adaptive(const unsigned char *raw, const unsigned char *prev, size_t n, size_t step,
                 unsigned char *scratch) {
    // Each filter is tried in full into scratch, which needs room for n bytes. A filtered byte of
    // 255 counts as -1 and so adds 1, not 255. On a tie the lower filter type stays, because only
    // a strictly smaller sum replaces it.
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
        // An empty pass has no rows in the buffer, not even filter bytes, so the offset must not
        // move for it.
        if (passes[p].width == 0 || passes[p].height == 0) continue;
        const size_t n = static_cast<size_t>(header.RowBytes(passes[p].width));
        // Filtering starts afresh in each pass: its first row has no row above it.
        long prev = -1;
        for (uint32_t r = 0; r < passes[p].height; ++r) {
            fn(at, n, prev);
            prev = static_cast<long>(at);
            at += n + 1;
        }
    }
}

// Returns a filtered copy in the same layout. The input stays raw, because filters predict from
// unfiltered neighbours and the next rule starts from the same rows. The buffer must hold every
// row the header describes, since the walk follows the header and not the buffer's size.
std::vector<unsigned char> FilterHeld(const Header &header, const std::vector<unsigned char> &rows,
                                      Rule rule) {
    std::vector<unsigned char> out(rows.size());
    const size_t step = header.FilterStep();
    // Stands in for the row above a pass's first row; sized for the full width, which no pass
    // exceeds.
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
            default:
                // The fixed rules are declared in the order of the PNG filter types, so the
                // distance from none is the type: paeth is 6 - 2 = 4. Reordering Rule would break
                // this.
                type = static_cast<uint8_t>(static_cast<int>(rule) - static_cast<int>(Rule::none));
        }
        out[at] = type;
        FilterRow(type, raw, prev, out.data() + at + 1, n, step);
    });
    return out;
}

bool ZlibCompress(const std::vector<unsigned char> &in, int level, int strategy,
                  std::vector<unsigned char> &out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 9, strategy) != Z_OK) return false;
    // With deflateBound's worst case as room, a single Z_FINISH call can complete the stream.
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return ret == Z_STREAM_END;
}

#ifdef TAVELIN_HAVE_LIBDEFLATE
bool DeflateCompress(const std::vector<unsigned char> &in, int level, std::vector<unsigned char> &out) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    if (!c) return false;
    out.resize(libdeflate_zlib_compress_bound(c, in.size()));
    // libdeflate returns 0 when the result does not fit, hence the test on n below.
    const size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return n > 0;
}
#endif

}  // namespace

// Returns the smallest stream found, or an empty vector when no compression succeeded; chosen is
// set only when a candidate is kept. With tryAll, seven filter rules meet two zlib strategies,
// plus libdeflate where built in: 14 or 21 candidates.
std::vector<unsigned char> SmallestEncoding(const Header &header, const std::vector<unsigned char> &rows,
                                            int level, bool tryAll, const char **chosen) {
    static const struct {
        Rule rule;
        const char *name;
    } kRules[] = {{Rule::original, "original filters"},
                  {Rule::adaptive, "adaptive filters"},
                  {Rule::none, "no filter"},
                  {Rule::sub, "sub"},
                  {Rule::up, "up"},
                  {Rule::average, "average"},
                  {Rule::paeth, "paeth"}};
    std::vector<unsigned char> best, candidate;
    auto keep = [&](const char *name) {
        if (!candidate.empty() && (best.empty() || candidate.size() < best.size())) {
            // The swap leaves the beaten buffer in candidate, where the next attempt reuses its
            // memory.
            best.swap(candidate);
            *chosen = name;
        }
    };
    for (const auto &r : kRules) {
        // The original filters come first in the table, so without tryAll the loop ends after that
        // one entry.
        if (!tryAll && r.rule != Rule::original) break;
        const std::vector<unsigned char> filtered = FilterHeld(header, rows, r.rule);
#ifdef TAVELIN_HAVE_LIBDEFLATE
        // 12 is libdeflate's highest level, while zlib's scale ends at 9.
        if (DeflateCompress(filtered, tryAll ? 12 : LevelFor(level), candidate)) keep(r.name);
        if (!tryAll) continue;
#endif
        if (ZlibCompress(filtered, tryAll ? 9 : LevelFor(level), Z_DEFAULT_STRATEGY, candidate)) keep(r.name);
        if (tryAll && ZlibCompress(filtered, 9, Z_FILTERED, candidate)) keep(r.name);
    }
    return best;
}

IdatEncoder::IdatEncoder(const Header &header, int announcedLevel, kfile::BlockWriter &out)
    : header_(header), level_(announcedLevel), out_(out), step_(header.FilterStep()) {
    Pass passes[7];
    const int count = PassesOf(header, passes);
    // Counts one filter byte per row, matching what Row appends: four rows of 30 bytes need 4 * 31
    // = 124.
    uint64_t total = 0;
    for (int p = 0; p < count; ++p)
        if (passes[p].width > 0) total += uint64_t(passes[p].height) * (header.RowBytes(passes[p].width) + 1);
    held_ = total <= kHeldRowsLimit;
    const size_t full = static_cast<size_t>(header.RowBytes(header.width));
    if (held_) {
        rows_.reserve(static_cast<size_t>(total));
    } else {
        prev_.assign(full, 0);
        filtered_.assign(full + 1, 0);
    }
}

IdatEncoder::~IdatEncoder() {
    // zReady_ is set only after deflateInit2 succeeds, so the state is never released without
    // having been set up.
    if (zReady_) deflateEnd(&z_);
}

bool IdatEncoder::Row(const unsigned char *raw, size_t n, uint8_t filter) {
    if (held_) {
        rows_.push_back(filter);
        rows_.insert(rows_.end(), raw, raw + n);
        return true;
    }
    return StreamRow(raw, n, filter);
}

// Matters only to the streamed path; held rows get their pass limits from the header.
void IdatEncoder::EndPass() {
    firstRow_ = true;
}

bool IdatEncoder::StreamRow(const unsigned char *raw, size_t n, uint8_t filter) {
    // The stream is set up by the first row, which lets Finish tell that no row ever came.
    if (!zReady_) {
        if (deflateInit2(&z_, LevelFor(level_), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return kfile::Fail(kfNoMemory);
        zReady_ = true;
        piece_.resize(kIdatPiece);
        z_.next_out = piece_.data();
        z_.avail_out = static_cast<uInt>(piece_.size());
        chosen_ = "original filters, streamed";
    }
    if (firstRow_) std::fill(prev_.begin(), prev_.begin() + n, 0);
    firstRow_ = false;
    filtered_[0] = filter;
    FilterRow(filter, raw, prev_.data(), filtered_.data() + 1, n, step_);
    // The raw row is kept, not the filtered one, since the next row is predicted from it.
    std::memcpy(prev_.data(), raw, n);
    z_.next_in = filtered_.data();
    z_.avail_in = static_cast<uInt>(n + 1);
    // Drain returns success only once all input is taken, so filtered_ is free for the next row.
    return Drain(Z_NO_FLUSH);
}

// Runs deflate until it has taken all input (or finished), writing each full
// piece of output as an IDAT chunk.
bool IdatEncoder::Drain(int flush) {
    for (;;) {
        const int ret = deflate(&z_, flush);
        if (ret == Z_STREAM_ERROR) return kfile::Fail(kfCannotWrite, "compression failed");
        if (z_.avail_out == 0) {
            if (!WriteIdat(piece_.data(), piece_.size())) return false;
            z_.next_out = piece_.data();
            z_.avail_out = static_cast<uInt>(piece_.size());
            // A full piece may mean more output is waiting inside deflate, so it is called again
            // even with no input left. If nothing was waiting, it returns Z_BUF_ERROR, which is
            // harmless here and passes the check above.
            continue;
        }
        if (flush == Z_FINISH ? ret == Z_STREAM_END : z_.avail_in == 0) return true;
    }
}

bool IdatEncoder::WriteIdat(const unsigned char *data, size_t n) {
    return WriteChunk(out_, kIDAT, data, n);
}

bool IdatEncoder::EncodeHeld() {
    const std::vector<unsigned char> best =
        SmallestEncoding(header_, rows_, level_, rows_.size() <= kTrialRowsLimit, &chosen_);
    if (best.empty()) return kfile::Fail(kfNoMemory);
    // Splits the stream into pieces of kIdatPiece bytes, the last one taking what remains;
    // decoders join IDAT data across chunks.
    for (size_t at = 0; at < best.size(); at += kIdatPiece)
        if (!WriteIdat(best.data() + at, std::min(kIdatPiece, best.size() - at))) return false;
    return true;
}

bool IdatEncoder::Finish() {
    if (held_) return EncodeHeld();
    if (!zReady_) return kfile::Fail(kfCannotWrite, "no image data to write");
    if (!Drain(Z_FINISH)) return false;
    // Drain has already written the full pieces, so only the tail is left. It is empty when the
    // stream ended exactly on a piece boundary, and then no chunk is added.
    const size_t n = piece_.size() - z_.avail_out;
    return n == 0 || WriteIdat(piece_.data(), n);
}

}  // namespace kpng
