// Internal to the Windows file access: paths and error codes. Inside the
// engine, Windows paths are UTF-16 in their long \\?\ form; the engine's
// interface takes UTF-8.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "KRgb.h"

namespace kwin {

// UTF-8 to UTF-16 and back; false (or empty) for bytes that are not UTF-8.
bool Wide(std::string_view utf8, std::wstring &wide);
std::string Utf8(std::wstring_view wide);

// The \\?\ form of path's full normalised path, so that no length limit and
// no reinterpretation of trailing dots or spaces applies; empty when it has
// none (a device, or a path Windows cannot complete).
std::wstring LongPath(const std::wstring &path);
// The path as a user writes it: \\?\C:\x as C:\x, \\?\UNC\s\x as \\s\x.
std::wstring Shown(const std::wstring &longPath);
// Whether the last element of path names a device (NUL, CON, COM1,
// aux.bmp, ...), or path is a device namespace path (\\.\...).
bool NamesDevice(const std::wstring &path);
// Splits a long path at its last backslash into folder and name; false when
// it has no name in a folder.
bool SplitLong(const std::wstring &path, std::wstring &folder, std::wstring &name);

// The system's own words for a Win32 error code, without a final stop.
std::string SystemWords(DWORD error);

// The engine's reason for a Win32 error code, and the errno that stands for
// it where the engine keeps errno values.
KFailure FailureOf(DWORD error);
int ErrnoOf(DWORD error);
DWORD ErrorOfErrno(int error);

// What makes a file that file: where it is and what it holds now.
struct FileId {
    DWORD volume = 0;
    ULONGLONG index = 0;
    ULONGLONG size = 0;
    FILETIME written = {};
    FILETIME accessed = {};
    FILETIME created = {};
    DWORD attributes = 0;
    DWORD links = 0;
};
bool IdOf(HANDLE file, FileId &id);
// The same file, with the same size and last write time.
bool SameContent(const FileId &a, const FileId &b);

// A handle that closes itself.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Close(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle &operator=(HANDLE h) {
        Close();
        h_ = h;
        return *this;
    }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE Release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void Close() {
        if (*this) CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace kwin
