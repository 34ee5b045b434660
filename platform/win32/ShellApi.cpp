// The shell calls the forms make, on Windows: the form-facing names with
// UTF-8 strings, carried out by the shell's wide calls. A drop handle is the
// shell's own HDROP, passed through unchanged.
#include "shell/ShellApi.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "win32/ShellCalls.h"

namespace {

std::wstring Wide(const char *text) {
    std::wstring wide;
    if (!text) return wide;
    // Without <windows.h> here: UTF-8 decoded by hand, unpaired or bad bytes
    // as U+FFFD.
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        unsigned c = *p++;
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (c >= 0x80 && more == 0) c = 0xFFFD;
        if (more) c &= (0x3F >> more);
        for (; more > 0; --more) {
            if ((*p & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (c >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(c);
        }
    }
    return wide;
}

std::string Narrow(const std::wstring &wide) {
    std::string text;
    for (size_t i = 0; i < wide.size(); ++i) {
        unsigned c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

constexpr intptr_t kErrorFileNotFound = 2;

}  // namespace

void DragAcceptFiles(HWND window, BOOL accept) {
    vclshell::AcceptFiles(window, accept != FALSE);
}

UINT DragQueryFileA(HDROP drop, UINT index, char *buffer, UINT size) {
    if (!drop) return 0;
    if (index == 0xFFFFFFFFu) return vclshell::DroppedCount(drop);
    // Counted in UTF-8 bytes, as the form reads them.
    const std::string path = Narrow(vclshell::DroppedPath(drop, index));
    if (!buffer) return static_cast<UINT>(path.size());
    if (size == 0) return 0;
    size_t n = std::min<size_t>(path.size(), size - 1);
    while (n > 0 && n < path.size() && (static_cast<unsigned char>(path[n]) & 0xC0) == 0x80)
        --n;  // whole characters
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    return static_cast<UINT>(n);
}

void DragFinish(HDROP drop) {
    vclshell::FinishDrop(drop);
}

intptr_t ShellExecuteA(HWND window, const char *verb, const char *file, const char *parameters,
                       const char *directory, int show) {
    if (!file || !*file) return kErrorFileNotFound;
    std::wstring path = Wide(file);
    // The file's own folder is the opener's working folder unless one is
    // given: the program's own could be anywhere, and a relative name is
    // the list's own, made absolute when it was added.
    std::wstring folder = Wide(directory);
    if (folder.empty()) {
        const size_t slash = path.find_last_of(L"\\/");
        if (slash != std::wstring::npos) folder = path.substr(0, slash == 2 && path[1] == L':' ? 3 : slash);
    }
    return vclshell::Execute(window, Wide(verb ? verb : "open"), path, Wide(parameters), folder, show);
}
