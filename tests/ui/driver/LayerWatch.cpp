#include "LayerWatch.h"

#include "vcl/Seams.h"

namespace layerwatch {

std::function<void()> workerStart;
std::atomic<int> maximisesTakenBack{0};

namespace {

class Watch final : public vclseam::Hooks {
public:
    void WorkerStart() override {
        if (workerStart) workerStart();
    }
    void MaximiseTakenBack() override { ++maximisesTakenBack; }
};

Watch watch;
// Before main, so before any window or worker of the binary.
[[maybe_unused]] const bool installed = (vclseam::Install(&watch), true);

}  // namespace

}  // namespace layerwatch
