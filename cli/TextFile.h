// A small text file read with a bound: the engine's reader (KTextFile.h),
// which map files and palettes are read with on every front end.
#pragma once

#include "KTextFile.h"

namespace swapcli {

using ktext::ReadText;
using ktext::TextCheck;
using ktext::TextRead;

}  // namespace swapcli
