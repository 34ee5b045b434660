// The display probe: which display each platform needs, servers that answer
// or not, and a name lookup that does not finish in the probe's time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "LayerWatch.h"
#include "TestFiles.h"
#include "vcl/DisplayProbe.h"

namespace {

// A server socket that takes connections (the kernel completes them from
// the backlog) until it is closed.
class Listener {
public:
    // On 127.0.0.1, at a port of the system's choosing.
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    // On a local socket at path.
    explicit Listener(const std::string &path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~Listener() { Close(); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// The X display number whose TCP port is port.
std::string DisplayAtPort(const std::string &host, int port) {
    return host + ":" + std::to_string(port - 6000);
}

std::vector<sockaddr_storage> Loopback(int port) {
    sockaddr_storage storage{};
    auto *address = reinterpret_cast<sockaddr_in *>(&storage);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address->sin_port = htons(static_cast<uint16_t>(port));
    return {storage};
}

struct ResolverSeam {
    explicit ResolverSeam(vclseam::Hooks::HostLookup resolve) { layerwatch::hostLookup = std::move(resolve); }
    ~ResolverSeam() { layerwatch::hostLookup = nullptr; }
};

TEST(DisplayProbe, AnswersForThePlatformQtWillPick) {
    testfiles::TempDir dir;
    Listener x;
    ASSERT_GT(x.port(), 6000);
    Listener wayland(dir / "wayland-7");
    Listener closed;
    const std::string closedDisplay = DisplayAtPort("closed.example", closed.port());
    closed.Close();
    // The lookup for any host gives the loopback address at the port asked.
    ResolverSeam seam([](const std::string &, int port, std::vector<sockaddr_storage> &found) {
        found = Loopback(port);
        return true;
    });
    struct Case {
        const char *name;
        TDisplayNames names;
        bool available;
    } cases[] = {
        {"offscreen needs no server", {"offscreen", "", "", ""}, true},
        {"X chosen, no DISPLAY", {"xcb", "", "", ""}, false},
        {"X over TCP that answers", {"", DisplayAtPort("x.example", x.port()), "", ""}, true},
        {"X over TCP, nothing listening", {"", closedDisplay, "", ""}, false},
        {"X chosen, server answers", {"xcb", DisplayAtPort("x.example", x.port()), "", ""}, true},
        {"DISPLAY without a number", {"", "x.example:", "", ""}, false},
        {"Wayland socket that answers", {"", "", "wayland-7", dir.path()}, true},
        {"Wayland socket by path", {"wayland", "", dir / "wayland-7", ""}, true},
        {"Wayland name without a runtime folder", {"", "", "wayland-7", ""}, false},
        {"Wayland socket nobody serves", {"", "", "wayland-8", dir.path()}, false},
        {"X that fails, then Wayland", {"xcb;wayland", closedDisplay, "wayland-7", dir.path()}, true},
        {"Wayland that fails, then offscreen", {"wayland;offscreen", "", "wayland-8", dir.path()}, true},
    };
    for (const Case &c : cases) {
        const TDisplayAnswer answer = ProbeDisplay(c.names);
        EXPECT_EQ(answer.available, c.available) << c.name;
        EXPECT_EQ(answer.unresolvedHost, "") << c.name;
    }
}

TEST(DisplayProbe, LooksUpAHostNameThroughTheSystem) {
    Listener x;
    ASSERT_GT(x.port(), 6000);
    EXPECT_TRUE(ProbeDisplay({"", DisplayAtPort("localhost", x.port()), "", ""}).available);
}

// A name server that does not answer cannot hold the program's start: the
// probe answers without waiting for the lookup, counts the display as absent
// and names the host.
TEST(DisplayProbe, ANameThatDoesNotResolveInTimeCountsAsNoDisplay) {
    struct Held {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false, finished = false;
    };
    auto held = std::make_shared<Held>();
    TDisplayAnswer answer;
    {
        ResolverSeam seam([held](const std::string &, int, std::vector<sockaddr_storage> &) {
            std::unique_lock<std::mutex> lock(held->mutex);
            // A safety bound only: a probe that waits for the lookup is
            // caught below by the lookup having finished.
            held->changed.wait_for(lock, std::chrono::seconds(30), [&] { return held->released; });
            held->finished = true;
            held->changed.notify_all();
            return false;
        });
        answer = ProbeDisplay({"", "slow.example:0", "", ""});
    }
    std::unique_lock<std::mutex> lock(held->mutex);
    EXPECT_FALSE(held->finished) << "the probe waited for the lookup";
    EXPECT_FALSE(answer.available);
    EXPECT_EQ(answer.unresolvedHost, "slow.example");
    held->released = true;
    held->changed.notify_all();
    EXPECT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(30), [&] { return held->finished; }));
}

}  // namespace
