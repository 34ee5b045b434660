#include "Terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "os/win/WinFiles.h"

// The program expands FILE patterns itself, once its options are read; the
// runtime must not do it first.
extern "C" {
int _dowildcard = 0;
}

namespace swapcli::terminal {

const char kSystemHelp[] =
    "Ctrl+C, Ctrl+Break and closing the console window, and a reader of standard\n"
    "output or error that goes away, stop the run: no new file starts, an\n"
    "overwrite in place that has begun is finished, other files in progress are\n"
    "left as they were with their temporary files removed, and the program ends\n"
    "with status 0xC000013A, as Ctrl+C ends programs (status 1 for a closed pipe).\n"
    "A second Ctrl+C ends it at once, keeping and naming the complete copy of a\n"
    "file whose overwrite had begun.\n"
    "\n"
    "A FILE whose last part holds * or ? is a pattern, which the program expands to\n"
    "the files (not folders, hidden or system files) it matches in that folder,\n"
    "sorted without regard to case. A pattern that matches nothing is reported as a\n"
    "file that failed (not_found), and the other files are still processed. A file\n"
    "whose full path passes 32767 UTF-16 units, which Windows cannot reach, is\n"
    "refused as path_too_long. A file that another program holds open without\n"
    "letting it be replaced is refused as in use by another program; a file marked\n"
    "read-only is refused as permission denied; device names (NUL, CON, COM1, ...)\n"
    "are refused as cannot be opened. A replaced file keeps its security settings,\n"
    "attributes, streams and creation time, but its owner becomes the user who runs\n"
    "the program, as Windows gives every replaced file.\n"
    "Output redirected to a file or pipe is UTF-8 with LF line ends.\n";

namespace {

HANDLE HandleOf(FILE *stream) {
    const int fd = _fileno(stream);
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool IsConsole(HANDLE handle) {
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::wstring WideLoosely(const std::string &text) {
    std::wstring wide;
    if (kwin::Wide(text, wide)) return wide;
    // Bytes that are not UTF-8 show as replacement characters.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

bool WriteConsoleText(HANDLE console, const std::string &text) {
    const std::wstring wide = WideLoosely(text);
    for (size_t done = 0; done < wide.size();) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        DWORD n = 0;
        if (!WriteConsoleW(console, wide.data() + done, want, &n, nullptr) || n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

// Case-insensitive * and ? over a whole name.
bool Matches(const wchar_t *pattern, const wchar_t *name) {
    const wchar_t *star = nullptr, *resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = ++pattern;
            resume = name;
        } else if (*pattern == L'?' || (*pattern && std::towupper(*pattern) == std::towupper(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == L'\0';
}

bool LessIgnoringCase(const std::wstring &a, const std::wstring &b) {
    const int order = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                           static_cast<int>(b.size()), TRUE);
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
}

}  // namespace

void Prepare() {
    // Output that goes to a file or a pipe is the same bytes as on POSIX.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // One stream for each file loaded, as many as the runtime allows.
    _setmaxstdio(2048);
    // The progress line's escapes, where the console takes them.
    const HANDLE err = HandleOf(stderr);
    DWORD mode;
    if (IsConsole(err) && GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool IsTerminal(FILE *stream) {
    DWORD mode;
    const HANDLE handle = HandleOf(stream);
    return IsConsole(handle) && GetConsoleMode(handle, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

size_t Columns(FILE *stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool Write(FILE *stream, const std::string &text) {
    const HANDLE handle = HandleOf(stream);
    if (IsConsole(handle)) return std::fflush(stream) == 0 && WriteConsoleText(handle, text);
    if (std::fputs(text.c_str(), stream) != EOF && std::fflush(stream) == 0) return true;
    // The runtime reports a pipe whose reader has gone as EINVAL.
    const DWORD error = GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) errno = EPIPE;
    return false;
}

void WriteErrorNow(const std::string &text) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(err)) {
        WriteConsoleText(err, text);
        return;
    }
    DWORD n;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

// Each file in flight holds up to two of the runtime's descriptors at once
// (the file read, the new content written); the program itself a few more.
unsigned JobsWithinLimits(unsigned jobs) {
    constexpr int kPerFile = 2, kReserved = 32;
    const int limit = _getmaxstdio();
    const int room = limit > kReserved + kPerFile ? (limit - kReserved) / kPerFile : 1;
    return std::min(jobs, static_cast<unsigned>(room));
}

std::vector<Operand> ExpandPatterns(const std::vector<std::string> &files) {
    std::vector<Operand> operands;
    for (const std::string &file : files) {
        std::wstring wide;
        const size_t cut = file.find_last_of("\\/:");
        const size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
        if (file.find_first_of("*?", nameAt) == std::string::npos || !kwin::Wide(file, wide)) {
            operands.push_back({file, false});
            continue;
        }
        const std::wstring pattern = wide.substr(wide.find_last_of(L"\\/:") + 1);
        std::wstring full = kwin::LongPath(wide);
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE find = full.empty()
                                ? INVALID_HANDLE_VALUE
                                : FindFirstFileExW(full.c_str(), FindExInfoBasic, &found,
                                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (find != INVALID_HANDLE_VALUE) {
            constexpr DWORD kSkipped =
                FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
            do {
                // The system also matches the short 8.3 names: each long
                // name is checked again.
                if (!(found.dwFileAttributes & kSkipped) && Matches(pattern.c_str(), found.cFileName))
                    names.emplace_back(found.cFileName);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        if (names.empty()) {
            operands.push_back({file, true});
            continue;
        }
        std::sort(names.begin(), names.end(), LessIgnoringCase);
        const std::string folder = file.substr(0, nameAt);  // as typed
        for (const std::wstring &name : names) operands.push_back({folder + kwin::Utf8(name), false});
    }
    return operands;
}

const char kPathSeparators[] = "\\/:";

namespace {

// The longest path the system reaches a file by: a \\?\ path of up to
// 32767 UTF-16 units (a UNICODE_STRING's length).
constexpr size_t kLongestPath = 32767;

}  // namespace

bool PathTooLong(const std::string &path) {
    std::wstring wide;
    if (!kwin::Wide(path, wide) || kwin::NamesDevice(wide)) return false;
    SetLastError(ERROR_SUCCESS);
    const std::wstring full = kwin::LongPath(wide);
    return full.empty() ? GetLastError() == ERROR_FILENAME_EXCED_RANGE || wide.size() > kLongestPath
                        : full.size() > kLongestPath;
}

bool IsFolder(const std::string &path) {
    std::wstring wide;
    if (!kwin::Wide(path, wide) || kwin::NamesDevice(wide)) return false;
    const std::wstring full = kwin::LongPath(wide);
    const DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t FileSize(const std::string &path) {
    std::wstring wide;
    if (!kwin::Wide(path, wide) || kwin::NamesDevice(wide)) return -1;
    const std::wstring full = kwin::LongPath(wide);
    const kwin::Handle file(full.empty()
                                ? INVALID_HANDLE_VALUE
                                : CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    LARGE_INTEGER size;
    return file && GetFileSizeEx(file.get(), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

namespace {

std::string SystemWords(DWORD error) {
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string words = n > 0 ? kwin::Utf8(std::wstring(text, n)) : "error " + std::to_string(error);
    if (text) LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    return words;
}

struct Entry {
    std::wstring name;
    DWORD attributes = 0;
};

// The entries of the folder whose \\?\ path is full but . and .., sorted
// without regard to case. The search handle is closed before the walk goes
// deeper. False with failure and why.
bool ListFolder(const std::wstring &full, std::vector<Entry> &entries, Walked::Kind &failure,
                std::string &why) {
    const std::wstring pattern = full + L"\\*";
    if (pattern.size() > kLongestPath) {
        failure = Walked::unreachable;
        return false;
    }
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failure = error == ERROR_FILENAME_EXCED_RANGE ? Walked::unreachable : Walked::unreadable;
        why = SystemWords(error);
        return false;
    }
    entries.clear();
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back({name, found.dwFileAttributes});
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return LessIgnoringCase(a.name, b.name); });
    return true;
}

}  // namespace

std::vector<Walked> WalkFolder(const std::string &folder, bool (*keep)(const std::string &name)) {
    std::vector<Walked> out;
    std::wstring wide;
    if (folder.empty() || !kwin::Wide(folder, wide)) {
        out.push_back({folder, Walked::unreadable, "not a folder name"});
        return out;
    }
    std::wstring full = kwin::LongPath(wide);
    if (full.empty()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILENAME_EXCED_RANGE)
            out.push_back({folder, Walked::unreachable, {}});
        else
            out.push_back({folder, Walked::unreadable, "not a folder name"});
        return out;
    }
    while (full.size() > 7 && full.back() == L'\\') full.pop_back();  // "\\?\C:\" keeps its own
    // The folders being walked, the deepest last, each with its entries and
    // the lengths of its path as given and as the system takes it. No
    // recursion, so no depth exhausts the stack.
    struct Level {
        std::vector<Entry> entries;
        size_t next = 0;
        size_t pathLength = 0, fullLength = 0;
    };
    std::vector<Level> levels;
    std::string path = folder;
    const auto enter = [&] {
        Level level;
        level.pathLength = path.size();
        level.fullLength = full.size();
        Walked::Kind failure = Walked::unreadable;
        std::string why;
        if (ListFolder(full, level.entries, failure, why))
            levels.push_back(std::move(level));
        else
            out.push_back({path, failure, why});
    };
    enter();
    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next == level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const Entry &entry = level.entries[level.next++];
        const std::string utf8 = kwin::Utf8(entry.name);
        path.resize(level.pathLength);
        if (path.back() != '\\' && path.back() != '/') path += '\\';
        path += utf8;
        full.resize(level.fullLength);
        if (full.back() != L'\\') full += L'\\';
        full += entry.name;
        if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            out.push_back({path, Walked::skippedLink, {}});
        } else if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            enter();  // level is not to be used past here
        } else if (keep(utf8)) {
            // A file the system cannot reach by its path is still reported.
            out.push_back({path, full.size() > kLongestPath ? Walked::unreachable : Walked::file, {}});
        }
    }
    return out;
}

InFile::~InFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InFile::Open(const std::string &path, std::string &why) {
    std::wstring wide;
    const std::wstring full = kwin::Wide(path, wide) && !kwin::NamesDevice(wide) ? kwin::LongPath(wide) : L"";
    if (full.empty()) {
        why = "not a file name";
        return false;
    }
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = KFailureText(kfIsFolder);
        return false;
    }
    const HANDLE file =
        CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemWords(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

int64_t InFile::Read(char *buffer, size_t size, std::string &why) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) return got;
    const DWORD error = GetLastError();
    // The writer of a pipe has closed it: the end.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    why = SystemWords(error);
    return -1;
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kwin::Utf8(argv[i]));
    return args;
}

}  // namespace swapcli::terminal
