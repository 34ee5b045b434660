// How signals reach the stop on POSIX: blocked in every thread and read by
// one watching thread from a signalfd.
#include "os/KSignals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "os/StopParts.h"

namespace ksig {
namespace {

int wakeFd = -1;    // tells the watching thread that the last overwrite ended
int signalFd = -1;  // the guarded signals, as the watching thread reads them

void *WatchSignals(void *) {
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        signalfd_siginfo info;
        // The watcher must go on reading: a second signal ends the stop's
        // wait for the overwrites at once.
        if ((fds[0].revents & POLLIN) && read(signalFd, &info, sizeof info) == sizeof info)
            table::Signalled(static_cast<int>(info.ssi_signo), false);
        uint64_t count;
        if ((fds[1].revents & POLLIN) && read(wakeFd, &count, sizeof count) == sizeof count)
            table::EndIfDone();
    }
}

}  // namespace

namespace sys {

const int kClosedPipeStatus = SIGPIPE;

void RemoveFile(Folder folder, const char *name) {
    unlinkat(static_cast<int>(folder), name, 0);
}

void OverwritesEnded() {
    const uint64_t one = 1;
    if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof one);
}

// The guarded signals and SIGPIPE are only ever taken with their default
// disposition, except SIGPIPE inherited as ignored.
void End(int signal) {
    struct sigaction current = {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler != SIG_DFL) _exit(1);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);  // only if the default action did not end us
}

std::string PathIn(const char *folderPath, const char *name) {
    return std::string(folderPath) + (folderPath[1] ? "/" : "") + name;
}

}  // namespace sys

void GuardSignals(PipeSignal pipe) {
    static std::once_flag once;
    std::call_once(once, [pipe] {
        sigset_t guarded;
        sigemptyset(&guarded);
        // A signal inherited as ignored stays ignored: blocked, it would be
        // queued and taken all the same.
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction inherited = {};
            if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_DFL)
                sigaddset(&guarded, signal);
        }
        if (pipe == PipeSignal::block) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr);
        }
        signalFd = signalfd(-1, &guarded, SFD_CLOEXEC);
        wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        pthread_t thread;
        if (signalFd < 0 || wakeFd < 0) return;  // left unguarded: the default actions stand
        pthread_sigmask(SIG_BLOCK, &guarded, nullptr);
        if (pthread_create(&thread, nullptr, WatchSignals, nullptr) == 0) {
            pthread_detach(thread);
        } else {
            pthread_sigmask(SIG_UNBLOCK, &guarded, nullptr);
        }
    });
}

}  // namespace ksig
