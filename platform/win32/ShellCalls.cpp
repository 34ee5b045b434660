/*
 * Carries drop and launch requests to the shell's wide calls, with windows and drop handles taken
 * as plain pointers and cast back here. A drop is counted, read path by path and then finished,
 * after which its handle must not be used. A launch is offered to the installed hooks first.
 */
#include "win32/ShellCalls.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "vcl/Seams.h"

namespace vclshell {

void AcceptFiles(void *window, bool accept) {
    DragAcceptFiles(static_cast<HWND>(window), accept);
}

unsigned DroppedCount(void *drop) {
    return drop ? DragQueryFileW(static_cast<HDROP>(drop), 0xFFFFFFFF, nullptr, 0) : 0;
}

std::wstring DroppedPath(void *drop, unsigned index) {
    if (!drop) return {};
    // Without a buffer the call gives the length less its terminator: 8 for C:\a.txt, so 9 are
    // allocated and the resize drops the extra one.
    const UINT length = DragQueryFileW(static_cast<HDROP>(drop), index, nullptr, 0);
    if (length == 0) return {};
    std::wstring path(length + 1, L'\0');
    const UINT got = DragQueryFileW(static_cast<HDROP>(drop), index, path.data(), length + 1);
    path.resize(got);
    return path;
}

void FinishDrop(void *drop) {
    if (drop) DragFinish(static_cast<HDROP>(drop));
}

intptr_t Execute(void *window, const std::wstring &verb, const std::wstring &file,
                 const std::wstring &parameters, const std::wstring &directory, int show) {
    if (vclseam::Hooks *hooks = vclseam::Installed()) {
        intptr_t result = 0;
        if (hooks->Execute(window, verb, file, directory, show, result)) return result;
    }
    // The returned HINSTANCE is really a number, above 32 on success.
    return reinterpret_cast<intptr_t>(ShellExecuteW(static_cast<HWND>(window), verb.c_str(), file.c_str(),
                                                    parameters.empty() ? nullptr : parameters.c_str(),
                                                    directory.empty() ? nullptr : directory.c_str(), show));
}

}  // namespace vclshell
