#include "os/KWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

void HintWriteOut(int fd, uint64_t offset, size_t n) {
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a hint to start writing these bytes out now; durability still
    // comes from the caller's fsync, and a file system without it just waits
    // there instead.
    (void)sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)n;
#endif
}

}  // namespace kfile
