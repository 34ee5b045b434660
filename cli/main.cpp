// tavelin-swap: exchanges two colours in image files from the command line.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "os/KSignals.h"
#include "SwapTool.h"

int main(int argc, char **argv) {
    // Before the worker pool exists, so every thread has SIGPIPE and the
    // guarded signals blocked.
    ksig::GuardSignals(ksig::PipeSignal::block);
    ksig::SetKeptCopyReport(swapcli::ReportKeptCopy);
    // Many jobs need many descriptors: as many as this user may have.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    return swapcli::RunSwapTool(args, stdout, stderr, isatty(STDERR_FILENO) == 1);
}
