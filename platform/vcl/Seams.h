// Test seams of the toolkit layer. Nothing in the programs sets them; tests
// include this header to hold work in progress or to watch the layer act.
#pragma once

#include <atomic>
#include <functional>

namespace vclseam {

// Runs on the worker thread before each work given to RunInWorker, so that a
// test can hold the work in progress.
extern std::function<void()> workerStart;

// How many times the layer has taken a maximised window back to its normal
// size, counted on the window's thread.
extern std::atomic<int> maximisesTakenBack;

}  // namespace vclseam
