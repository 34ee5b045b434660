// What the form tests watch and hold in the toolkit layer, through the hooks
// object that every test binary of the forms installs (vcl/Seams.h).
#pragma once

#include <atomic>
#include <functional>

namespace layerwatch {

// When set, runs on the worker thread before each work given to RunInWorker.
extern std::function<void()> workerStart;

// How many times the layer has taken a maximised window back to its normal
// size, counted on the window's thread.
extern std::atomic<int> maximisesTakenBack;

}  // namespace layerwatch
