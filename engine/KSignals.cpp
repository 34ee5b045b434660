#include "KSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace ksig {
namespace {

struct Slot {
    bool used = false;
    int folderFd = -1;
    char name[kNameMax + 1] = {};
};

std::mutex lock;
// Grows under the lock when every slot is taken; a ticket is an index, so a
// slot may move but never changes its number.
std::vector<Slot> slots(256);
size_t held = 0;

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
    for (const Slot &slot : slots)
        if (slot.used) unlinkat(slot.folderFd, slot.name, 0);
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

// A free slot's number, growing the table if need be; -1 when it cannot grow.
Ticket FreeSlot() {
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

bool Holds(Ticket ticket) {
    return ticket >= 0 && static_cast<size_t>(ticket) < slots.size() && slots[ticket].used;
}

void Free(Ticket &ticket) {
    if (Holds(ticket)) {
        slots[ticket] = Slot{};
        --held;
    }
    ticket = kNoTicket;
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

namespace detail {

Ticket Track(int folderFd, const char *name, Step create, void *context) {
    if (std::strlen(name) > kNameMax) return kNoTicket;
    std::lock_guard<std::mutex> guard(lock);
    const Ticket t = FreeSlot();
    if (t == kNoTicket || !create(context)) return kNoTicket;
    Slot &slot = slots[t];
    slot.used = true;
    slot.folderFd = folderFd;
    std::strcpy(slot.name, name);
    ++held;
    return t;
}

bool Settle(Ticket &ticket, Step step, void *context) {
    std::lock_guard<std::mutex> guard(lock);
    if (!step(context)) return false;
    Free(ticket);
    return true;
}

}  // namespace detail

void Remove(Ticket &ticket) {
    std::lock_guard<std::mutex> guard(lock);
    if (Holds(ticket)) unlinkat(slots[ticket].folderFd, slots[ticket].name, 0);
    Free(ticket);
}

void Keep(Ticket &ticket) {
    std::lock_guard<std::mutex> guard(lock);
    Free(ticket);
}

size_t TicketsHeld() {
    std::lock_guard<std::mutex> guard(lock);
    return held;
}

}  // namespace ksig
