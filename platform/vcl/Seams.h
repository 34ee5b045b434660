// Test seams of the toolkit layer. Nothing in the programs sets them; tests
// include this header to hold work in progress or to watch the layer act.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace vclseam {

// Runs on the worker thread before each work given to RunInWorker, so that a
// test can hold the work in progress.
extern std::function<void()> workerStart;

// Stands in for the name lookup of the display probe: the addresses of host
// for TCP port, or false when it has none. Called on a thread of its own,
// which the probe never waits for beyond its time.
extern std::function<bool(const std::string &host, int port, std::vector<sockaddr_storage> &found)>
    resolveHost;

// How many times the layer has taken a maximised window back to its normal
// size, counted on the window's thread.
extern std::atomic<int> maximisesTakenBack;

}  // namespace vclseam
