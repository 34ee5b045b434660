// How a stop reaches the ticket table on Windows: the console's control
// events, each on a thread the system starts for it.
#include "os/KSignals.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "os/Seams.h"
#include "os/StopParts.h"

namespace ksig {
namespace {

// What Windows itself reports for a console program ended by Ctrl+C.
constexpr UINT kControlCExit = 0xC000013A;

// A second event comes on another thread while this one waits, so the wait
// for the overwrites is made here.
BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    table::Signalled(static_cast<int>(kControlCExit), true);
    return TRUE;  // not reached: the stop ends the program
}

}  // namespace

namespace sys {

const int kClosedPipeStatus = 1;

// The ticket's file by its full path: a short fixed buffer, as a stop may
// come when memory is short.
void RemoveFile(Folder folder, const char *name) {
    const wchar_t *folderPath = reinterpret_cast<const wchar_t *>(folder);
    const size_t folderLength = std::wcslen(folderPath);
    std::wstring path;
    try {
        path.reserve(folderLength + 1 + kNameMax);
        path.assign(folderPath);
        if (folderLength == 0 || path.back() != L'\\') path += L'\\';
        for (const char *c = name; *c; ++c) path += static_cast<wchar_t>(*c);  // names are ASCII
    } catch (const std::bad_alloc &) {
        return;
    }
    DeleteFileW(path.c_str());
}

void OverwritesEnded() {}

// Nothing of the program's own shutdown runs, as with a signal on POSIX:
// its threads may be anywhere.
void End(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);  // TerminateProcess does not return to the calling process
}

std::string PathIn(const char *folderPath, const char *name) {
    std::string folder = folderPath;
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder + name;
}

}  // namespace sys

// Windows has no pipe signal: a write to a closed pipe always fails, and the
// writer calls StopForClosedPipe.
void GuardSignals(PipeSignal) {
    static std::once_flag once;
    // Ctrl+C inherited as ignored stays ignored: the system then calls no
    // handler for it.
    std::call_once(once, [] {
        SetConsoleCtrlHandler(OnControl, TRUE);
        if (kseam::Hooks *hooks = kseam::Installed()) hooks->ControlHandlerSet(OnControl);
    });
}

}  // namespace ksig
