/*
 * Finds out whether a display server accepts connections for a given set of display names.
 * ProbeDisplay builds a Probe, whose constructor fixes one deadline, and Run goes through the
 * platform list, or tries X and then Wayland when that list is empty. Both kinds of try end in a
 * bare socket connect, with no protocol spoken afterwards. Host lookups and connection waits draw
 * on the same deadline, so a slow step leaves less time for the next.
 */
#include "vcl/DisplayProbe.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "vcl/Seams.h"

namespace {

using Clock = std::chrono::steady_clock;

// Succeeds only with at least one address. The port goes in as the service text, so each address
// comes back ready to connect to.
bool SystemResolve(const std::string &host, int port, std::vector<sockaddr_storage> &found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, a->ai_addrlen);
        found.push_back(address);
    }
    ::freeaddrinfo(list);
    return !found.empty();
}

socklen_t LengthOf(const sockaddr_storage &address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// One probe, with the time it has left.
class Probe {
public:
    explicit Probe(const TDisplayNames &names)
        : names_(names), deadline_(Clock::now() + std::chrono::milliseconds(kDisplayProbeMs)) {}

    TDisplayAnswer Run() {
        TDisplayAnswer answer;
        answer.available = Available();
        // Read after Available(), which fills it in. It can be set even when a later platform
        // entry answers.
        answer.unresolvedHost = unresolved_;
        return answer;
    }

private:
    bool Available() {
        if (names_.platform.empty()) return XAnswers() || WaylandAnswers();
        const std::string &list = names_.platform;
        // Entries are tried in order until one succeeds, and options after a colon are cut off:
        // "xcb:opt;wayland" gives "xcb", then "wayland". Empty entries are skipped.
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(';', at);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(at, end - at);
            const std::string name = entry.substr(0, entry.find(':'));
            if (name == "xcb") {
                if (XAnswers()) return true;
            } else if (name.rfind("wayland", 0) == 0) {
                if (WaylandAnswers()) return true;
            } else if (!name.empty()) {
                return true;  // offscreen, vnc and the like need no display server
            }
            at = end + 1;
        }
        return false;
    }

    int MsLeft() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        // Never negative, because poll would take a negative timeout as a wait without end; 0
        // makes it look once and return.
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    bool Connects(const sockaddr *address, socklen_t length) const {
        // Non-blocking, so that a host that stays silent costs no more than MsLeft().
        const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        bool connected = ::connect(fd, address, length) == 0;
        if (!connected && errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // A refused connection also ends the poll, so SO_ERROR has to tell success from
            // failure.
            connected = ::poll(&waiting, 1, MsLeft()) == 1 &&
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ::close(fd);
        return connected;
    }

    bool LocalSocketAnswers(const std::string &path, bool abstract) const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t at = abstract ? 1 : 0;  // an abstract name starts with a zero byte
        if (path.empty() || at + path.size() + 1 > sizeof address.sun_path) return false;
        std::memcpy(address.sun_path + at, path.data(), path.size());
        // Every counted byte belongs to an abstract name, so its length leaves out the closing
        // zero that a file path includes. On Linux "/tmp/.X11-unix/X0" (17 characters) gives 20
        // either way: 2 + 1 + 17 or 2 + 17 + 1.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
        return Connects(reinterpret_cast<const sockaddr *>(&address), length);
    }

    // The lookup runs on a thread of its own that the probe leaves behind
    // when its time is up: a name server that does not answer can keep a
    // lookup waiting for many seconds.
    bool Resolve(const std::string &host, int port, std::vector<sockaddr_storage> &found) {
        struct Lookup {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            bool resolved = false;
            std::vector<sockaddr_storage> found;
        };
        // Shared ownership keeps this state alive for whichever side finishes last. The thread
        // captures copies and not the probe, which may be gone by then.
        auto lookup = std::make_shared<Lookup>();
        vclseam::Hooks::HostLookup resolve;
        if (vclseam::Hooks *hooks = vclseam::Installed()) resolve = hooks->Lookup();
        if (!resolve) resolve = SystemResolve;
        std::thread([lookup, resolve, host, port] {
            std::vector<sockaddr_storage> addresses;
            // Runs without the lock: the waiting side must take the mutex again to return, even on
            // a timeout.
            const bool resolved = resolve(host, port, addresses);
            std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->resolved = resolved;
            lookup->found = std::move(addresses);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(lookup->mutex);
        // The predicate covers a lookup that finished before the wait began, as well as spurious
        // wakeups. Only a timeout records the host; a lookup that fails in time does not.
        if (!lookup->done.wait_until(lock, deadline_, [&] { return lookup->finished; })) {
            unresolved_ = host;
            return false;
        }
        found = lookup->found;
        return lookup->resolved;
    }

    // DISPLAY as [host]:number[.screen].
    bool XAnswers() {
        const std::string &display = names_.x;
        // The last colon separates the number, so a host may contain colons itself: "::1:0" splits
        // into "::1" and 0.
        const size_t colon = display.rfind(':');
        if (colon == std::string::npos) return false;
        const std::string host = display.substr(0, colon);
        size_t end = colon + 1;
        while (end < display.size() && display[end] >= '0' && display[end] <= '9') ++end;
        // Requires one to five digits, which keeps atoi in range. Whatever follows them is
        // ignored, so ":10.0" means display 10.
        if (end == colon + 1 || end - colon > 6) return false;
        const int number = std::atoi(display.c_str() + colon + 1);
        if (host.empty() || host == "unix") {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            return LocalSocketAnswers(path, true) || LocalSocketAnswers(path, false);
        }
        // Here the socket path includes the colon and number: "/tmp/x:0.1" connects to "/tmp/x:0".
        if (host[0] == '/') return LocalSocketAnswers(display.substr(0, end), false);
        std::vector<sockaddr_storage> addresses;
        if (!Resolve(host, 6000 + number, addresses)) return false;
        for (const sockaddr_storage &address : addresses)
            if (Connects(reinterpret_cast<const sockaddr *>(&address), LengthOf(address))) return true;
        return false;
    }

    bool WaylandAnswers() const {
        const std::string &name = names_.wayland;
        if (name.empty()) return false;
        // An absolute name is used as it is; other names need the runtime directory.
        if (name[0] == '/') return LocalSocketAnswers(name, false);
        return !names_.runtimeDir.empty() && LocalSocketAnswers(names_.runtimeDir + "/" + name, false);
    }

    // Held by reference, so the caller's names must outlive the probe.
    const TDisplayNames &names_;
    const Clock::time_point deadline_;
    std::string unresolved_;
};

std::string Variable(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

TDisplayNames TDisplayNames::FromEnvironment() {
    // The values are matched to the fields by position, so their order must follow the struct's
    // declaration.
    return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY"),
            Variable("XDG_RUNTIME_DIR")};
}

TDisplayAnswer ProbeDisplay(const TDisplayNames &names) {
    return Probe(names).Run();
}
