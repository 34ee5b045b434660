// Internal to the engine: one zlib stream deflated in pieces on several
// threads. Each piece is a raw deflate stream primed with the 32 KiB before
// it and ended on a byte boundary by a sync flush (the last one by the final
// block), so the pieces joined behind one header read as a single stream;
// their checksums are joined into the stream's. The pieces are cut at fixed
// sizes, so the bytes do not depend on how many threads there were.
#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kpng {

// Input bytes of the smallest piece. Pieces much smaller lose ratio at
// every seam and spend more of their time taking in the window.
inline constexpr size_t kDeflatePiece = size_t{256} << 10;

// The piece size for `bytes` of input whose earlier encoding took
// `encodedBytes` (0: not known). Each seam costs about a hundred bytes (a
// block's code tables, the flush), which a picture of flat colours that
// deflates a hundredfold feels: such data gets fewer, larger pieces.
size_t PieceBytesFor(uint64_t bytes, uint64_t encodedBytes);

// Helper threads for the PNG code's work, taken from the process's share of
// processors (as many as it has, for all files swapped side by side):
// up to `wanted`, perhaps none; each taken is given back.
unsigned ReserveHelpers(unsigned wanted);
void ReleaseHelpers(unsigned taken);

// Helper threads one stream would take to keep every processor busy on
// `bytes` of input in pieces of pieceBytes: none when it is a single piece.
unsigned WantedHelpers(uint64_t bytes, size_t pieceBytes);

class PieceDeflater {
public:
    // Gets each part of the finished stream in order, on the thread that
    // calls Add and Finish; false stops the stream (the reason recorded).
    using Sink = std::function<bool(const unsigned char *data, size_t n)>;

    // level and strategy as for zlib; announcedLevel (0..3) goes in the
    // stream's header; pieceBytes of input per piece. helpers: threads wanted besides the caller's, taken
    // only as far as the process's share of processors allows (none: the
    // caller compresses each piece itself).
    PieceDeflater(int level, int strategy, int announcedLevel, size_t pieceBytes, unsigned helpers,
                  Sink sink);
    ~PieceDeflater();
    PieceDeflater(const PieceDeflater &) = delete;
    PieceDeflater &operator=(const PieceDeflater &) = delete;

    // Room for n more bytes (n <= PieceBytes()), to be filled and then taken
    // with Commit(n); the current piece is sent off first when it has no
    // room for them. nullptr on a failure.
    unsigned char *Room(size_t n);
    bool Commit(size_t n);
    bool Add(const unsigned char *data, size_t n);
    // Ends the stream: the last piece, then the checksum.
    bool Finish();
    // After Finish: a new stream, as the constructor's, on the same threads
    // and with the memory they took (the frames of an animation). False
    // while a stream is under way.
    bool Restart(int level, int strategy, int announcedLevel, size_t pieceBytes, Sink sink);

    size_t PieceBytes() const { return pieceBytes_; }
    // Helper threads running, for tests.
    unsigned Helpers() const { return static_cast<unsigned>(threads_.size()); }
    // Pieces held at once at most, written or not yet.
    size_t MostInFlight() const { return mostInFlight_; }

private:
    struct Piece;
    struct Compressor;
    bool Submit(bool last);
    bool EmitDone(bool waitForFront);
    bool Emit(const unsigned char *data, size_t n);
    void Work();
    std::unique_ptr<Piece> NewPiece(const Piece *before);

    int level_ = 6, strategy_ = Z_DEFAULT_STRATEGY;
    size_t pieceBytes_ = kDeflatePiece;
    Sink sink_;
    unsigned reserved_ = 0;
    size_t limit_ = 2;  // pieces in flight at most
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_, done_;
    bool stop_ = false;
    std::deque<Piece *> queue_;                 // waiting for a thread
    std::deque<std::unique_ptr<Piece>> order_;  // in flight, in stream order
    std::vector<std::unique_ptr<Piece>> spare_;
    std::unique_ptr<Piece> current_;
    std::unique_ptr<Compressor> inline_;  // the caller's own, without helpers
    uLong adler_ = 1;
    bool failed_ = false, started_ = false;
    unsigned char header_[2];
    size_t mostInFlight_ = 0;
};

}  // namespace kpng
