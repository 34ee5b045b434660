#include "os/posix/LongPath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kfile {

int OpenLong(int at, const std::string &path, int flags, mode_t mode) {
    constexpr size_t kPiece = PATH_MAX - 1;
    if (path.size() <= kPiece) return openat(at, path.c_str(), flags | O_CLOEXEC, mode);
    int folder = at;  // not ours to close until the first piece replaces it
    size_t from = 0;
    if (path[0] == '/') {
        folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return -1;
        while (from < path.size() && path[from] == '/') ++from;
    }
    while (path.size() - from > kPiece) {
        // The longest run of whole names that fits; a name of its own longer
        // than that is more than any file system takes.
        const size_t cut = path.rfind('/', from + kPiece);
        if (cut == std::string::npos || cut <= from) {
            if (folder != at) close(folder);
            errno = ENAMETOOLONG;
            return -1;
        }
        const int next = openat(folder, path.substr(from, cut - from).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (folder != at) close(folder);
        if (next < 0) {
            errno = error;
            return -1;
        }
        folder = next;
        from = cut + 1;
        while (from < path.size() && path[from] == '/') ++from;
    }
    const std::string rest = from < path.size() ? path.substr(from) : std::string(".");
    const int fd = openat(folder, rest.c_str(), flags | O_CLOEXEC, mode);
    const int error = errno;
    if (folder != at) close(folder);
    errno = error;
    return fd;
}

}  // namespace kfile
