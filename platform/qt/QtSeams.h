// Test seams of the Qt back end alone: what the display probe, which asks
// for an X11 or Wayland display before Qt starts, looks up.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

namespace vclseam {

// Stands in for the name lookup of the display probe: the addresses of host
// for TCP port, or false when it has none. Called on a thread of its own,
// which the probe never waits for beyond its time.
extern std::function<bool(const std::string &host, int port, std::vector<sockaddr_storage> &found)>
    resolveHost;

}  // namespace vclseam
