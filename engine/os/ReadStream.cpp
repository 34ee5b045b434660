// Reading through a stream: the same on every system, since the stream is
// the C library's and Tell is the system's.
#include <cerrno>

#include "os/FileAccess.h"
#include "os/ReadParts.h"
#include "os/Seams.h"

namespace kfile {

size_t ReadSome(FILE *file, void *buffer, size_t n) {
    if (kseam::Hooks *hooks = kseam::Installed()) {
        const int64_t at = Tell(file);
        const long long answer = hooks->Read(file, at < 0 ? 0 : static_cast<uint64_t>(at), n);
        if (answer == -2) return 0;
        // A short answer only trims the request: with n 100 and answer 40, fread still delivers up
        // to 40 real bytes.
        if (answer >= 0 && static_cast<unsigned long long>(answer) < n) n = static_cast<size_t>(answer);
    }
    auto *to = static_cast<unsigned char *>(buffer);
    size_t done = 0;
    while (done < n) {
        const size_t got = std::fread(to + done, 1, n - done, file);
        done += got;
        // errno counts only once ferror is set. An interrupted read resumes at done; end of file
        // or another error returns the short count.
        if (done == n || !std::ferror(file) || errno != EINTR) break;
        // The error flag is sticky: left set, it would make ReadFailed report a read that went on
        // to succeed.
        std::clearerr(file);
    }
    return done;
}

bool ReadFailed(FILE *file) {
    if (std::ferror(file)) return true;
    kseam::Hooks *hooks = kseam::Installed();
    return hooks && hooks->FailedRead(file);
}

bool ReadFaulted(uint64_t offset, size_t n, ReadResult &result) {
    kseam::Hooks *hooks = kseam::Installed();
    if (!hooks) return false;
    const long long answer = hooks->Read(nullptr, offset, n);
    if (answer == -2) {
        result = ReadResult::error;
        return true;
    }
    // Unlike in ReadSome, the buffer gets nothing: answer 40 for n 100 reports end, while -1 or
    // 100 returns false.
    if (answer >= 0 && static_cast<unsigned long long>(answer) < n) {
        result = ReadResult::end;
        return true;
    }
    return false;
}

}  // namespace kfile
