#include "os/KSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "os/ReplaceSeams.h"

namespace ksig {
namespace {

struct Slot {
    bool used = false;
    bool overwriting = false;  // the copy of an overwrite under way: a stop waits for it
    int folderFd = -1;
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
int endBy = 0;  // the signal the stop ends the program by
std::condition_variable overwritesDone;
int wakeFd = -1;    // tells the watching thread that the last overwrite ended
int signalFd = -1;  // the guarded signals, as the watching thread reads them
std::atomic<KeptCopyReport> keptCopyReport{nullptr};

bool Holds(Ticket ticket) {
    return ticket >= 0 && static_cast<size_t>(ticket) < slots.size() && slots[ticket].used;
}

void FreeLocked(Ticket &ticket) {
    if (Holds(ticket)) {
        if (slots[ticket].overwriting && --overwrites == 0 && stopping) {
            overwritesDone.notify_all();
            const uint64_t one = 1;
            if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof one);
        }
        slots[ticket] = Slot{};
        --held;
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
void BeginStopLocked(int signal) {
    stopping = true;
    endBy = signal;
    for (Ticket t = 0; static_cast<size_t>(t) < slots.size(); ++t) {
        if (!slots[t].used || slots[t].overwriting) continue;
        unlinkat(slots[t].folderFd, slots[t].name, 0);
        Ticket gone = t;
        FreeLocked(gone);
    }
    if (overwrites > 0) kreplace::seam::At(kreplace::seam::Stage::StopWaiting, nullptr);
}

// With the lock held, never to be given back: no rename may complete after
// this. The guarded signals and SIGPIPE are only ever taken with their
// default disposition, except SIGPIPE inherited as ignored.
[[noreturn]] void EndLocked(int signal) {
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_DFL) _exit(1);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // only if the default action did not end us
}

// A second signal: the copies of the overwrites under way stay, named.
void ReportKeptCopiesLocked() {
    const KeptCopyReport report = keptCopyReport.load();
    if (!report) return;
    for (const Slot &slot : slots) {
        if (!slot.overwriting) continue;
        try {
            const std::string folder = std::string(slot.folderPath) + (slot.folderPath[1] ? "/" : "");
            report((folder + slot.fileName).c_str(), (folder + slot.name).c_str());
        } catch (const std::bad_alloc &) {
        }
    }
}

void OnSignal(int signal) {
    std::unique_lock<std::mutex> guard(lock);
    if (stopping) {
        ReportKeptCopiesLocked();
        EndLocked(signal);
    }
    BeginStopLocked(signal);
    if (overwrites == 0) EndLocked(signal);
}

void *WatchSignals(void *) {
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        signalfd_siginfo info;
        if ((fds[0].revents & POLLIN) && read(signalFd, &info, sizeof info) == sizeof info)
            OnSignal(static_cast<int>(info.ssi_signo));
        uint64_t count;
        if ((fds[1].revents & POLLIN) && read(wakeFd, &count, sizeof count) == sizeof count) {
            std::unique_lock<std::mutex> guard(lock);
            if (stopping && overwrites == 0) EndLocked(endBy);
        }
    }
}

}  // namespace

void GuardSignals(PipeSignal pipe) {
    static std::once_flag once;
    std::call_once(once, [pipe] {
        sigset_t guarded;
        sigemptyset(&guarded);
        // A signal inherited as ignored stays ignored: blocked, it would be
        // queued and taken all the same.
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction inherited = {};
            if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_DFL)
                sigaddset(&guarded, signal);
        }
        if (pipe == PipeSignal::block) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
        }
        signalFd = signalfd(-1, &guarded, SFD_CLOEXEC);
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        pthread_t thread;
        if (signalFd < 0 || wakeFd < 0) return;  // left unguarded: the default actions stand
        pthread_sigmask(SIG_BLOCK, &guarded, nullptr);
        if (pthread_create(&thread, nullptr, WatchSignals, nullptr) == 0) {
            pthread_detach(thread);
        } else {
            pthread_sigmask(SIG_UNBLOCK, &guarded, nullptr);
        }
    });
}

bool Stopping() {
    return stopping.load();
}

void StopForClosedPipe() {
    std::unique_lock<std::mutex> guard(lock);
    if (!stopping) BeginStopLocked(SIGPIPE);
    overwritesDone.wait(guard, [] { return overwrites == 0; });
    EndLocked(endBy);
}

void FinishStop() {
    std::unique_lock<std::mutex> guard(lock);
    if (!stopping) return;
    overwritesDone.wait(guard, [] { return overwrites == 0; });
    EndLocked(endBy);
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
    slot.folderFd = static_cast<int>(folder);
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
    if (Holds(ticket) && !slots[ticket].overwriting) unlinkat(slots[ticket].folderFd, slots[ticket].name, 0);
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
