// Starts a program, waits for its top-level window with the given caption,
// keeps its picture and tells its size, then closes it:
//   window_probe <program> <caption> <picture.bmp>
// Prints "dpi N" (the screen's), then "window W H" and "windowdpi N" once
// the window is there. Exit status 0 when the picture was kept.
#include <windows.h>

#include <cstdio>
#include <string>

#include "WindowShot.h"

namespace {

struct Search {
    DWORD process;
    const wchar_t *caption;
    HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM param) {
    auto *search = reinterpret_cast<Search *>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t text[256] = L"";
    GetWindowTextW(window, text, 256);
    if (process == search->process && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr &&
        wcscmp(text, search->caption) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::string Utf8(const wchar_t *wide) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: window_probe <program> <caption> <picture.bmp>\n");
        return 2;
    }
    // Sizes and pictures in the screen's own pixels, whatever the window's
    // own awareness.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    HDC screen = GetDC(nullptr);
    printf("dpi %d\n", GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    fflush(stdout);

    std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child)) {
        fprintf(stderr, "cannot start %s: error %lu\n", Utf8(argv[1]).c_str(), GetLastError());
        return 1;
    }
    WaitForInputIdle(child.hProcess, 30000);

    // The window appears once the program has made its form; a program that
    // ends first has failed to start.
    Search search{child.dwProcessId, argv[2], nullptr};
    for (int tries = 0; tries < 600 && !search.found; ++tries) {
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
        if (search.found) break;
        if (WaitForSingleObject(child.hProcess, 100) == WAIT_OBJECT_0) {
            DWORD status = 0;
            GetExitCodeProcess(child.hProcess, &status);
            fprintf(stderr, "the program ended (status %lu) without showing a window \"%s\"\n", status,
                    Utf8(argv[2]).c_str());
            return 1;
        }
    }
    int result = 1;
    if (!search.found) {
        fprintf(stderr, "no window \"%s\" appeared within a minute\n", Utf8(argv[2]).c_str());
    } else {
        RECT rect{};
        GetWindowRect(search.found, &rect);
        printf("window %ld %ld\n", rect.right - rect.left, rect.bottom - rect.top);
        printf("windowdpi %u\n", GetDpiForWindow(search.found));
        // Whatever the window still has to paint is painted before the picture.
        SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, nullptr);
        if (SaveWindowShot(search.found, Utf8(argv[3])))
            result = 0;
        else
            fprintf(stderr, "the window's picture could not be kept\n");
        PostMessageW(search.found, WM_CLOSE, 0, 0);
    }
    if (WaitForSingleObject(child.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    fflush(stdout);
    return result;
}
