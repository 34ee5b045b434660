// What a test may watch, hold or stand in for in the toolkit layer: a hooks
// object the layer calls at those points. Nothing in the programs installs
// one, so there the layer only finds the pointer empty.
#pragma once

#if defined(_WIN32)
#include <cstdint>
#include <string>
#else
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>
#endif

namespace vclseam {

class Hooks {
public:
    virtual ~Hooks() = default;
    // On the worker thread before each work given to RunInWorker, so that a
    // test can hold the work in progress.
    virtual void WorkerStart() {}
    // The layer has taken a maximised window back to its normal size; on the
    // window's thread.
    virtual void MaximiseTakenBack() {}

#if defined(_WIN32)
    // True to stand in for ShellExecuteW, with result what it would return:
    // the calls that would open files are seen, and no program starts.
    virtual bool Execute(void * /*owner*/, const std::wstring & /*verb*/, const std::wstring & /*file*/,
                         const std::wstring & /*directory*/, int /*show*/, intptr_t & /*result*/) {
        return false;
    }
#else
    // The display probe's name lookup, which asks for the addresses of host
    // for TCP port before Qt starts: false when it has none. The probe calls
    // it on a thread of its own, which it never waits for beyond its time,
    // so it takes a copy; empty gives the system's lookup.
    using HostLookup =
        std::function<bool(const std::string &host, int port, std::vector<sockaddr_storage> &found)>;
    virtual HostLookup Lookup() {
        return {};
    }
#endif
};

// Installed before the first window and worker; nullptr takes it away.
void Install(Hooks *hooks);
Hooks *Installed();

}  // namespace vclseam
