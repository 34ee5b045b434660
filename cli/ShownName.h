// How a file name is shown on either output stream: the engine's rule
// (KShownName.h), which the window's messages follow too.
#pragma once

#include "KShownName.h"

namespace swapcli {

using kname::ShownName;
using kname::Utf8Length;

}  // namespace swapcli
