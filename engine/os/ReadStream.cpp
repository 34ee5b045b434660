// Reading through a stream, and the tests' read faults: the same on every
// system, since the stream is the C library's and Tell is the system's.
#include <atomic>
#include <cerrno>

#include "os/FileAccess.h"
#include "os/ReadSeams.h"

namespace kfile {

namespace {

std::atomic<seam::ReadFault> readFault{nullptr};
// The stream whose last read a test's fault failed: stdio has no way to set
// a stream's error flag from outside.
thread_local FILE *faulted = nullptr;

}  // namespace

size_t ReadSome(FILE *file, void *buffer, size_t n) {
    faulted = nullptr;
    if (const seam::ReadFault fault = readFault.load(std::memory_order_relaxed)) {
        const int64_t at = Tell(file);
        const long long answer = fault(at < 0 ? 0 : static_cast<uint64_t>(at), n);
        if (answer == -2) {
            faulted = file;
            return 0;
        }
        if (answer >= 0 && static_cast<unsigned long long>(answer) < n) n = static_cast<size_t>(answer);
    }
    auto *to = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < n) {
        const size_t got = std::fread(to + done, 1, n - done, file);
        done += got;
        if (done == n || !std::ferror(file) || errno != EINTR) break;
        std::clearerr(file);
    }
    return done;
}

bool ReadFailed(FILE *file) {
    return std::ferror(file) || (faulted && faulted == file);
}

namespace seam {

void SetReadFault(ReadFault fault) {
    readFault.store(fault, std::memory_order_relaxed);
}

bool Faulted(uint64_t offset, size_t n, ReadResult &result) {
    const ReadFault fault = readFault.load(std::memory_order_relaxed);
    if (!fault) return false;
    const long long answer = fault(offset, n);
    if (answer == -2) {
        result = ReadResult::error;
        return true;
    }
    if (answer >= 0 && static_cast<unsigned long long>(answer) < n) {
        result = ReadResult::end;
        return true;
    }
    return false;
}

}  // namespace seam

}  // namespace kfile
