#include "os/posix/LoadFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "KFile.h"
#include "os/posix/LongPath.h"

namespace kfile {

namespace {

// As many links as the kernel itself follows in one lookup.
constexpr int kMostLinks = 40;

// The folder part and the last name of path; "/" alone is the folder "/"
// itself, named "." in it.
void Split(const std::string &path, std::string &folder, std::string &name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        name = path;
    } else {
        folder = path.substr(0, slash == 0 ? 1 : slash);  // "/x" lies in "/"
        name = path.substr(slash + 1);
    }
    if (name.empty()) name.assign(1, '.');
}

// Trailing slashes off; true when there were any (the path then names a
// folder, or nothing).
bool TrimSlashes(std::string &path) {
    bool trimmed = false;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        trimmed = true;
    }
    return trimmed;
}

// The absolute form where the system can give one; a path past PATH_MAX (or
// one it cannot complete) is kept as it reached the folder.
std::string Canonical(const std::string &path) {
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string canonical = resolved;
    std::free(resolved);
    return canonical;
}

std::string Join(const std::string &folder, const std::string &rest) {
    if (rest == ".") return folder;
    std::string joined = folder;
    if (joined != "/") joined += '/';
    joined += rest;
    return joined;
}

}  // namespace

Place::~Place() {
    if (folder >= 0) close(folder);
}

int Resolve(const char *path, Place &place) {
    if (!path || !*path) return ENOENT;
    std::string given = path;
    bool mustBeFolder = TrimSlashes(given);
    std::string folder;
    Split(given, folder, place.name);
    place.folder = OpenLong(AT_FDCWD, folder, O_PATH | O_DIRECTORY);
    if (place.folder < 0) return errno;
    place.folderPath = Canonical(folder);
    // Each link is read once and its target looked up from the folder that
    // holds the link: from here on only the held folder counts.
    for (int links = 0;; ++links) {
        struct stat st;
        if (fstatat(place.folder, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) return errno;
            return mustBeFolder ? ENOENT : 0;
        }
        if (!S_ISLNK(st.st_mode)) return mustBeFolder && !S_ISDIR(st.st_mode) ? ENOTDIR : 0;
        if (links == kMostLinks) return ELOOP;
        char target[PATH_MAX];
        const ssize_t n = readlinkat(place.folder, place.name.c_str(), target, sizeof target);
        if (n < 0) return errno;
        if (n == 0) return ENOENT;
        if (static_cast<size_t>(n) == sizeof target) return ENAMETOOLONG;
        std::string to(target, static_cast<size_t>(n));
        mustBeFolder = TrimSlashes(to) || mustBeFolder;
        const bool absolute = to[0] == '/';
        Split(to, folder, place.name);
        const int next = OpenLong(absolute ? AT_FDCWD : place.folder, folder, O_PATH | O_DIRECTORY);
        if (next < 0) return errno;
        close(place.folder);
        place.folder = next;
        place.folderPath = Canonical(absolute ? folder : Join(place.folderPath, folder));
        place.followed = true;
    }
}

KFailure OpenFailure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return kfNotFound;
        case EACCES:
        case EPERM:
            return kfPermission;
        case ENAMETOOLONG:  // a path of any length is reached a piece at a time: only a name can be too long
            return kfNameTooLong;
        case EISDIR:
            return kfIsFolder;
        case ENXIO:  // a socket, or a device without its driver
        case ENODEV:
            return kfNotRegular;
        default:
            return kfCannotOpen;
    }
}

KFailure KindFailure(mode_t mode) {
    if (S_ISREG(mode)) return kfNone;
    if (S_ISDIR(mode)) return kfIsFolder;
    if (S_ISLNK(mode)) return kfCannotOpen;  // more links in a row than any lookup follows
    return kfNotRegular;
}

LoadFile::~LoadFile() {
    if (file_) std::fclose(file_);
}

int LoadFile::Open(const char *path, Glance glance) {
    if (const int error = Resolve(path, place_)) return Fail(OpenFailure(error));
    const char *name = place_.name.c_str();
    // What the name is decides before anything is opened: a device is never
    // opened at all, a FIFO never waited on.
    struct stat st;
    if (fstatat(place_.folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(OpenFailure(errno));
    if (const KFailure kind = KindFailure(st.st_mode)) return Fail(kind);
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    // A backup made later copies the access time, which a glance before it
    // must not have moved; only the owner may ask for that.
    if (glance != Glance::no) fd = openat(place_.folder, name, kFlags | O_NOATIME);
    if (fd < 0 && glance == Glance::onlyKept) return Fail(errno == EPERM ? kfPermission : OpenFailure(errno));
    if (fd < 0) fd = openat(place_.folder, name, kFlags);
    if (fd < 0) return Fail(OpenFailure(errno));
    KFailure kind = kfCannotOpen;
    if (fstat(fd, &status_) == 0 && (kind = KindFailure(status_.st_mode)) == kfNone) file_ = fdopen(fd, "rb");
    if (!file_) {
        close(fd);
        return Fail(kind == kfNone ? kfCannotOpen : kind);
    }
    return 1;
}

FILE *LoadFile::ReleaseFile() {
    FILE *file = file_;
    file_ = nullptr;
    return file;
}

int LoadFile::ReleaseFolder() {
    const int folder = place_.folder;
    place_.folder = -1;
    return folder;
}

}  // namespace kfile
