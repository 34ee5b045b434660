/*
 * Publishes one unowned hooks pointer; release and acquire show readers what was written before
 * Install.
 */
#include "os/Seams.h"

#include <atomic>

namespace kseam {

namespace {
std::atomic<Hooks *> installed{nullptr};
}  // namespace

void Install(Hooks *hooks) {
    installed.store(hooks, std::memory_order_release);
}

Hooks *Installed() {
    return installed.load(std::memory_order_acquire);
}

}  // namespace kseam
