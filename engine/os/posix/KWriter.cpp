#include "os/KWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kfile {

bool WriteFully(int fd, const void *data, size_t n) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {  // no progress and no reason: treat as a full device
            errno = ENOSPC;
            return false;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

BlockWriter::BlockWriter(int fd, size_t blockBytes) : fd_(fd), capacity_(blockBytes ? blockBytes : 1) {}

BlockWriter::~BlockWriter() {
    std::free(block_);
}

unsigned char *BlockWriter::Reserve(size_t n) {
    if (error_) return nullptr;
    if (!block_ || used_ + n > capacity_) {
        if (!Flush()) return nullptr;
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
        error_ = errno ? errno : EIO;
        return false;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a hint to start writing this block out now; durability still
    // comes from the caller's fsync, and a file system without it just waits
    // there instead.
    (void)sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(used_),
                          SYNC_FILE_RANGE_WRITE);
#endif
    written_ += used_;
    used_ = 0;
    return true;
}

bool BlockWriter::Finish() {
    return Flush();
}

}  // namespace kfile
