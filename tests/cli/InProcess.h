// tavelin-swap run in the test's own process, what it writes caught.
#pragma once

#include <string>
#include <vector>

#include "Messages.h"

namespace clitest {

struct Outcome {
    int status;
    std::string out, err;
};

// RunSwapTool with args, its standard output and error caught, and no
// terminal.
Outcome RunTool(const std::vector<std::string> &args);
// The same in language, whatever the locale says.
Outcome RunTool(swapcli::Language language, const std::vector<std::string> &args);

}  // namespace clitest
