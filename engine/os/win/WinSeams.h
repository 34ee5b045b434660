// Internal to the engine on Windows: where its tests reach into the replace
// and the stop for what Wine cannot make happen. Each is null by default.
#pragma once

#include "os/ReplaceSeams.h"

namespace kreplace::seam {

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
int __stdcall ControlHandler(unsigned long event);

}  // namespace kreplace::seam
