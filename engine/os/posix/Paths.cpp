#include "KPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "os/WalkParts.h"
#include "os/posix/LongPath.h"

namespace kpaths {

const char kPathSeparators[] = "/";

namespace {

// stat, for a path of any length: one past PATH_MAX is opened a piece at a
// time.
bool StatAnyLength(const std::string &path, struct stat &st) {
    if (path.size() < PATH_MAX) return stat(path.c_str(), &st) == 0;
    const int fd = kfile::OpenLong(AT_FDCWD, path, O_PATH);
    if (fd < 0) return false;
    const bool ok = fstat(fd, &st) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool PathTooLong(const std::string &) {
    return false;
}

bool IsFolder(const std::string &path) {
    struct stat st;
    return StatAnyLength(path, st) && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string &path) {
    struct stat st;
    return StatAnyLength(path, st) ? static_cast<int64_t>(st.st_size) : -1;
}

namespace walk {

bool Start(const std::string &folder, Native &native, std::vector<Walked> &) {
    native = folder.empty() ? std::string(".") : folder;
    return true;
}

// The folder is reached through folder handles however long its path
// (kfile::OpenLong), read, and closed again.
bool List(const Native &path, bool top, std::vector<Entry> &entries, Walked &failure) {
    const int fd = kfile::OpenLong(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | (top ? 0 : O_NOFOLLOW));
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        const int error = errno;
        if (fd >= 0) close(fd);
        failure.kind = error == ENAMETOOLONG ? Walked::unreachable : Walked::unreadable;
        failure.why = std::strerror(error);
        failure.error = error;
        return false;
    }
    std::vector<std::pair<std::string, unsigned char>> names;
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.emplace_back(name, entry->d_type);
        errno = 0;
    }
    const int error = errno;
    if (error != 0) {
        closedir(dir);
        failure.kind = Walked::unreadable;
        failure.why = std::strerror(error);
        failure.error = error;
        return false;
    }
    // The kinds, asked of the open folder: no path is looked up again.
    entries.clear();
    entries.reserve(names.size());
    for (auto &[name, type] : names) {
        Entry entry{std::move(name), Entry::file};
        struct stat st;
        if (type == DT_UNKNOWN)
            type = fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? DT_REG
                   : S_ISDIR(st.st_mode)                                          ? DT_DIR
                   : S_ISLNK(st.st_mode)                                          ? DT_LNK
                                                                                  : DT_REG;
        if (type == DT_DIR)
            entry.kind = Entry::folder;
        else if (type == DT_LNK && fstatat(fd, entry.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
            entry.kind = Entry::linkToFolder;
        // Anything else (a file, a link to one or to nothing, a device, an
        // entry gone meanwhile) is the engine's to judge, as if named on the
        // command line.
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return true;
}

std::string Shown(const Native &name) {
    return name;
}

void AddShown(std::string &path, const std::string &name) {
    if (path.back() != '/') path += '/';
    path += name;
}

void AddNative(Native &native, const Native &name) {
    AddShown(native, name);
}

// Any path is reached through folder handles.
bool Reachable(const Native &) {
    return true;
}

}  // namespace walk

// The shell has expanded them.
std::vector<Operand> ExpandPatterns(const std::vector<std::string> &files) {
    std::vector<Operand> operands;
    operands.reserve(files.size());
    for (const std::string &file : files) operands.push_back({file, false});
    return operands;
}

}  // namespace kpaths
