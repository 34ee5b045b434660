// What the engine's tests do at its seams, through the hooks object that
// every test binary of the engine installs (os/Seams.h). Each setting holds
// until it is set again; null or the default gives the system its way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/Seams.h"

namespace engineseam {

using kseam::Stage;

// Runs at every stage, on whichever thread reaches it.
using StageHook = void (*)(Stage stage, const char *path);
void SetStageHook(StageHook hook);

// True by default; false makes the save name its temporary file from the start.
void SetUnnamedTemp(bool allowed);

// How many of the stop's tickets are held right now.
size_t TicketsHeld();

// Answers each read as kseam::Hooks::Read says.
using ReadFault = long long (*)(uint64_t offset, size_t n);
void SetReadFault(ReadFault fault);

#if defined(_WIN32)
// Answers each write as kseam::Hooks::Write says.
using WriteFault = unsigned long (*)(bool original, unsigned long long offset);
void SetWriteFault(WriteFault fault);
// Called instead of ReplaceFileW: 0 for success, else the Win32 error.
using ReplaceFileCall = unsigned long (*)(const wchar_t *replaced, const wchar_t *replacement,
                                          const wchar_t *backup);
void SetReplaceFile(ReplaceFileCall call);
#endif

}  // namespace engineseam
