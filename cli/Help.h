// The help: what --help shows, and the reasons' codes it lists, which the
// --json lines give too.
#pragma once

#include <string>

#include "KOutcome.h"
#include "Messages.h"

namespace swapcli {

// The whole of --help.
std::string HelpText(Language language);

// A reason's code for scripts, fixed once given, e.g. "bit_depth".
const char *ReasonCode(KFailure reason);

}  // namespace swapcli
