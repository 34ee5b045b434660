// Test seams of the main window. Nothing in the program sets them.
#pragma once

#include <functional>
#include <string>

#include "KOutcome.h"

namespace unit1seam {

// When set, stands in for the engine's swap of each file of a batch run, on
// the worker thread; so a test can give a file any outcome the engine can
// have.
extern std::function<KOutcome(const std::string &path)> swapFile;

}  // namespace unit1seam
