#include "os/win/WinSeams.h"

#include <atomic>

namespace kreplace::seam {
namespace {
std::atomic<WriteFault> writeFault{nullptr};
std::atomic<ReplaceFileCall> replaceFile{nullptr};
}  // namespace

void SetWriteFault(WriteFault fault) {
    writeFault.store(fault);
}

WriteFault GetWriteFault() {
    // Relaxed order covers the pointer alone; data the function relies on needs its own
    // synchronisation.
    return writeFault.load(std::memory_order_relaxed);
}

void SetReplaceFile(ReplaceFileCall call) {
    replaceFile.store(call);
}

ReplaceFileCall GetReplaceFile() {
    return replaceFile.load(std::memory_order_relaxed);
}

}  // namespace kreplace::seam
