// Internal to os/: what each system's ReadAt shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/FileAccess.h"

namespace kfile {

// True, with the result, when installed hooks answer this read themselves.
bool ReadFaulted(uint64_t offset, size_t n, ReadResult &result);

}  // namespace kfile
