// Where tests reach into the engine: a hooks object it calls at these
// points. Nothing in the programs installs one, so there each point only
// finds the pointer empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kseam {

// Moments of a swap a test may act at.
enum class Stage {
    Loaded,         // planes read, file closed, nothing written yet (path: as given to the swap)
    TempNamed,      // the complete result has its temporary name (path: the file, resolved)
    OverwriteNext,  // the copy is kept from here on; the original is next (path: the file, resolved)
    Overwriting,    // the original's first block has been overwritten, more follow (path: the file)
    SwapBackNext,   // the exchange found another file than the one read under the name, which goes
                    // back next (path: the file; runs under the stop's lock)
    StopWaiting,    // a stop removed what it could and waits for the overwrites under way (path: null)
};

#if defined(_WIN32)
// The stop's console control handler, as the system calls it.
using ControlHandler = int(__stdcall *)(unsigned long event);
#endif

class Hooks {
public:
    virtual ~Hooks() = default;

    // On whichever thread reaches the stage.
    virtual void At(Stage, const char * /*path*/) {}

    // Whether the result is written to a file without a name where the file
    // system can make one; false takes the way used where it cannot (a short
    // random name from the start).
    virtual bool UnnamedTemp() { return true; }

    // The stop's table has given a temporary file a ticket, or taken one
    // back; under the table's lock.
    virtual void TicketTaken() {}
    virtual void TicketGivenBack() {}

    // Stands in for the system's answer to a read of n bytes at offset: -1
    // lets it go ahead, 0 or more ends it after that many bytes as if at the
    // end of the file, -2 fails it with an I/O error. stream: the stream read
    // through, or null for a read at an offset that leaves it alone.
    virtual long long Read(FILE * /*stream*/, uint64_t /*offset*/, size_t /*n*/) { return -1; }
    // Whether Read failed the last read through stream on this thread: stdio
    // has no way to set a stream's error flag from outside.
    virtual bool FailedRead(FILE * /*stream*/) { return false; }

#if defined(_WIN32)
    // What Wine cannot make happen. Stands in for the system's answer to a
    // write: 0 lets it go ahead, else the Win32 error it fails with.
    // original: a write over the original file (an overwrite in place); else
    // one of the new content's file.
    virtual unsigned long Write(bool /*original*/, unsigned long long /*offset*/) {
        return 0;
    }
    // True to stand in for ReplaceFileW with its three paths, with error 0
    // for success or the Win32 error, once it has done whatever part of the
    // work the system would have done by then.
    virtual bool Replace(const wchar_t * /*replaced*/, const wchar_t * /*replacement*/,
                         const wchar_t * /*backup*/, unsigned long & /*error*/) {
        return false;
    }
    // The stop has set its console control handler (once, when signals are
    // first guarded), which a test may call as the system does: with the
    // event, on a thread of its own.
    virtual void ControlHandlerSet(ControlHandler) {}
#endif
};

// Installed before the first swap; nullptr takes it away.
void Install(Hooks *hooks);
Hooks *Installed();

// The stage, when hooks are installed.
inline void At(Stage stage, const char *path) {
    if (Hooks *hooks = Installed()) hooks->At(stage, path);
}

}  // namespace kseam
