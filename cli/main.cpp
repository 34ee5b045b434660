// tavelin-swap: exchanges two colours in image files from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "SwapTool.h"
#include "Terminal.h"
#include "os/KSignals.h"

namespace {

int Run(const std::vector<std::string> &args) {
    // Before the worker pool exists, so every thread has SIGPIPE and the
    // guarded signals blocked.
    ksig::GuardSignals(ksig::PipeSignal::block);
    ksig::SetKeptCopyReport(swapcli::ReportKeptCopy);
    swapcli::terminal::Prepare();
    return swapcli::RunSwapTool(args, stdout, stderr, swapcli::terminal::IsTerminal(stderr),
                                swapcli::terminal::UserLanguage());
}

}  // namespace

#ifdef _WIN32
// The arguments as Windows holds them, in UTF-16, whatever the code page.
int wmain(int argc, wchar_t **argv) {
    return Run(swapcli::terminal::Utf8Arguments(argc, argv));
}
#else
int main(int argc, char **argv) {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
