// Internal to the engine: where tests reach into the replace and the stop.
// The programs set nothing here; with nothing set, every call below is a
// read of one atomic value.
#pragma once

namespace kreplace::seam {

// Moments a test may act at.
enum class Stage {
    Loaded,         // planes read, file closed, nothing written yet (path: as given to the swap)
    TempNamed,      // the complete result has its temporary name (path: the file, resolved)
    OverwriteNext,  // the copy is kept from here on; the original is next (path: the file, resolved)
    Overwriting,    // the original's first block has been overwritten, more follow (path: the file)
    SwapBackNext,   // the exchange found another file than the one read under the name, which goes
                    // back next (path: the file; runs under the stop's lock)
    StopWaiting,    // a stop removed what it could and waits for the overwrites under way (path: null)
};

using Hook = void (*)(Stage stage, const char *path);

// Null by default. The hook runs on whichever thread reaches the stage.
void SetHook(Hook hook);
bool Active();
void At(Stage stage, const char *path);

// True by default: the result is written to a file without a name where the
// file system can make one. Cleared, the save takes the way used where it
// cannot (a short random name from the start).
void SetUnnamedTemp(bool allowed);
bool UnnamedTemp();

// Windows only, for what Wine cannot make happen. Each is null by default.

// Stands in for the system's answer to a write: 0 lets it go ahead, else the
// Win32 error it fails with. original: a write over the original file (an
// overwrite in place); else one of the new content's file.
using WriteFault = unsigned long (*)(bool original, unsigned long long offset);
void SetWriteFault(WriteFault fault);
WriteFault GetWriteFault();

// Called instead of ReplaceFileW with its three paths: 0 for success, else
// the Win32 error, once it has done whatever part of the work the system
// would have done by then.
using ReplaceFileCall = unsigned long (*)(const wchar_t *replaced, const wchar_t *replacement,
                                          const wchar_t *backup);
void SetReplaceFile(ReplaceFileCall call);
ReplaceFileCall GetReplaceFile();

// The stop's console control handler, for a test to call as the system does:
// with the event, on a thread of its own.
#ifdef _WIN32
int __stdcall ControlHandler(unsigned long event);
#endif

}  // namespace kreplace::seam
