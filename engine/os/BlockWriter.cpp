/*
 * Small pieces are packed into one heap block, which goes to fd when the next piece would not fit.
 * Reserve makes room and Commit counts it as used. Finish must come last, because the destructor
 * frees the block without writing it.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/KWriter.h"

namespace kfile {

BlockWriter::BlockWriter(int fd, size_t blockBytes) : fd_(fd), capacity_(blockBytes ? blockBytes : 1) {}

BlockWriter::~BlockWriter() {
    std::free(block_);
}

unsigned char *BlockWriter::Reserve(size_t n) {
    if (error_) return nullptr;
    if (!block_ || used_ + n > capacity_) {
        if (!Flush()) return nullptr;
        // The flush left used_ at 0, so the old block can be freed without copying anything into
        // the larger one.
        if (n > capacity_) {
            std::free(block_);
            block_ = nullptr;
            capacity_ = n;
        }
        if (!block_ && !(block_ = static_cast<unsigned char *>(std::malloc(capacity_)))) {
            error_ = ENOMEM;
            return nullptr;
        }
    }
    return block_ + used_;
}

void BlockWriter::Commit(size_t n) {
    if (!error_) used_ += n;
}

bool BlockWriter::Write(const void *data, size_t n) {
    unsigned char *room = Reserve(n);
    if (!room) return false;
    std::memcpy(room, data, n);
    Commit(n);
    return true;
}

bool BlockWriter::Flush() {
    if (error_) return false;
    if (used_ == 0) return true;
    if (!WriteFully(fd_, block_, used_)) {
        // EIO replaces a zero errno, so a failed write still sticks.
        error_ = errno ? errno : EIO;
        return false;
    }
    HintWriteOut(fd_, written_, used_);
    written_ += used_;
    used_ = 0;
    return true;
}

bool BlockWriter::Finish() {
    return Flush();
}

}  // namespace kfile
