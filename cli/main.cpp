// tavelin-swap: exchanges two colours in image files from the command line.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "KSignals.h"
#include "SwapTool.h"

int main(int argc, char **argv) {
    ksig::GuardSignals();  // before the worker pool exists
    std::vector<std::string> args(argv + 1, argv + argc);
    return swapcli::RunSwapTool(args, stdout, stderr, isatty(STDERR_FILENO) == 1);
}
