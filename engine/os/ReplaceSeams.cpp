/*
 * Keeps two process-wide atomic settings, a hook and a flag, that can be set and read from
 * different threads without a lock.
 */
#include "os/ReplaceSeams.h"

#include <atomic>

namespace kreplace::seam {
namespace {
std::atomic<Hook> hook{nullptr};
std::atomic<bool> unnamedTemp{true};
}  // namespace

void SetHook(Hook h) {
    hook.store(h);
}

bool Active() {
    return hook.load(std::memory_order_relaxed) != nullptr;
}

void At(Stage stage, const char *path) {
    // Loaded once, so clearing the hook meanwhile cannot make this call through null.
    if (const Hook h = hook.load()) h(stage, path);
}

void SetUnnamedTemp(bool allowed) {
    unnamedTemp.store(allowed);
}

bool UnnamedTemp() {
    return unnamedTemp.load(std::memory_order_relaxed);
}

}  // namespace kreplace::seam
