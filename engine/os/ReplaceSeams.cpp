/*
 * Each test setting is a process-wide atomic, so one thread may set it while another reads it.
 */
#include "os/ReplaceSeams.h"

#include <atomic>

namespace kreplace::seam {
namespace {
std::atomic<Hook> hook{nullptr};
std::atomic<bool> unnamedTemp{true};
std::atomic<WriteFault> writeFault{nullptr};
std::atomic<ReplaceFileCall> replaceFile{nullptr};
}  // namespace

void SetHook(Hook h) {
    hook.store(h);
}

bool Active() {
    // Relaxed is enough for a yes or no, since At loads the hook again before calling it.
    return hook.load(std::memory_order_relaxed) != nullptr;
}

void At(Stage stage, const char *path) {
    // One load serves both test and call, so a hook cleared meanwhile cannot become null in
    // between.
    if (const Hook h = hook.load()) h(stage, path);
}

void SetUnnamedTemp(bool allowed) {
    unnamedTemp.store(allowed);
}

bool UnnamedTemp() {
    return unnamedTemp.load(std::memory_order_relaxed);
}

void SetWriteFault(WriteFault fault) {
    writeFault.store(fault);
}

WriteFault GetWriteFault() {
    return writeFault.load(std::memory_order_relaxed);
}

void SetReplaceFile(ReplaceFileCall call) {
    replaceFile.store(call);
}

ReplaceFileCall GetReplaceFile() {
    return replaceFile.load(std::memory_order_relaxed);
}

}  // namespace kreplace::seam
