// Interrupted runs leave nothing behind. SIGINT, SIGTERM and SIGHUP are
// blocked in every thread and taken by one waiting thread, which removes the
// temporary files in flight and then ends the program by the same signal, so
// the shell sees the usual status.
#pragma once

#include <functional>

namespace ksig {

// Call first thing in main, before any thread exists (threads inherit the
// blocked set). Later calls do nothing.
void GuardSignals();

// A temporary file that a signal must remove. Slots are few and fixed, so
// taking one never allocates.
using Ticket = int;
constexpr Ticket kNoTicket = -1;

// Runs create() under the guard's lock; when it returns true, (folderFd, name)
// is removed with unlinkat if a signal ends the program before Release. The
// lock means a signal can never fall between the file appearing and its being
// recorded. name must stay valid until Release. kNoTicket when create fails
// or every slot is taken (create is then not run).
Ticket Track(int folderFd, const char *name, const std::function<bool()> &create);

// Runs step() under the guard's lock, then forgets the ticket: the file is no
// longer removed on a signal (it was renamed over its target, removed, or is
// a copy that must stay). Returns step's result.
bool Release(
    Ticket ticket, const std::function<bool()> &step = [] { return true; });

}  // namespace ksig
