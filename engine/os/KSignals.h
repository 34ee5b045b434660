// Stopping without leaving anything half done. SIGINT, SIGTERM and SIGHUP
// (those of them not inherited as ignored) are blocked in every thread and
// taken by one watching thread; a reader of the output that goes away stops
// the program the same way. A stop lets no new file start, removes the
// temporary files in flight, lets every overwrite of an original that has
// begun finish, and then ends the program by the same signal, so the shell
// sees the usual status. A second signal during a stop ends it at once. On
// Windows, Ctrl+C, Ctrl+Break and closing the console are the signals, and
// the status is STATUS_CONTROL_C_EXIT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ksig {

enum class PipeSignal {
    leave,  // SIGPIPE as inherited
    block,  // blocked too: a write to a closed pipe fails with EPIPE instead,
            // and the writer calls StopForClosedPipe
};

// Call first thing in main, before any thread exists (threads inherit the
// blocked set). Later calls do nothing.
void GuardSignals(PipeSignal pipe = PipeSignal::leave);

// True once a stop has begun: no new file may start.
bool Stopping();
// Once a stop has begun, waits for the overwrites under way and ends the
// program as the stop does; otherwise returns at once. For the end of a run,
// which must not finish as if no signal had come while the watching thread
// is still about to end it.
void FinishStop();

// A write to standard output or error failed with EPIPE: stops as a signal
// does, then ends the program by SIGPIPE if its disposition is the default,
// else with status 1. Never returns.
[[noreturn]] void StopForClosedPipe();

// Told, on the watching thread, of each complete copy that a second signal
// leaves beside a file whose overwrite had begun: both paths as resolved.
using KeptCopyReport = void (*)(const char *file, const char *copy);
void SetKeptCopyReport(KeptCopyReport report);

// A temporary file that a stop must remove, held from the moment the file
// appears until it is renamed, removed or kept on purpose.
using Ticket = int;
constexpr Ticket kNoTicket = -1;
// The longest name a ticket holds (a copy of it is kept).
constexpr size_t kNameMax = 15;
// The folder a ticket's name lies in, as the replace holds it: a descriptor
// on POSIX, a pointer to its wide path on Windows.
using Folder = intptr_t;

namespace detail {
using Step = bool (*)(void *context);
Ticket Track(Folder folder, const char *name, Step create, void *context);
bool Settle(Ticket &ticket, Step step, void *context);
template <class F>
bool Call(void *f) {
    return (*static_cast<F *>(f))();
}
}  // namespace detail

// Runs create() under the guard's lock; when it returns true, (folder, name)
// is removed if a stop comes before the ticket is given back. The lock means
// a stop can never fall between the file appearing and its being recorded.
// name is copied; folder must stay valid while the ticket is held. kNoTicket
// when create fails, when name is longer than kNameMax, when no slot can be
// had or a stop has begun (create is then not run).
template <class Create>
Ticket Track(Folder folder, const char *name, Create &&create) {
    using F = std::remove_reference_t<Create>;
    return detail::Track(folder, name, detail::Call<F>, &create);
}

// The ticket's file is the complete copy for an overwrite of the file
// folderPath/fileName that begins now: a stop leaves it and waits for the
// overwrite to end, which is when the ticket is given back. Both strings must
// stay valid until then. False (nothing changes) once a stop has begun: the
// overwrite must not start.
bool BeginOverwrite(Ticket ticket, const char *folderPath, const char *fileName);

// Runs step() under the guard's lock. When it returns true the ticket is
// given back (ticket becomes kNoTicket): the file was renamed over its
// target, removed, or is something that must stay. When it returns false
// the ticket is still held. Once a stop has begun, step runs only for an
// overwrite's copy: any other file the stop has removed, and step returns
// false without running.
template <class Step>
bool Settle(Ticket &ticket, Step &&step) {
    using F = std::remove_reference_t<Step>;
    return detail::Settle(ticket, detail::Call<F>, &step);
}

// Removes the ticket's file and gives the ticket back; an overwrite's copy
// is left.
void Remove(Ticket &ticket);
// Gives the ticket back and leaves its file: a copy that must stay.
void Keep(Ticket &ticket);

}  // namespace ksig
