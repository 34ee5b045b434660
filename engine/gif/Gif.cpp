/*
 * Reads a GIF once from front to back, checks its block structure and reports what it meets
 * through the callbacks of a Walker. Walk takes the header and global colour table, then loops
 * over blocks; ReadFrame handles each picture and has Lzw turn its data into indexes, which are
 * counted and, for the first frame, gathered into rows. They share one Stream, which never seeks,
 * so each step has to leave it exactly at the start of the next block. A callback that returns
 * false ends the walk with 0, and no reason is recorded here for that.
 */
#include "gif/Gif.h"

#include <cstring>
#include <memory>
#include <vector>

#include "KFile.h"

namespace kgif {

// Looks at three bytes only, and at none when n is smaller; the version behind them is left for
// Walk to check.
bool LooksLikeGif(const unsigned char *bytes, size_t n) {
    return n >= 3 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F';
}

namespace {

// The file front to back through a buffer of its own, knowing its position.
class Stream {
public:
    // Reading starts wherever file stands and positions count from there, so they are file offsets
    // only if file is at its beginning.
    explicit Stream(FILE *file) : file_(file), buffer_(kSize) {}

    bool Byte(unsigned char &b) {
        if (at_ == have_ && !Fill()) return false;
        b = buffer_[at_++];
        return true;
    }
    // May cross several buffer fills. On false, part of `to` may already be written and the
    // position has moved, so a caller can only give up.
    bool Bytes(unsigned char *to, size_t n) {
        while (n > 0) {
            if (at_ == have_ && !Fill()) return false;
            const size_t take = n < have_ - at_ ? n : have_ - at_;
            std::memcpy(to, buffer_.data() + at_, take);
            at_ += take;
            to += take;
            n -= take;
        }
        return true;
    }
    bool U16(uint32_t &v) {
        unsigned char b[2];
        if (!Bytes(b, 2)) return false;
        v = b[0] | uint32_t{b[1]} << 8;
        return true;
    }
    // Reads the bytes instead of seeking over them, so data that stops inside the skipped part is
    // noticed as a short read.
    bool Skip(size_t n) {
        while (n > 0) {
            if (at_ == have_ && !Fill()) return false;
            const size_t take = n < have_ - at_ ? n : have_ - at_;
            at_ += take;
            n -= take;
        }
        return true;
    }
    // base_ is the position of buffer_[0]. With 65536 bytes used up and 10 taken from the second
    // fill, this gives 65546.
    uint64_t Position() const { return base_ + at_; }
    // At the end of the file, and not for a read error.
    bool AtEnd() { return at_ == have_ && !Fill() && !failed_; }
    bool Failed() const { return failed_; }

private:
    static constexpr size_t kSize = 64 * 1024;

    // Called only when the buffer is used up, since what it holds is dropped. base_ must grow by
    // the old have_ before that is cleared. At the end have_ stays 0, so calling again does not
    // move the position.
    bool Fill() {
        base_ += have_;
        at_ = have_ = 0;
        have_ = kfile::ReadSome(file_, buffer_.data(), kSize);
        // An empty read is either the end or an error; this keeps the two apart for AtEnd and the
        // FailCut functions.
        if (have_ == 0) failed_ = kfile::ReadFailed(file_);
        return have_ > 0;
    }

    FILE *file_;
    std::vector<unsigned char> buffer_;
    size_t at_ = 0, have_ = 0;
    uint64_t base_ = 0;
    bool failed_ = false;
};

// A read that came up short, in `where`.
int FailCut(const Stream &in, const char *english, const char *japanese) {
    if (in.Failed()) return kfile::Fail(kfReadError);
    return kfile::Fail(kfTruncated, "file ends early, in the GIF's %s",
                       "ファイルが途中で終わっています（GIF の%s）", kfile::Words{english, japanese});
}

// Frame numbers count from 0 inside and from 1 in messages.
int FailCutInFrame(const Stream &in, uint32_t frame) {
    if (in.Failed()) return kfile::Fail(kfReadError);
    return kfile::Fail(kfTruncated, "file ends early, in the image data of frame %u",
                       "ファイルが途中で終わっています（GIF のフレーム %u の画像データ）", frame + 1);
}

// Sub-blocks up to and including their terminator, unread.
bool SkipSubBlocks(Stream &in) {
    // Each sub-block is a length byte and that many data bytes; a length of 0 is the terminator.
    // The stream must stand on a length byte here, or data would be taken for lengths.
    for (unsigned char n; in.Byte(n);) {
        if (n == 0) return true;
        if (!in.Skip(n)) return false;
    }
    return false;
}

// One frame's LZW data, decoded a code at a time. Only the code table is
// held; each code's string is handed on as it comes.
class Lzw {
public:
    // minimum must be 1 to 8, which ReadFrame checks. With 2, codes 0 to 3 stand for themselves, 4
    // is clear, 5 is the end and 6 is the first free one, read at 3 bits. The single-index entries
    // are filled once, as Reset leaves them alone.
    Lzw(Stream &in, const Frame &frame, int minimum) : in_(in), frame_(frame), minimum_(minimum) {
        clear_ = 1u << minimum;
        Reset();
        for (uint32_t c = 0; c < clear_; ++c) {
            // Marks the end of a chain. Run counts by length_, so it may load this value but never
            // uses it as an index.
            prefix_[c] = 0xffff;
            suffix_[c] = first_[c] = static_cast<unsigned char>(c);
            length_[c] = 1;
        }
    }

    // Decodes until the frame has all its pixels, handing each string of
    // indexes to take (the last one cut to what the frame holds), then skips
    // what is left of the data. 1, or 0 with the reason.
    template <class Take>
    int Run(uint64_t pixels, Take &&take) {
        uint64_t done = 0;
        // -1 means no previous code, at the start and after a clear: the next code then adds no
        // entry.
        int prev = -1;
        while (done < pixels) {
            uint32_t code;
            if (!Code(code)) {
                // Code fails for two reasons: without ended_ the file itself stopped, with it the
                // data was terminated before the frame was full.
                if (!ended_) return FailCutInFrame(in_, frame_.number);
                return FailShort(done, pixels);
            }
            if (code == clear_) {
                Reset();
                prev = -1;
                continue;
            }
            if (code == clear_ + 1) return FailShort(done, pixels);
            uint32_t emit = code;
            if (prev < 0) {
                // The clear and end codes are dealt with above, so this refuses everything but a
                // single index: there are no strings yet to refer to.
                if (code > clear_) return FailCode(code);
            } else if (code < next_) {
                // An entry is completed one code late: the previous string plus the first index of
                // the present one.
                Add(static_cast<uint32_t>(prev), first_[code]);
            } else if (code == next_ && next_ < kCodes) {
                // The code names the very entry about to be made, so its string must be the
                // previous one plus that string's own first index. With a minimum of 2, the
                // indexes 1 1 1 can come as codes 1 and 6: 6 is added as 1 1, then emitted.
                Add(static_cast<uint32_t>(prev), first_[prev]);
            } else {
                return FailCode(code);
            }
            const uint32_t n = length_[emit];
            // The prefix chain gives a string's last index first, so out_ is filled from the back.
            for (uint32_t i = n, c = emit; i-- > 0; c = prefix_[c]) out_[i] = suffix_[c];
            const uint64_t left = pixels - done;
            const uint32_t use = n < left ? n : static_cast<uint32_t>(left);
            if (!take(out_, use)) return 0;
            done += use;
            prev = static_cast<int>(code);
            // Codes widen once the next free one needs another bit; checked
            // after every code, not just after an addition, for a 1-bit
            // minimum whose first free code already needs three.
            if (next_ == (1u << size_) && size_ < 12) ++size_;
        }
        // Codes past the frame's pixels, and a missing end code, are what
        // common encoders leave; the rest of the data is skipped.
        if (ended_) return 1;
        // The rest of the current sub-block goes first, so that SkipSubBlocks starts on a length
        // byte. When ended_ is set the terminator has been read already, and skipping more would
        // eat the blocks that follow.
        if (!in_.Skip(blockLeft_) || !SkipSubBlocks(in_)) return FailCutInFrame(in_, frame_.number);
        return 1;
    }

private:
    static constexpr uint32_t kCodes = 4096;

    // Old entries stay in the arrays but cannot be reached: Run accepts only codes below next_ or
    // the one it has just added.
    void Reset() {
        next_ = clear_ + 2;
        size_ = minimum_ + 1;
    }

    void Add(uint32_t prefix, unsigned char c) {
        if (next_ >= kCodes) return;  // a full table stays as it is until a clear code
        prefix_[next_] = static_cast<uint16_t>(prefix);
        suffix_[next_] = c;
        first_[next_] = first_[prefix];
        length_[next_] = static_cast<uint16_t>(length_[prefix] + 1);
        ++next_;
    }

    // The next code; false at the end of the data (ended_) or of the file.
    bool Code(uint32_t &code) {
        // Codes are packed from the low bit up and may straddle bytes and sub-blocks. With 3-bit
        // codes, a byte 0x8C gives 4, then 1, and its top two bits begin the next code. At most 11
        // bits are held when a byte is added, so acc_ never needs more than 19.
        while (bits_ < size_) {
            if (blockLeft_ == 0) {
                if (ended_) return false;
                unsigned char n;
                if (!in_.Byte(n)) return false;
                if (n == 0) {
                    ended_ = true;
                    return false;
                }
                blockLeft_ = n;
            }
            unsigned char b;
            if (!in_.Byte(b)) return false;
            --blockLeft_;
            acc_ |= uint32_t{b} << bits_;
            bits_ += 8;
        }
        code = acc_ & ((1u << size_) - 1);
        acc_ >>= size_;
        bits_ -= size_;
        return true;
    }

    int FailShort(uint64_t done, uint64_t pixels) {
        return kfile::Fail(
            kfGifData, "GIF image data of frame %u ends after %llu of its %llu pixels",
            "GIF のフレーム %u の画像データが %llu 画素で終わっています（%llu 画素あるはずです）",
            frame_.number + 1, static_cast<unsigned long long>(done),
            static_cast<unsigned long long>(pixels));
    }
    int FailCode(uint32_t code) {
        return kfile::Fail(kfGifData,
                           "invalid code %u in the GIF image data of frame %u (the next free code is %u)",
                           "GIF のフレーム %u の画像データに不正な符号 %u があります（次の空き符号は %u）",
                           code, frame_.number + 1, next_);
    }

    Stream &in_;
    const Frame &frame_;
    int minimum_;
    uint32_t clear_ = 0, next_ = 0, size_ = 0;
    // The low bits_ bits of acc_ are read but not yet used. Reset must not drop them: the code
    // after a clear code starts right there.
    uint32_t acc_ = 0, bits_ = 0;
    uint32_t blockLeft_ = 0;
    bool ended_ = false;
    uint16_t prefix_[kCodes];
    uint16_t length_[kCodes];
    unsigned char suffix_[kCodes];
    unsigned char first_[kCodes];
    // Room for the longest string: each entry is one longer than its prefix, and fewer than kCodes
    // entries can be added after a clear.
    unsigned char out_[kCodes];
};

// The stored row that the n-th decoded row of an interlaced frame is.
uint32_t InterlacedRow(uint32_t n, uint32_t height) {
    // Four passes, each with its first row and step. For height 10 they hold 2, 1, 2 and 5 rows,
    // so n = 4 passes over 3 rows, is the second of pass three, and gives row 2 + 1 * 4 = 6.
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const uint32_t rows =
            height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (n < rows) return kStart[pass] + n * kStep[pass];
        n -= rows;
    }
    return height;  // never: a frame has exactly height rows
}

int ReadTable(Stream &in, Table &table, int sizeBits, bool global) {
    table.global = global;
    // Taken before the read, so it is where the table's first byte lies.
    table.offset = in.Position();
    // sizeBits is a three-bit field: 0 gives 2 entries, 7 gives 256, at 3 bytes each.
    table.entries = 2u << sizeBits;
    if (!in.Bytes(table.rgb, 3 * size_t{table.entries}))
        return FailCut(in, global ? "global colour table" : "local colour table",
                       global ? "グローバルカラーテーブル" : "ローカルカラーテーブル");
    return 1;
}

// Callbacks come in a fixed order: local table, descriptor, rows, then the frame with its counts.
// frame.table points into Walk's own tables, and the next frame with a local table overwrites that
// one, so a walker that needs it later must copy it.
int ReadFrame(Stream &in, const Walker &walker, Frame &frame, Table &local, const Table *global) {
    unsigned char d[9];
    if (!in.Bytes(d, sizeof d)) return FailCut(in, "image descriptor", "画像記述子");
    frame.left = d[0] | uint32_t{d[1]} << 8;
    frame.top = d[2] | uint32_t{d[3]} << 8;
    frame.width = d[4] | uint32_t{d[5]} << 8;
    frame.height = d[6] | uint32_t{d[7]} << 8;
    frame.interlaced = (d[8] & 0x40) != 0;
    if (frame.width == 0 || frame.height == 0)
        return kfile::Fail(kfDimensions, "dimensions not valid (%u x %u, frame %u of the GIF)",
                           "幅または高さが正しくありません（%u × %u、GIF のフレーム %u）", frame.width,
                           frame.height, frame.number + 1);
    frame.table = global;
    if (d[8] & 0x80) {
        if (!ReadTable(in, local, d[8] & 7, false)) return 0;
        if (walker.table && !walker.table(local)) return 0;
        frame.table = &local;
    }
    if (!frame.table)
        return kfile::Fail(kfGifNoTable,
                           "frame %u of the GIF has no colour table, and the file has no global one",
                           "GIF のフレーム %u にカラーテーブルがなく、グローバルカラーテーブルもありません",
                           frame.number + 1);
    // The offset of the code size byte, which comes before the first sub-block.
    frame.dataOffset = in.Position();
    if (walker.descriptor && !walker.descriptor(frame)) return 0;
    // Stops before the image data, so with firstOnly that data is neither read nor checked.
    if (walker.firstOnly) return 1;
    unsigned char minimum;
    if (!in.Byte(minimum)) return FailCutInFrame(in, frame.number);
    // The upper limit keeps each index within a byte, as suffix_ and hist need.
    if (minimum < 1 || minimum > 8)
        return kfile::Fail(kfGifData, "GIF frame %u has an LZW code size of %u bits (1 to 8 are valid)",
                           "GIF のフレーム %u の LZW 符号長 %u ビットは不正です（1〜8 ビット）",
                           frame.number + 1, unsigned{minimum});
    // On the heap because its tables take 28 KiB.
    const auto lzw = std::make_unique<Lzw>(in, frame, minimum);
    uint64_t hist[256] = {};
    const uint64_t pixels = uint64_t{frame.width} * frame.height;
    int decoded;
    // Strings do not stop at row ends, so row gathers them until it is full. Rows are handed over
    // in decoded order with y telling where each belongs, and the buffer is reused for the next
    // one.
    if (frame.number == 0 && walker.firstRows) {
        std::vector<unsigned char> row(frame.width);
        uint32_t x = 0, rowsDone = 0;
        decoded = lzw->Run(pixels, [&](const unsigned char *s, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) {
                ++hist[s[i]];
                row[x++] = s[i];
                if (x == frame.width) {
                    x = 0;
                    const uint32_t y = frame.interlaced ? InterlacedRow(rowsDone, frame.height) : rowsDone;
                    ++rowsDone;
                    if (!walker.firstRows(frame, y, row.data())) return false;
                }
            }
            return true;
        });
    } else {
        decoded = lzw->Run(pixels, [&](const unsigned char *s, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) ++hist[s[i]];
            return true;
        });
    }
    if (!decoded) return 0;
    // Reached only when every pixel was decoded, so hist adds up to width times height.
    return !walker.frame || walker.frame(frame, hist);
}

}  // namespace

int Walk(FILE *file, const Walker &walker) {
    Stream in(file);
    // Six bytes of signature and version, then the seven of the screen descriptor, of which only
    // the flags in h[10] are used.
    unsigned char h[13];
    if (!in.Bytes(h, sizeof h)) return FailCut(in, "header", "ヘッダー");
    if (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0) {
        char version[4] = {};
        bool printable = true;
        for (int i = 0; i < 3; ++i) {
            version[i] = static_cast<char>(h[3 + i]);
            // The version is quoted in the message only if all three bytes are visible ASCII; the
            // fourth byte of version stays 0 to end the string.
            printable = printable && h[3 + i] >= 0x21 && h[3 + i] < 0x7f;
        }
        if (!printable) return kfile::Fail(kfGifSignature);
        return kfile::Fail(kfGifSignature, "not a GIF87a or GIF89a file (its signature says GIF%s)",
                           "GIF87a でも GIF89a でもありません（署名は GIF%s）", version);
    }
    Table global;
    const bool hasGlobal = (h[10] & 0x80) != 0;
    if (hasGlobal) {
        if (!ReadTable(in, global, h[10] & 7, true)) return 0;
        if (walker.table && !walker.table(global)) return 0;
    }
    Table local;
    // One Frame serves the whole walk; number goes up after each finished frame, so it is also the
    // count of frames so far.
    Frame frame;
    int transparent = -1;  // from the graphic control extension before the next picture
    for (;;) {
        unsigned char introducer;
        if (!in.Byte(introducer)) {
            // A file that stops where the trailer would be is what several
            // tools write, and browsers show it.
            if (in.AtEnd() && frame.number > 0) return 1;
            return FailCut(in, "blocks", "ブロック");
        }
        if (introducer == 0x3b) break;  // the trailer: bytes after it are kept as they are
        if (introducer == 0x2c) {
            // A graphic control applies to one picture only, so the value is cleared once it is
            // handed over.
            frame.transparent = transparent;
            transparent = -1;
            if (!ReadFrame(in, walker, frame, local, hasGlobal ? &global : nullptr)) return 0;
            if (walker.firstOnly) return 1;
            ++frame.number;
            continue;
        }
        if (introducer != 0x21)
            return kfile::Fail(kfGifBlocks, "unknown GIF block 0x%02x at offset %llu",
                               "GIF に未知のブロック 0x%02x があります（%llu バイト目）",
                               unsigned{introducer}, static_cast<unsigned long long>(in.Position() - 1));
        unsigned char label;
        if (!in.Byte(label)) return FailCut(in, "extension", "拡張ブロック");
        if (label == 0xf9) {
            unsigned char n;
            if (!in.Byte(n)) return FailCut(in, "graphic control extension", "グラフィック制御拡張");
            // A size of 0 is already the terminator; skipping sub-blocks after it would swallow
            // the next block.
            if (n != 0) {
                // 255 is the most a length byte can say, so g holds any size.
                unsigned char g[255];
                if (!in.Bytes(g, n)) return FailCut(in, "graphic control extension", "グラフィック制御拡張");
                // Bit 0 of the flags says whether the index in the fourth byte counts. Of several
                // controls before a picture, the last with at least 4 bytes wins.
                if (n >= 4) transparent = (g[0] & 1) ? g[3] : -1;
                if (!SkipSubBlocks(in))
                    return FailCut(in, "graphic control extension", "グラフィック制御拡張");
            }
            continue;
        }
        // A plain text extension is drawn in the graphic control's place.
        if (label == 0x01) transparent = -1;
        // Other extensions pass unread and leave transparent as it is, so a comment between a
        // control and its picture does no harm.
        if (!SkipSubBlocks(in)) return FailCut(in, "extension", "拡張ブロック");
    }
    // Reached only through the trailer; a file that just stops is dealt with in the loop.
    if (frame.number == 0) return kfile::Fail(kfGifBlocks, "GIF without an image", "画像を含まない GIF です");
    return 1;
}

}  // namespace kgif
