/*
 * Turns UTF-8 paths into the long form used for Win32 calls and back, and sorts Win32 errors into
 * the engine's failures and errno values. A path goes through Wide, then LongPath, whose result
 * SplitLong can cut and Shown can turn back for display; an empty LongPath result means refusal.
 * ErrnoOf falls back on FailureOf, so a code added there may change both answers. The functions
 * keep no state between calls.
 */
#include "os/win/WinFiles.h"

#include <cerrno>
#include <cwctype>
#include <vector>

namespace kwin {

bool Wide(std::string_view utf8, std::wstring &wide) {
    wide.clear();
    if (utf8.empty()) return true;
    // The API counts in int, so a longer input would be cut by the cast below.
    if (utf8.size() > INT_MAX) return false;
    // This first call only measures. The flag makes malformed UTF-8 fail here instead of turning
    // into replacement characters that would name another file.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                               wide.data(), n) == n;
}

std::string Utf8(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    // With flags of 0, an unpaired surrogate, which a Windows file name may hold, comes out as
    // U+FFFD instead of failing.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    if (n <= 0) return {};
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr,
                        nullptr);
    return utf8;
}

namespace {

bool StartsWith(const std::wstring &s, std::wstring_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::wstring LongPath(const std::wstring &path) {
    // c_str() below would end at an embedded null, so "a\0b" would silently name "a".
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return {};
    // Only the drive and UNC forms name files; the other roots of the
    // \\?\ namespace reach devices and volumes.
    if (StartsWith(path, L"\\\\?\\")) {
        // The shortest drive form, \\?\C:\, has 7 characters. A path already in long form is
        // returned as it stands, without being normalised again.
        const bool drive = path.size() >= 7 && std::iswalpha(path[4]) && path[5] == L':' && path[6] == L'\\';
        return drive || StartsWith(path, L"\\\\?\\UNC\\") ? path : std::wstring();
    }
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::vector<wchar_t> full(size);
    const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The measuring call counts the terminating null and this one does not, so success means n <
    // size. A larger n means the path outgrew the buffer between the calls, as when the current
    // directory changes.
    if (n == 0 || n >= size) return {};
    const std::wstring absolute(full.data(), n);
    // Comes before the UNC test, which these prefixes would pass too. A bare "NUL" can complete to
    // \\.\NUL and is refused here.
    if (StartsWith(absolute, L"\\\\.\\") || StartsWith(absolute, L"\\\\?\\")) return {};
    // \\s\x loses its two backslashes and becomes \\?\UNC\s\x.
    if (StartsWith(absolute, L"\\\\")) return L"\\\\?\\UNC\\" + absolute.substr(2);
    if (absolute.size() < 3 || absolute[1] != L':' || absolute[2] != L'\\') return {};
    return L"\\\\?\\" + absolute;
}

std::wstring Shown(const std::wstring &longPath) {
    // The longer prefix goes first: the next test would match it too and leave UNC\s\x.
    if (StartsWith(longPath, L"\\\\?\\UNC\\")) return L"\\\\" + longPath.substr(8);
    if (StartsWith(longPath, L"\\\\?\\")) return longPath.substr(4);
    return longPath;
}

bool NamesDevice(const std::wstring &path) {
    if (StartsWith(path, L"\\\\.\\") || StartsWith(path, L"//./") || StartsWith(path, L"\\\\?\\GLOBALROOT"))
        return true;
    // A colon also ends the prefix, so "C:nul" is tested as "nul".
    const size_t slash = path.find_last_of(L"\\/:");
    std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    // "nul.txt", "con " and "COM1.tar.gz" are the devices all the same.
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') name.pop_back();
    for (wchar_t &c : name) c = static_cast<wchar_t>(std::towupper(c));
    static const wchar_t *const kPlain[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t *device : kPlain)
        if (name == device) return true;
    // Exactly four characters: COM1 is a device, COM10 an ordinary name.
    if (name.size() == 4 && (StartsWith(name, L"COM") || StartsWith(name, L"LPT"))) {
        const wchar_t digit = name[3];
        // Superscript one, two and three count as digits here too.
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
               digit == L'\u00B3';
    }
    return false;
}

bool SplitLong(const std::wstring &path, std::wstring &folder, std::wstring &name) {
    const size_t slash = path.rfind(L'\\');
    // A path ending in a backslash, such as \\?\C:\, has no name to split off.
    if (slash == std::wstring::npos || slash + 1 == path.size()) return false;
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
    // "\\?\C:" alone is a drive, not a folder: its root keeps the backslash.
    if (folder.size() == 6 && folder[5] == L':') folder += L'\\';
    return name != L"." && name != L"..";
}

KFailure FailureOf(DWORD error) {
    switch (error) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_FILE_TOO_LARGE:
        case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack
            return kfNoSpace;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return kfPermission;
        case ERROR_WRITE_PROTECT:
            return kfReadOnlyFs;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return kfNameTooLong;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return kfNoMemory;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return kfInUse;
        default:
            return kfCannotWrite;
    }
}

// Codes that need an errno of their own are picked out first; FailureOf would put a broken pipe
// among the general write failures, which end as EIO.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_NO_DATA:
        case ERROR_BROKEN_PIPE:
            return EPIPE;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return ENAMETOOLONG;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
            return ETXTBSY;
        default:
            break;
    }
    const KFailure failure = FailureOf(error);
    if (failure == kfNoSpace) return ENOSPC;
    if (failure == kfPermission) return EACCES;
    if (failure == kfNoMemory) return ENOMEM;
    return EIO;
}

// Not an exact inverse of ErrnoOf: a lock violation comes back as a sharing violation. FailureOf
// still gives the same reason for the code that comes back.
DWORD ErrorOfErrno(int error) {
    switch (error) {
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        default:
            return ERROR_WRITE_FAULT;
    }
}

bool IdOf(HANDLE file, FileId &id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return false;
    id.volume = info.dwVolumeSerialNumber;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
    // give 4294967301.
    id.index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.written = info.ftLastWriteTime;
    id.accessed = info.ftLastAccessTime;
    id.created = info.ftCreationTime;
    id.attributes = info.dwFileAttributes;
    id.links = info.nNumberOfLinks;
    return true;
}

// Access and creation times, link count and other attributes are left out, so reading a file or
// marking it read-only does not make it differ.
bool SameContent(const FileId &a, const FileId &b) {
    return a.volume == b.volume && a.index == b.index && a.size == b.size &&
           CompareFileTime(&a.written, &b.written) == 0 &&
           (a.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
               (b.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

std::string SystemWords(DWORD error) {
    wchar_t *text = nullptr;
    // The system allocates the text, hence the LocalFree below. Inserts such as %1 stay as written
    // because no arguments are passed for them.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // A code without a message still gives words, such as "error 1295".
    std::string words = n > 0 ? kwin::Utf8(std::wstring(text, n)) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    return words;
}

}  // namespace kwin
