#include "Terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "os/posix/LongPath.h"

namespace swapcli::terminal {

const char kSystemHelp[] =
    "SIGINT, SIGTERM and SIGHUP (unless started with them ignored), and a reader\n"
    "of standard output or error that goes away, stop the run: no new file starts,\n"
    "an overwrite in place that has begun is finished, other files in progress are\n"
    "left as they were with their temporary files removed, and the program ends by\n"
    "the same signal (status 1 for a closed pipe when SIGPIPE is ignored). A second\n"
    "signal ends it at once, keeping and naming the complete copy of a file whose\n"
    "overwrite had begun.\n";

void Prepare() {
    // Many jobs need many descriptors: as many as this user may have.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool IsTerminal(FILE *stream) {
    return isatty(fileno(stream)) == 1;
}

size_t Columns(FILE *stream) {
    struct winsize size;
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool Write(FILE *stream, const std::string &text) {
    return std::fputs(text.c_str(), stream) != EOF && std::fflush(stream) == 0;
}

void WriteErrorNow(const std::string &text) {
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

// Each file in flight holds up to four descriptors at once (its folder, the
// file or its new content, the original while it is overwritten, the folder
// again while it is synced); the program itself a few more.
unsigned JobsWithinLimits(unsigned jobs) {
    constexpr rlim_t kPerFile = 4, kReserved = 32;
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
    const rlim_t room = limit.rlim_cur > kReserved + kPerFile ? (limit.rlim_cur - kReserved) / kPerFile : 1;
    return static_cast<unsigned>(std::min<rlim_t>(jobs, room));
}


InFile::~InFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool InFile::Open(const std::string &path, std::string &why) {
    const int fd = kfile::OpenLong(AT_FDCWD, path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        why = std::strerror(EISDIR);
        return false;
    }
    handle_ = fd;
    return true;
}

int64_t InFile::Read(char *buffer, size_t size, std::string &why) {
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        why = std::strerror(errno);
        return -1;
    }
}


}  // namespace swapcli::terminal
