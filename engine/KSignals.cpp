#include "KSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace ksig {
namespace {

struct Slot {
    int folderFd = -1;
    const char *name = nullptr;
};

constexpr int kSlots = 256;
std::mutex lock;
Slot slots[kSlots];

sigset_t GuardedSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void *WaitForSignal(void *) {
    const sigset_t set = GuardedSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    // The lock is never given back: no new temporary file may appear, and no
    // rename may complete, between this clean-up and the end.
    lock.lock();
    for (Slot &slot : slots)
        if (slot.name) unlinkat(slot.folderFd, slot.name, 0);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // only if the default action did not end us
}

}  // namespace

void GuardSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        const sigset_t set = GuardedSet();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, WaitForSignal, nullptr) == 0) pthread_detach(thread);
    });
}

Ticket Track(int folderFd, const char *name, const std::function<bool()> &create) {
    std::lock_guard<std::mutex> guard(lock);
    for (Ticket t = 0; t < kSlots; ++t) {
        if (slots[t].name) continue;
        if (!create()) return kNoTicket;
        slots[t] = {folderFd, name};
        return t;
    }
    return kNoTicket;
}

bool Release(Ticket ticket, const std::function<bool()> &step) {
    std::lock_guard<std::mutex> guard(lock);
    const bool ok = step();
    if (ticket >= 0 && ticket < kSlots) slots[ticket] = {};
    return ok;
}

}  // namespace ksig
