/*
 * Installs one hooks object into the toolkit layer during static initialisation and passes its
 * calls on to the plain globals here, which a test can set at run time.
 */
#include "LayerWatch.h"

namespace layerwatch {

std::function<void()> workerStart;
std::atomic<int> maximisesTakenBack{0};
#if defined(_WIN32)
std::function<intptr_t(const std::wstring &verb, const std::wstring &file, const std::wstring &directory,
                       int show)>
    shellExecute;
#else
vclseam::Hooks::HostLookup hostLookup;
#endif

namespace {

class Watch final : public vclseam::Hooks {
public:
    void WorkerStart() override {
        if (workerStart) workerStart();
    }
    void MaximiseTakenBack() override { ++maximisesTakenBack; }
#if defined(_WIN32)
    bool Execute(void *, const std::wstring &verb, const std::wstring &file, const std::wstring &directory,
                 int show, intptr_t &result) override {
        if (!shellExecute) return false;
        result = shellExecute(verb, file, directory, show);
        return true;
    }
#else
    HostLookup Lookup() override {
        return hostLookup;
    }
#endif
};

// Must stay above installed: objects in one file are initialised in order, and Install takes this
// one's address.
Watch watch;
// Before main, so before any window or worker of the binary.
[[maybe_unused]] const bool installed = (vclseam::Install(&watch), true);

}  // namespace

}  // namespace layerwatch
