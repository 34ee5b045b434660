#include "png/PngDeflate.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>

#include "KFile.h"

namespace kpng {

namespace {

// The window a piece is primed with: all that deflate can look back.
constexpr size_t kWindow = size_t{32} << 10;
// Encoded bytes per seam, so that the seams add about 0.6 %.
constexpr uint64_t kEncodedPerSeam = uint64_t{16} << 10;
// Input held in pieces in flight at most, besides the threads' own memory
// (two pieces always, even of the largest size).
constexpr size_t kInFlightBytes = size_t{24} << 20;
constexpr size_t kLargestPiece = size_t{8} << 20;
// Helpers one stream takes at most, whatever the processor count: each holds
// a deflate state and its pieces (about 1 MiB), and past eight the inflate
// on its own thread, not the deflate, sets the pace.
constexpr unsigned kMostHelpers = 8;

// Helper threads running for all streams of the process. Files swapped side
// by side share the processors rather than each taking them all.
std::atomic<unsigned> helpersBusy{0};

unsigned Processors() {
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned ReserveHelpers(unsigned wanted) {
    const unsigned all = Processors();
    unsigned busy = helpersBusy.load();
    for (;;) {
        const unsigned take = std::min(wanted, all > busy ? all - busy : 0u);
        if (take == 0) return 0;
        if (helpersBusy.compare_exchange_weak(busy, busy + take)) return take;
    }
}

void ReleaseHelpers(unsigned taken) {
    if (taken > 0) helpersBusy.fetch_sub(taken);
}

size_t PieceBytesFor(uint64_t bytes, uint64_t encodedBytes) {
    if (encodedBytes == 0) return kDeflatePiece;
    const uint64_t seams = std::max<uint64_t>(1, encodedBytes / kEncodedPerSeam);
    const uint64_t piece = std::clamp<uint64_t>((bytes + seams - 1) / seams, kDeflatePiece, kLargestPiece);
    return static_cast<size_t>(piece);
}

unsigned WantedHelpers(uint64_t bytes, size_t pieceBytes) {
    const uint64_t pieces = (bytes + pieceBytes - 1) / pieceBytes;
    if (pieces <= 1) return 0;
    return static_cast<unsigned>(std::min<uint64_t>({pieces, Processors(), kMostHelpers}));
}

struct PieceDeflater::Piece {
    // Output room is not written before deflate writes it, so the pages a
    // well-compressed piece leaves alone are never taken.
    explicit Piece(size_t bytes)
        : bytes(bytes),
          in(new unsigned char[kWindow + bytes]),
          out(new unsigned char[bytes + bytes / 8 + 64]),
          outRoom(bytes + bytes / 8 + 64) {}
    const size_t bytes;  // room for its own bytes
    int level = 6, strategy = Z_DEFAULT_STRATEGY;
    // The window before the piece, then its own bytes.
    std::unique_ptr<unsigned char[]> in;
    size_t window = 0, used = 0;
    bool last = false;
    std::unique_ptr<unsigned char[]> out;
    size_t outRoom, outBytes = 0;
    uLong adler = 1;
    bool done = false, ok = false;
};

struct PieceDeflater::Compressor {
    z_stream z{};
    bool ready = false;
    int level = -1, strategy = -1;
    Compressor() = default;
    ~Compressor() {
        if (ready) deflateEnd(&z);
    }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    // Set up for the piece's settings, kept from piece to piece and stream
    // to stream: setting one up clears hundreds of KiB.
    bool SetUp(const Piece &p) {
        if (ready && level == p.level && strategy == p.strategy) return deflateReset(&z) == Z_OK;
        if (ready) deflateEnd(&z);
        z = z_stream{};
        ready = deflateInit2(&z, p.level, Z_DEFLATED, -15, 9, p.strategy) == Z_OK;
        level = p.level, strategy = p.strategy;
        return ready;
    }

    // The piece as a raw deflate stream of its own that continues from its
    // window; false when zlib fails or memory runs out.
    bool Compress(Piece &p) {
        p.outBytes = 0;
        if (!SetUp(p)) return false;
        if (p.window > 0 && deflateSetDictionary(&z, p.in.get(), static_cast<uInt>(p.window)) != Z_OK)
            return false;
        const unsigned char *data = p.in.get() + p.window;
        z.next_in = const_cast<Bytef *>(data);
        z.avail_in = static_cast<uInt>(p.used);
        const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            z.next_out = p.out.get() + p.outBytes;
            z.avail_out = static_cast<uInt>(p.outRoom - p.outBytes);
            const int ret = deflate(&z, flush);
            if (ret == Z_STREAM_ERROR) return false;
            p.outBytes = p.outRoom - z.avail_out;
            if (p.last ? ret == Z_STREAM_END : z.avail_out > 0) break;
            // Incompressible data grows a little: room for it.
            const size_t room = p.outRoom * 2;
            std::unique_ptr<unsigned char[]> more(new (std::nothrow) unsigned char[room]);
            if (!more) return false;
            std::memcpy(more.get(), p.out.get(), p.outBytes);
            p.out = std::move(more);
            p.outRoom = room;
        }
        p.adler = adler32(1, data, static_cast<uInt>(p.used));
        return true;
    }
};

PieceDeflater::PieceDeflater(int level, int strategy, int announcedLevel, size_t pieceBytes, unsigned helpers,
                             Sink sink) {
    reserved_ = ReserveHelpers(std::min(helpers, kMostHelpers));
    for (unsigned i = 0; i < reserved_; ++i) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error &) {
            break;  // fewer threads, or none: the caller compresses
        }
    }
    Restart(level, strategy, announcedLevel, pieceBytes, std::move(sink));
}

bool PieceDeflater::Restart(int level, int strategy, int announcedLevel, size_t pieceBytes, Sink sink) {
    if (!order_.empty() || current_) return false;  // a stream is under way
    level_ = level;
    strategy_ = strategy;
    pieceBytes_ = std::max<size_t>(pieceBytes, 1);
    sink_ = std::move(sink);
    // 32 KiB window, deflate; the level class as announced; a check that
    // makes the two bytes a multiple of 31.
    const unsigned cmf = 0x78, flg = static_cast<unsigned>(std::clamp(announcedLevel, 0, 3)) << 6;
    header_[0] = static_cast<unsigned char>(cmf);
    header_[1] = static_cast<unsigned char>(flg + (31 - (cmf * 256 + flg) % 31) % 31);
    limit_ = std::clamp<size_t>(kInFlightBytes / pieceBytes_, 2, 2 * threads_.size() + 1);
    adler_ = 1;
    failed_ = started_ = false;
    mostInFlight_ = 0;
    return true;
}

PieceDeflater::~PieceDeflater() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread &t : threads_) t.join();
    ReleaseHelpers(reserved_);
}

void PieceDeflater::Work() {
    Compressor compressor;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        Piece *p = queue_.front();
        queue_.pop_front();
        lock.unlock();
        bool ok = false;
        try {
            ok = compressor.Compress(*p);
        } catch (const std::bad_alloc &) {
        }
        lock.lock();
        p->ok = ok;
        p->done = true;
        done_.notify_all();
    }
}

std::unique_ptr<PieceDeflater::Piece> PieceDeflater::NewPiece(const Piece *before) {
    std::unique_ptr<Piece> p;
    // Spare pieces of another stream's size are let go.
    while (!spare_.empty() && spare_.back()->bytes != pieceBytes_) spare_.pop_back();
    if (!spare_.empty()) {
        p = std::move(spare_.back());
        spare_.pop_back();
    } else {
        p = std::make_unique<Piece>(pieceBytes_);
    }
    p->level = level_;
    p->strategy = strategy_;
    p->window = p->used = 0;
    p->last = p->done = p->ok = false;
    if (before) {
        // The window: the end of the piece before, reaching into its own
        // window when that piece was short.
        const size_t have = before->window + before->used;
        p->window = std::min(kWindow, have);
        std::memcpy(p->in.get(), before->in.get() + have - p->window, p->window);
    }
    return p;
}

bool PieceDeflater::Emit(const unsigned char *data, size_t n) {
    if (!started_) {
        started_ = true;
        if (!sink_(header_, sizeof header_)) return false;
    }
    return n == 0 || sink_(data, n);
}

bool PieceDeflater::EmitDone(bool waitForFront) {
    while (!order_.empty()) {
        Piece *front = order_.front().get();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!front->done) {
                if (!waitForFront) return true;
                done_.wait(lock, [front] { return front->done; });
            }
        }
        waitForFront = false;
        if (!front->ok) return kfile::Fail(kfCannotWrite, "compression failed", "圧縮できませんでした");
        if (!Emit(front->out.get(), front->outBytes)) return false;
        adler_ = adler32_combine(adler_, front->adler, static_cast<z_off_t>(front->used));
        spare_.push_back(std::move(order_.front()));
        order_.pop_front();
    }
    return true;
}

bool PieceDeflater::Submit(bool last) {
    current_->last = last;
    std::unique_ptr<Piece> next = last ? nullptr : NewPiece(current_.get());
    if (threads_.empty()) {
        if (!inline_) inline_ = std::make_unique<Compressor>();
        if (!inline_->Compress(*current_))
            return kfile::Fail(kfCannotWrite, "compression failed", "圧縮できませんでした");
        if (!Emit(current_->out.get(), current_->outBytes)) return false;
        adler_ = adler32_combine(adler_, current_->adler, static_cast<z_off_t>(current_->used));
        spare_.push_back(std::move(current_));
    } else {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(current_.get());
        }
        work_.notify_one();
        order_.push_back(std::move(current_));
        mostInFlight_ = std::max(mostInFlight_, order_.size() + (next ? 1 : 0));
        // What is done goes out now; past the bound, the oldest is awaited.
        if (!EmitDone(false)) return false;
        while (order_.size() >= limit_)
            if (!EmitDone(true)) return false;
    }
    current_ = std::move(next);
    return true;
}

unsigned char *PieceDeflater::Room(size_t n) {
    if (failed_ || n > pieceBytes_) return nullptr;
    try {
        if (!current_) current_ = NewPiece(nullptr);
        if (current_->used + n > pieceBytes_ && !Submit(false)) {
            failed_ = true;
            return nullptr;
        }
    } catch (const std::bad_alloc &) {
        failed_ = true;
        kfile::Fail(kfNoMemory);
        return nullptr;
    }
    return current_->in.get() + current_->window + current_->used;
}

bool PieceDeflater::Commit(size_t n) {
    if (failed_ || !current_ || current_->used + n > pieceBytes_) return false;
    current_->used += n;
    return true;
}

bool PieceDeflater::Add(const unsigned char *data, size_t n) {
    while (n > 0) {
        const size_t free = current_ ? pieceBytes_ - current_->used : pieceBytes_;
        const size_t take = std::min(n, free > 0 ? free : pieceBytes_);
        unsigned char *room = Room(take);
        if (!room) return false;
        std::memcpy(room, data, take);
        Commit(take);
        data += take;
        n -= take;
    }
    return !failed_;
}

bool PieceDeflater::Finish() {
    if (failed_) return false;
    try {
        if (!current_) current_ = NewPiece(nullptr);
        if (!Submit(true)) return failed_ = true, false;
        while (!order_.empty())
            if (!EmitDone(true)) return failed_ = true, false;
    } catch (const std::bad_alloc &) {
        failed_ = true;
        return kfile::Fail(kfNoMemory);
    }
    unsigned char trailer[4];
    for (int i = 0; i < 4; ++i) trailer[i] = static_cast<unsigned char>(adler_ >> (24 - 8 * i));
    if (!Emit(trailer, 4)) return failed_ = true, false;
    return true;
}

}  // namespace kpng
