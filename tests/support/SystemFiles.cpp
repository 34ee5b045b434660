/*
 * Reads a file's identity and times and opens output files, with one implementation for Windows
 * and one for POSIX, chosen at compile time. Both report failure by value, as an all-zero stamp or
 * a descriptor of -1. On either system a stamp describes a link itself and not its target.
 */
#include "SystemFiles.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testfiles {

#ifdef _WIN32

FileStamp StampOf(const std::string &path) {
    FileStamp stamp;
    // Opening asks for attributes only and shares everything, so a file that others hold open can
    // still be stamped. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened.
    const HANDLE file =
        CreateFileW(std::filesystem::u8path(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return stamp;
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (GetFileInformationByHandle(file, &info) &&
        GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
        stamp.id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        stamp.written = basic.LastWriteTime.QuadPart;
        stamp.changed = basic.ChangeTime.QuadPart;
    }
    CloseHandle(file);
    return stamp;
}

int CreateOutput(const std::string &path) {
    return _wopen(std::filesystem::u8path(path).c_str(),
                  _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

void CloseOutput(int fd) {
    _close(fd);
}

#else

FileStamp StampOf(const std::string &path) {
    FileStamp stamp;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return stamp;
    stamp.id = st.st_ino;
    // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
    stamp.written = st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec;
    stamp.changed = st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec;
    return stamp;
}

int CreateOutput(const std::string &path) {
    return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void CloseOutput(int fd) {
    close(fd);
}

#endif

}  // namespace testfiles
