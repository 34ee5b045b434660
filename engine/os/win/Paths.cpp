/*
 * Turns wildcard operands into file names, answers whether a path is too long, names a folder or
 * has a size, and supplies the Windows steps of a folder walk. Paths arrive as narrow strings and
 * are widened and put in their long form before the system sees them. In a walk, Start makes the
 * native root, List reads one folder, and AddNative and AddShown extend the two forms of a path
 * separately. Expansion and walk sort names by the same comparison, so both give files in the same
 * order.
 */
#include "KPaths.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "os/WalkParts.h"
#include "os/win/WinFiles.h"

namespace kpaths {

namespace {

// Case-insensitive * and ? over a whole name.
bool Matches(const wchar_t *pattern, const wchar_t *name) {
    // star is the pattern just after the latest *, resume where the name is retried from. On a
    // mismatch the * takes one more character: "*ab" on "aab" fails at the second a, restarts at
    // index 1 and matches. Earlier stars need no retry.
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
    // Names equal but for case still need a fixed order, so code units decide: "A.png" comes
    // before "a.png".
    return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
}

}  // namespace

// Operands keep their order and the matches of each pattern are sorted among themselves; a file
// matched by two patterns appears twice. The flag is true only for a pattern that found nothing.
std::vector<Operand> ExpandPatterns(const std::vector<std::string> &files) {
    std::vector<Operand> operands;
    for (const std::string &file : files) {
        std::wstring wide;
        // A colon also ends the folder part: "C:*.png" splits into "C:" and "*.png".
        const size_t cut = file.find_last_of("\\/:");
        const size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
        if (file.find_first_of("*?", nameAt) == std::string::npos || !kwin::Wide(file, wide)) {
            operands.push_back({file, false});
            continue;
        }
        // With no separator find_last_of gives npos, and npos + 1 wraps to 0: the whole string is
        // the pattern.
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
        // The order the system lists names in depends on the file system.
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
    // Cleared so that a range error left by an earlier call is not taken for this path's.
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
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t FileSize(const std::string &path) {
    std::wstring wide;
    if (!kwin::Wide(path, wide) || kwin::NamesDevice(wide)) return -1;
    const std::wstring full = kwin::LongPath(wide);
    // Asking only for attributes and sharing everything lets a file be measured while another
    // program has it open. A link is followed to its target.
    const kwin::Handle file(full.empty()
                                ? INVALID_HANDLE_VALUE
                                : CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    LARGE_INTEGER size;
    // An empty file gives 0; -1 means the size could not be had.
    return file && GetFileSizeEx(file.get(), &size) ? static_cast<int64_t>(size.QuadPart) : -1;
}

namespace walk {

// On failure exactly one entry is added to out, naming the folder as given. On success native has
// no trailing backslash except a drive root's: "\\?\C:\a\" goes from 9 units to 8.
bool Start(const std::string &folder, Native &native, std::vector<Walked> &out) {
    std::wstring wide;
    if (folder.empty() || !kwin::Wide(folder, wide)) {
        out.push_back({folder, Walked::unreadable, "not a folder name"});
        return false;
    }
    native = kwin::LongPath(wide);
    if (native.empty()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILENAME_EXCED_RANGE)
            out.push_back({folder, Walked::unreachable, {}});
        else
            out.push_back({folder, Walked::unreadable, "not a folder name"});
        return false;
    }
    while (native.size() > 7 && native.back() == L'\\') native.pop_back();  // "\\?\C:\" keeps its own
    return true;
}

// The folder by its \\?\ path; its search handle is closed before the walk
// goes deeper.
bool List(const Native &full, bool, std::vector<Entry> &entries, Walked &failure) {
    // The search adds two units, so a folder path may have at most 32765 to be listed.
    const std::wstring pattern = full + L"\\*";
    if (pattern.size() > kLongestPath) {
        failure.kind = Walked::unreachable;
        return false;
    }
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        // Taken at once, since a later system call may overwrite it.
        const DWORD error = GetLastError();
        failure.kind = error == ERROR_FILENAME_EXCED_RANGE ? Walked::unreachable : Walked::unreadable;
        failure.why = kwin::SystemWords(error);
        failure.error = error;
        return false;
    }
    // Cleared only once the search is open: after a failure the caller's entries are as they were.
    entries.clear();
    do {
        const std::wstring name = found.cFileName;
        // In a do-while, continue still runs the condition, so the search moves on.
        if (name == L"." || name == L"..") continue;
        const DWORD attributes = found.dwFileAttributes;
        // A junction or a link to a folder is a directory that is a reparse point.
        const Entry::Kind kind = !(attributes & FILE_ATTRIBUTE_DIRECTORY)       ? Entry::file
                                 : (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Entry::linkToFolder
                                                                               : Entry::folder;
        entries.push_back({name, kind});
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return LessIgnoringCase(a.name, b.name); });
    return true;
}

std::string Shown(const Native &name) {
    return kwin::Utf8(name);
}

// path must not be empty, as back() needs a character. A typed slash is kept: "img/" gives
// "img/a.png", "img" gives "img\a.png".
void AddShown(std::string &path, const std::string &name) {
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    path += name;
}

void AddNative(Native &native, const Native &name) {
    if (native.back() != L'\\') native += L'\\';
    native += name;
}

bool Reachable(const Native &file) {
    // A file needs no room for a search pattern, so the full 32767 units are allowed.
    return file.size() <= kLongestPath;
}

}  // namespace walk

}  // namespace kpaths
