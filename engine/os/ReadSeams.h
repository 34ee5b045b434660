// Internal to the engine: where tests reach into reading. The programs set
// nothing here; with nothing set, each read asks one atomic value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/FileAccess.h"

namespace kfile::seam {

// A test's stand-in for the system's answer to a read: given the offset and
// size asked for, it returns -1 to let the read go ahead, 0 or more to end it
// after that many bytes as if at the end of the file, or -2 to fail it with
// an I/O error. Null by default; the programs set nothing.
using ReadFault = long long (*)(uint64_t offset, size_t n);
void SetReadFault(ReadFault fault);

// For each system's ReadAt: true, with the result, when a test's fault
// answers this read.
bool Faulted(uint64_t offset, size_t n, ReadResult &result);

}  // namespace kfile::seam
