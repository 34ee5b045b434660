// The stop's ticket table, the same on every system; how signals reach it,
// how a file is removed and how the program ends are each system's, in
// os/posix and os/win.
#include "os/KSignals.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "os/Seams.h"
#include "os/StopParts.h"

namespace ksig {
namespace {

struct Slot {
    bool used = false;
    bool overwriting = false;  // the copy of an overwrite under way: a stop waits for it
    Folder folder = 0;
    char name[kNameMax + 1] = {};
    const char *folderPath = nullptr;  // while overwriting: the file being overwritten
    const char *fileName = nullptr;
};

std::mutex lock;
// Grows under the lock when every slot is taken; a ticket is an index, so a
// slot may move but never changes its number.
std::vector<Slot> slots(256);
size_t overwrites = 0;
std::atomic<bool> stopping{false};
int endBy = 0;  // what the stop ends the program by
std::condition_variable overwritesDone;
std::atomic<KeptCopyReport> keptCopyReport{nullptr};

bool Holds(Ticket ticket) {
    return ticket >= 0 && static_cast<size_t>(ticket) < slots.size() && slots[ticket].used;
}

void FreeLocked(Ticket &ticket) {
    if (Holds(ticket)) {
        if (slots[ticket].overwriting && --overwrites == 0 && stopping) {
            overwritesDone.notify_all();
            sys::OverwritesEnded();
        }
        slots[ticket] = Slot{};
        if (kseam::Hooks *hooks = kseam::Installed()) hooks->TicketGivenBack();
    }
    ticket = kNoTicket;
}

// A free slot's number, growing the table if need be; -1 when it cannot grow.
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

// No file starts from here on; every temporary file but the copies of
// overwrites under way goes.
void BeginStopLocked(int status) {
    stopping = true;
    endBy = status;
    for (Ticket t = 0; static_cast<size_t>(t) < slots.size(); ++t) {
        if (!slots[t].used || slots[t].overwriting) continue;
        sys::RemoveFile(slots[t].folder, slots[t].name);
        Ticket gone = t;
        FreeLocked(gone);
    }
    if (overwrites > 0) kseam::At(kseam::Stage::StopWaiting, nullptr);
}

// A second signal: the copies of the overwrites under way stay, named.
void ReportKeptCopiesLocked() {
    const KeptCopyReport report = keptCopyReport.load();
    if (!report) return;
    for (const Slot &slot : slots) {
        if (!slot.overwriting) continue;
        try {
            report(sys::PathIn(slot.folderPath, slot.fileName).c_str(),
                   sys::PathIn(slot.folderPath, slot.name).c_str());
        } catch (const std::bad_alloc &) {
        }
    }
}

}  // namespace

namespace table {

void Signalled(int status, bool wait) {
    std::unique_lock<std::mutex> guard(lock);
    if (stopping) {
        ReportKeptCopiesLocked();
        sys::End(status);
    }
    BeginStopLocked(status);
    if (wait) overwritesDone.wait(guard, [] { return overwrites == 0; });
    if (overwrites == 0) sys::End(endBy);
}

void EndIfDone() {
    std::unique_lock<std::mutex> guard(lock);
    if (stopping && overwrites == 0) sys::End(endBy);
}

}  // namespace table

bool Stopping() {
    return stopping.load();
}

void StopForClosedPipe() {
    std::unique_lock<std::mutex> guard(lock);
    if (!stopping) BeginStopLocked(sys::kClosedPipeStatus);
    overwritesDone.wait(guard, [] { return overwrites == 0; });
    sys::End(endBy);
}

void FinishStop() {
    std::unique_lock<std::mutex> guard(lock);
    if (!stopping) return;
    overwritesDone.wait(guard, [] { return overwrites == 0; });
    sys::End(endBy);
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
    slot.folder = folder;
    std::strcpy(slot.name, name);
    if (kseam::Hooks *hooks = kseam::Installed()) hooks->TicketTaken();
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
    if (Holds(ticket) && !slots[ticket].overwriting)
        sys::RemoveFile(slots[ticket].folder, slots[ticket].name);
    FreeLocked(ticket);
}

void Keep(Ticket &ticket) {
    std::lock_guard<std::mutex> guard(lock);
    FreeLocked(ticket);
}

}  // namespace ksig
