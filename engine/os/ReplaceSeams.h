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

}  // namespace kreplace::seam
