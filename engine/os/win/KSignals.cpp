#include "os/KSignals.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "os/win/WinFiles.h"
#include "os/win/WinSeams.h"

namespace ksig {
namespace {

// What Windows itself reports for a console program ended by Ctrl+C.
constexpr UINT kControlCExit = 0xC000013A;

struct Slot {
    bool used = false;
    bool overwriting = false;  // the copy of an overwrite under way: a stop waits for it
    const wchar_t *folder = nullptr;
    char name[kNameMax + 1] = {};
    const char *folderPath = nullptr;  // while overwriting: the file being overwritten
    const char *fileName = nullptr;
};

std::mutex lock;
// Grows under the lock when every slot is taken; a ticket is an index, so a
// slot may move but never changes its number.
std::vector<Slot> slots(256);
size_t held = 0;
size_t overwrites = 0;
std::atomic<bool> stopping{false};
UINT endWith = kControlCExit;
std::condition_variable overwritesDone;
std::atomic<KeptCopyReport> keptCopyReport{nullptr};

bool Holds(Ticket ticket) {
    return ticket >= 0 && static_cast<size_t>(ticket) < slots.size() && slots[ticket].used;
}

void FreeLocked(Ticket &ticket) {
    if (Holds(ticket)) {
        if (slots[ticket].overwriting && --overwrites == 0 && stopping) overwritesDone.notify_all();
        slots[ticket] = Slot{};
        --held;
    }
    ticket = kNoTicket;
}

Ticket FreeSlotLocked() {
    for (size_t t = 0; t < slots.size(); ++t)
        if (!slots[t].used) return static_cast<Ticket>(t);
    const size_t first = slots.size();
    try {
        slots.resize(first * 2);
    } catch (const std::bad_alloc &) {
        return kNoTicket;
    }
    return static_cast<Ticket>(first);
}

// The ticket's file by its full path: a short fixed buffer, as a stop may
// come when memory is short.
void RemoveFileLocked(const Slot &slot) {
    const size_t folderLength = std::wcslen(slot.folder);
    std::wstring path;
    try {
        path.reserve(folderLength + 1 + kNameMax);
        path.assign(slot.folder);
        if (folderLength == 0 || path.back() != L'\\') path += L'\\';
        for (const char *c = slot.name; *c; ++c) path += static_cast<wchar_t>(*c);  // names are ASCII
    } catch (const std::bad_alloc &) {
        return;
    }
    DeleteFileW(path.c_str());
}

void BeginStopLocked(UINT status) {
    stopping = true;
    endWith = status;
    for (Ticket t = 0; static_cast<size_t>(t) < slots.size(); ++t) {
        if (!slots[t].used || slots[t].overwriting) continue;
        RemoveFileLocked(slots[t]);
        Ticket gone = t;
        FreeLocked(gone);
    }
    if (overwrites > 0) kreplace::seam::At(kreplace::seam::Stage::StopWaiting, nullptr);
}

// With the lock held, never to be given back: no rename may complete after
// this. Nothing of the program's own shutdown runs, as with a signal on
// POSIX: its threads may be anywhere.
[[noreturn]] void EndLocked(UINT status) {
    TerminateProcess(GetCurrentProcess(), status);
    for (;;) Sleep(INFINITE);  // TerminateProcess does not return to the calling process
}

void ReportKeptCopiesLocked() {
    const KeptCopyReport report = keptCopyReport.load();
    if (!report) return;
    for (const Slot &slot : slots) {
        if (!slot.overwriting) continue;
        try {
            std::string folder = slot.folderPath;
            if (!folder.empty() && folder.back() != '\\') folder += '\\';
            report((folder + slot.fileName).c_str(), (folder + slot.name).c_str());
        } catch (const std::bad_alloc &) {
        }
    }
}

// Runs on a thread of its own that the system starts for each event; a
// second event comes on another while this one waits.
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
    std::unique_lock<std::mutex> guard(lock);
    if (stopping) {
        ReportKeptCopiesLocked();
        EndLocked(kControlCExit);
    }
    BeginStopLocked(kControlCExit);
    overwritesDone.wait(guard, [] { return overwrites == 0; });
    EndLocked(endWith);
}

}  // namespace

// Windows has no pipe signal: a write to a closed pipe always fails, and the
// writer calls StopForClosedPipe.
void GuardSignals(PipeSignal) {
    static std::once_flag once;
    // Ctrl+C inherited as ignored stays ignored: the system then calls no
    // handler for it.
    std::call_once(once, [] { SetConsoleCtrlHandler(OnControl, TRUE); });
}

bool Stopping() {
    return stopping.load();
}

void StopForClosedPipe() {
    std::unique_lock<std::mutex> guard(lock);
    if (!stopping) BeginStopLocked(1);
    overwritesDone.wait(guard, [] { return overwrites == 0; });
    EndLocked(endWith);
}

void FinishStop() {
    std::unique_lock<std::mutex> guard(lock);
    if (!stopping) return;
    overwritesDone.wait(guard, [] { return overwrites == 0; });
    EndLocked(endWith);
}

void SetKeptCopyReport(KeptCopyReport report) {
    keptCopyReport.store(report);
}

namespace detail {

Ticket Track(Folder folder, const char *name, Step create, void *context) {
    if (std::strlen(name) > kNameMax) return kNoTicket;
    std::lock_guard<std::mutex> guard(lock);
    if (stopping) return kNoTicket;
    const Ticket t = FreeSlotLocked();
    if (t == kNoTicket || !create(context)) return kNoTicket;
    Slot &slot = slots[t];
    slot.used = true;
    slot.folder = reinterpret_cast<const wchar_t *>(folder);
    std::strcpy(slot.name, name);
    ++held;
    return t;
}

bool Settle(Ticket &ticket, Step step, void *context) {
    std::lock_guard<std::mutex> guard(lock);
    if (stopping && !(Holds(ticket) && slots[ticket].overwriting)) {
        ticket = kNoTicket;  // what it held, the stop removed
        return false;
    }
    if (!step(context)) return false;
    FreeLocked(ticket);
    return true;
}

}  // namespace detail

bool BeginOverwrite(Ticket ticket, const char *folderPath, const char *fileName) {
    std::lock_guard<std::mutex> guard(lock);
    if (stopping || !Holds(ticket)) return false;
    Slot &slot = slots[ticket];
    slot.overwriting = true;
    slot.folderPath = folderPath;
    slot.fileName = fileName;
    ++overwrites;
    return true;
}

void Remove(Ticket &ticket) {
    std::lock_guard<std::mutex> guard(lock);
    // An overwrite's copy may be the only whole picture left: never removed
    // here.
    if (Holds(ticket) && !slots[ticket].overwriting) RemoveFileLocked(slots[ticket]);
    FreeLocked(ticket);
}

void Keep(Ticket &ticket) {
    std::lock_guard<std::mutex> guard(lock);
    FreeLocked(ticket);
}

size_t TicketsHeld() {
    std::lock_guard<std::mutex> guard(lock);
    return held;
}

}  // namespace ksig

namespace kreplace::seam {

BOOL WINAPI ControlHandler(DWORD event) {
    return ksig::OnControl(event);
}

}  // namespace kreplace::seam
