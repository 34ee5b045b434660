// Internal to the stop: what the ticket table, written once in
// os/KSignals.cpp, asks of each system, and what a system's signal handling
// tells the table. os/posix and os/win each define the first part.
#pragma once

#include <string>

#include "os/KSignals.h"

namespace ksig::sys {

// The status a stop for a closed pipe ends the program with.
extern const int kClosedPipeStatus;
// Removes a ticket's file, under the table's lock: it may run when memory is
// short, and must not throw.
void RemoveFile(Folder folder, const char *name);
// The last overwrite under way during a stop has ended, told under the lock.
void OverwritesEnded();
// Ends the program by status (a signal, or an exit status), with the lock
// held and never given back: no rename may complete after this.
[[noreturn]] void End(int status);
// A copy's path in the folder path an overwrite named, as the user is told.
std::string PathIn(const char *folderPath, const char *name);

}  // namespace ksig::sys

namespace ksig::table {

// A stop signal came (status: what the program ends by). A second one ends
// the program at once, naming the copies it leaves. A first one begins the
// stop; when no overwrite is under way, or once the last has ended if
// wait, the program ends.
void Signalled(int status, bool wait);
// The watcher's wake-up: ends the program when a stop has begun and no
// overwrite is left.
void EndIfDone();

}  // namespace ksig::table
