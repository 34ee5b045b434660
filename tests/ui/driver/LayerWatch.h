// What the form tests watch, hold and stand in for in the toolkit layer,
// through the hooks object that every test binary of the forms installs
// (vcl/Seams.h).
#pragma once

#include <atomic>
#include <functional>

#include "vcl/Seams.h"

namespace layerwatch {

// When set, runs on the worker thread before each work given to RunInWorker.
extern std::function<void()> workerStart;

// How many times the layer has taken a maximised window back to its normal
// size, counted on the window's thread.
extern std::atomic<int> maximisesTakenBack;

#if defined(_WIN32)
// When set, stands in for ShellExecuteW and returns what it would.
extern std::function<intptr_t(const std::wstring &verb, const std::wstring &file,
                              const std::wstring &directory, int show)>
    shellExecute;
#else
// When set, stands in for the display probe's name lookup.
extern vclseam::Hooks::HostLookup hostLookup;
#endif

}  // namespace layerwatch
