#include "KeepCopy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "KFile.h"
#include "KSize.h"

namespace kkeep {

namespace {

constexpr size_t kBlock = size_t{1} << 20;

// Reads exactly n bytes at offset; false with the reason recorded.
bool ReadAt(FILE *file, unsigned char *to, size_t n, uint64_t offset) {
    const kfile::ReadResult result = kfile::ReadAt(file, to, n, offset);
    return result == kfile::ReadResult::ok || kfile::FailRead(result);
}

// Where the next bytes of the stretch come from and go to: straight into the
// writer's block when copying, into a block of its own when only looking.
class Blocks {
public:
    Blocks(FILE *file, kfile::BlockWriter *out) : file_(file), out_(out) {}
    ~Blocks() { std::free(own_); }

    // n bytes (at most kBlock) read from offset, or nullptr on failure.
    unsigned char *Read(uint64_t offset, size_t n) {
        unsigned char *room = nullptr;
        if (out_) {
            room = out_->Reserve(n);
        } else {
            // As large as the reads need, so a small stretch (a colour
            // table) takes a small block, not a whole one.
            if (!own_ || n > ownSize_) {
                std::free(own_);
                ownSize_ = n > 0 ? n : 1;
                own_ = static_cast<unsigned char *>(std::malloc(ownSize_));
            }
            if (!own_) kfile::Fail(kfNoMemory);
            room = own_;
        }
        if (!room || !ReadAt(file_, room, n, offset)) return nullptr;
        return room;
    }
    void Done(size_t n) {
        if (out_) out_->Commit(n);
    }

private:
    FILE *file_;
    kfile::BlockWriter *out_;
    unsigned char *own_ = nullptr;
    size_t ownSize_ = 0;
};

bool CopyRange(Blocks &blocks, uint64_t from, uint64_t to) {
    for (uint64_t at = from; at < to;) {
        const size_t n = to - at < kBlock ? static_cast<size_t>(to - at) : kBlock;
        if (!blocks.Read(at, n)) return false;
        blocks.Done(n);
        at += n;
    }
    return true;
}

// Every row of the stretch through blocks, each piece handed to visit, which
// returns false to stop. Rows that fit a block go several to a block; a row
// wider than a block goes in pieces of whole pixel groups, its padding
// after them.
bool WalkRows(Blocks &blocks, const RowStretch &s, const std::function<bool(const Piece &)> &visit) {
    const uint64_t pixelBytes = s.PixelBytes();
    if (s.stride <= kBlock) {
        const uint64_t perBlock = kBlock / s.stride;
        for (uint64_t row = 0; row < s.rows;) {
            const uint64_t n = s.rows - row < perBlock ? s.rows - row : perBlock;
            const size_t bytes = static_cast<size_t>(n * s.stride);
            unsigned char *block = blocks.Read(s.offset + row * s.stride, bytes);
            if (!block) return false;
            for (uint64_t i = 0; i < n; ++i)
                if (!visit({block + i * s.stride, s.width, 0, row + i})) return false;
            blocks.Done(bytes);
            row += n;
        }
        return true;
    }
    const uint64_t piece = kBlock / s.groupBytes * s.groupBytes;
    for (uint64_t row = 0; row < s.rows; ++row) {
        const uint64_t start = s.offset + row * s.stride;
        for (uint64_t at = 0; at < pixelBytes; at += piece) {
            const size_t n = static_cast<size_t>(pixelBytes - at < piece ? pixelBytes - at : piece);
            unsigned char *block = blocks.Read(start + at, n);
            if (!block) return false;
            const uint64_t first = at / s.groupBytes * s.groupPixels;
            const uint64_t held = n / s.groupBytes * s.groupPixels;
            const uint64_t left = static_cast<uint64_t>(s.width) - first;
            const auto pixels = static_cast<int32_t>(held < left ? held : left);
            if (!visit({block, pixels, static_cast<int32_t>(first), row})) return false;
            blocks.Done(n);
        }
        if (!CopyRange(blocks, start + pixelBytes, start + s.stride)) return false;
    }
    return true;
}

}  // namespace

uint64_t RowStretch::PixelBytes() const {
    if (width <= 0 || groupPixels == 0) return 0;
    const uint64_t groups = (static_cast<uint64_t>(width) + groupPixels - 1) / groupPixels;
    return groups * groupBytes;
}

bool RowStretch::Valid() const {
    uint64_t bytes = 0, end = 0;
    return width > 0 && groupBytes > 0 && groupPixels > 0 && stride > 0 && PixelBytes() <= stride &&
           ksize::Mul(rows, stride, bytes) && ksize::Add(offset, bytes, end);
}

int ScanRows(FILE *file, const RowStretch &stretch, const std::function<bool(const Piece &)> &look) {
    if (!stretch.Valid()) return kfile::Fail(kfDimensions);
    Blocks blocks(file, nullptr);
    bool stopped = false;
    const bool walked = WalkRows(blocks, stretch, [&](const Piece &piece) {
        if (look(piece)) return true;
        stopped = true;
        return false;
    });
    return walked || stopped ? 1 : 0;
}

bool CopyEditing(FILE *file, uint64_t length, const RowStretch &stretch,
                 const std::function<void(const Piece &)> &edit, kfile::BlockWriter &out) {
    if (!stretch.Valid() || stretch.End() > length) return kfile::Fail(kfDimensions);
    Blocks blocks(file, &out);
    return CopyRange(blocks, 0, stretch.offset) &&
           WalkRows(blocks, stretch,
                    [&](const Piece &piece) {
                        edit(piece);
                        return true;
                    }) &&
           CopyRange(blocks, stretch.End(), length);
}

}  // namespace kkeep
