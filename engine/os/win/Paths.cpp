#include "KPaths.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "os/win/WinFiles.h"

namespace kpaths {

namespace {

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

struct Entry {
    std::wstring name;
    DWORD attributes = 0;
};

// The entries of the folder whose \\?\ path is full but . and .., sorted
// without regard to case. The search handle is closed before the walk goes
// deeper. False with what failed, the path aside.
bool ListFolder(const std::wstring &full, std::vector<Entry> &entries, Walked &failure) {
    const std::wstring pattern = full + L"\\*";
    if (pattern.size() > kLongestPath) {
        failure.kind = Walked::unreachable;
        return false;
    }
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        failure.kind = error == ERROR_FILENAME_EXCED_RANGE ? Walked::unreachable : Walked::unreadable;
        failure.why = kwin::SystemWords(error);
        failure.error = error;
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
        Walked failure;
        failure.kind = Walked::unreadable;
        if (ListFolder(full, level.entries, failure)) {
            levels.push_back(std::move(level));
        } else {
            failure.path = path;
            out.push_back(std::move(failure));
        }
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

}  // namespace kpaths
