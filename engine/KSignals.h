// Interrupted runs leave nothing behind. SIGINT, SIGTERM and SIGHUP are
// blocked in every thread and taken by one waiting thread, which removes the
// temporary files in flight and then ends the program by the same signal, so
// the shell sees the usual status.
#pragma once

#include <cstddef>
#include <type_traits>

namespace ksig {

// Call first thing in main, before any thread exists (threads inherit the
// blocked set). Later calls do nothing.
void GuardSignals();

// A temporary file that a signal must remove, held from the moment the file
// appears until it is renamed, removed or kept on purpose.
using Ticket = int;
constexpr Ticket kNoTicket = -1;
// The longest name a ticket holds (a copy of it is kept).
constexpr size_t kNameMax = 15;

namespace detail {
using Step = bool (*)(void *context);
Ticket Track(int folderFd, const char *name, Step create, void *context);
bool Settle(Ticket &ticket, Step step, void *context);
template <class F>
bool Call(void *f) {
    return (*static_cast<F *>(f))();
}
}  // namespace detail

// Runs create() under the guard's lock; when it returns true, (folderFd,
// name) is removed with unlinkat if a signal ends the program before the
// ticket is given back. The lock means a signal can never fall between the
// file appearing and its being recorded. name is copied; folderFd must stay
// open while the ticket is held. kNoTicket when create fails, when name is
// longer than kNameMax or no slot can be had (create is then not run).
template <class Create>
Ticket Track(int folderFd, const char *name, Create &&create) {
    using F = std::remove_reference_t<Create>;
    return detail::Track(folderFd, name, detail::Call<F>, &create);
}

// Runs step() under the guard's lock. When it returns true the ticket is
// given back (ticket becomes kNoTicket): the file was renamed over its
// target, removed, or is something that must stay. When it returns false
// the ticket is still held. Without a ticket, step simply runs under the lock.
template <class Step>
bool Settle(Ticket &ticket, Step &&step) {
    using F = std::remove_reference_t<Step>;
    return detail::Settle(ticket, detail::Call<F>, &step);
}

// Removes the ticket's file and gives the ticket back.
void Remove(Ticket &ticket);
// Gives the ticket back and leaves its file: a copy that must stay.
void Keep(Ticket &ticket);

// How many tickets are held right now; for tests.
size_t TicketsHeld();

}  // namespace ksig
