#include "os/InFile.h"

#include <windows.h>

#include <algorithm>

#include "KOutcome.h"
#include "KWords.h"
#include "os/win/WinFiles.h"

namespace kfile {

std::string SystemWords(int64_t code, KLanguage language) {
    const DWORD error = static_cast<DWORD>(code);
    const LANGID id = language == KLanguage::japanese ? MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN)
                                                      : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, id, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide = n > 0 ? std::wstring(text, n) : L"";
    if (text) LocalFree(text);
    while (!wide.empty() &&
           (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.' || wide.back() == L'\u3002'))
        wide.pop_back();
    // None in that language: the code, not the words of another.
    return wide.empty() ? KSay(language, KWord::systemError, {std::to_string(error)}) : kwin::Utf8(wide);
}

InFile::~InFile() {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InFile::Open(const std::string &path, std::string &why, KLanguage language) {
    std::wstring wide;
    const std::wstring full = kwin::Wide(path, wide) && !kwin::NamesDevice(wide) ? kwin::LongPath(wide) : L"";
    if (full.empty()) {
        why = KSay(language, KWord::notFileName);
        return false;
    }
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = language == KLanguage::japanese ? KFailureTextJa(kfIsFolder) : KFailureText(kfIsFolder);
        return false;
    }
    const HANDLE file =
        CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = SystemWords(GetLastError(), language);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

int64_t InFile::Read(char *buffer, size_t size, std::string &why, KLanguage language) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, want, &got, nullptr)) return got;
    const DWORD error = GetLastError();
    // The writer of a pipe has closed it: the end.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    why = SystemWords(error, language);
    return -1;
}

}  // namespace kfile
