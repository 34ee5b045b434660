#include "os/posix/LoadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "KFile.h"

namespace kfile {

LoadFile::~LoadFile() {
    if (file_) std::fclose(file_);
    if (folder_ >= 0) close(folder_);
}

int LoadFile::Open(const char *path, bool glance) {
    if (!path || !*path) return Fail(kfCannotOpen);
    char *resolved = realpath(path, nullptr);
    if (!resolved) return Fail(kfCannotOpen);
    const std::string full = resolved;
    std::free(resolved);
    // realpath gives an absolute path without a trailing slash; "/" itself
    // has no name in a folder and is no regular file anyway.
    const size_t slash = full.rfind('/');
    if (slash == std::string::npos || slash + 1 == full.size()) return Fail(kfCannotOpen);
    folderPath_ = slash == 0 ? "/" : full.substr(0, slash);
    name_ = full.substr(slash + 1);
    folder_ = open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return Fail(kfCannotOpen);
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    // A backup made later copies the access time, which a glance before it
    // must not have moved; only the owner may ask for that.
    if (glance) fd = openat(folder_, name_.c_str(), kFlags | O_NOATIME);
    if (fd < 0) fd = openat(folder_, name_.c_str(), kFlags);
    if (fd < 0) return Fail(kfCannotOpen);
    if (fstat(fd, &status_) == 0 && S_ISREG(status_.st_mode)) file_ = fdopen(fd, "rb");
    if (!file_) {
        close(fd);
        return Fail(kfCannotOpen);
    }
    return 1;
}

FILE *LoadFile::ReleaseFile() {
    FILE *file = file_;
    file_ = nullptr;
    return file;
}

int LoadFile::ReleaseFolder() {
    const int folder = folder_;
    folder_ = -1;
    return folder;
}

}  // namespace kfile
