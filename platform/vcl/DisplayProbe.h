// Whether a window can be shown at all, asked before the toolkit starts: Qt
// aborts the program when the display it picks does not answer. The names
// are those of the X11 and Wayland displays; where the system always has a
// desktop, the answer is simply yes.
#pragma once

#include <string>

// The variables that say which display Qt will use.
struct TDisplayNames {
    std::string platform;    // QT_QPA_PLATFORM: "name[:options][;name...]", Qt tries each in turn
    std::string x;           // DISPLAY: [host]:number[.screen]
    std::string wayland;     // WAYLAND_DISPLAY: a socket name or path
    std::string runtimeDir;  // XDG_RUNTIME_DIR, where a Wayland socket name lives
    // As the environment gives them.
    static TDisplayNames FromEnvironment();
};

struct TDisplayAnswer {
    bool available = false;
    // Set when the display's host name did not resolve in the time the probe
    // has; the probe then counts the display as absent.
    std::string unresolvedHost;
};

// The longest the probe takes, in milliseconds, whatever the names: a host
// that does not resolve or a server that does not take the connection in
// this time counts as no display.
constexpr int kDisplayProbeMs = 500;

// Whether the platform Qt will pick has a display that answers.
TDisplayAnswer ProbeDisplay(const TDisplayNames &names = TDisplayNames::FromEnvironment());
