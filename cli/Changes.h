// The run's changes from the command line: COLOUR1 and COLOUR2, or every -c
// and -m, made into one colour rule.
#pragma once

#include <string>

#include "KChangeList.h"
#include "Options.h"

namespace swapcli {

// The set of changes a run makes, and how its counts are told; labels empty
// for COLOUR1 COLOUR2.
using ChangeSet = kchanges::ChangeList;

// COLOUR1 and COLOUR2 exchanged, or every -c and -m in argument order,
// checked as a whole before any file is touched. False with error, naming
// the option or map file line at fault.
bool MakeChanges(const Options &options, ChangeSet &set, std::string &error);

}  // namespace swapcli
