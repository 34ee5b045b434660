#include "Terminal.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

const char kPathSeparators[] = "/";

bool IsFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

namespace {

void Walk(const std::string &folder, bool (*keep)(const std::string &), std::vector<Walked> &out) {
    DIR *dir = opendir(folder.c_str());
    if (!dir) {
        out.push_back({folder, Walked::unreadable, std::strerror(errno)});
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    closedir(dir);
    if (error != 0) {
        out.push_back({folder, Walked::unreadable, std::strerror(error)});
        return;
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = folder.back() == '/' ? folder : folder + '/';
    for (const std::string &name : names) {
        const std::string path = prefix + name;
        struct stat st, target;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            Walk(path, keep, out);
        } else if (S_ISLNK(st.st_mode) && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
            out.push_back({path, Walked::skippedLink, {}});
        } else if (keep(name)) {
            // Anything else the engine judges, as if it were named on the
            // command line.
            out.push_back({path, Walked::file, {}});
        }
    }
}

}  // namespace

std::vector<Walked> WalkFolder(const std::string &folder, bool (*keep)(const std::string &name)) {
    std::vector<Walked> out;
    Walk(folder.empty() ? std::string(".") : folder, keep, out);
    return out;
}

bool ReadWholeFile(const std::string &path, std::string &content, std::string &why) {
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    content.clear();
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) why = std::strerror(error);
    return !failed;
}

// The shell has expanded them.
std::vector<Operand> ExpandPatterns(const std::vector<std::string> &files) {
    std::vector<Operand> operands;
    operands.reserve(files.size());
    for (const std::string &file : files) operands.push_back({file, false});
    return operands;
}

}  // namespace swapcli::terminal
