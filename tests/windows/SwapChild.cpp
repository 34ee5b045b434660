// tavelin-swap as main sets it up, with a console control event delivered
// the way the system delivers one (the stop's handler called on a thread of
// its own) when the replace reaches a chosen stage:
//   swap_child STAGE EVENTS tavelin-swap-arguments...
// STAGE is temp-named or overwriting; EVENTS 1, or 2 for a second event once
// the stop waits for the overwrite under way.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SwapTool.h"
#include "Terminal.h"
#include "os/KSignals.h"
#include "os/Seams.h"

namespace {

using kseam::Stage;

Stage stopAt;
int events = 1;
std::atomic<bool> raised{false}, stopWaits{false};

std::atomic<kseam::ControlHandler> handler{nullptr};

void RaiseEvent() {
    std::thread([] { handler.load()(CTRL_C_EVENT); }).detach();
}

class Seams final : public kseam::Hooks {
public:
    void ControlHandlerSet(kseam::ControlHandler set) override { handler = set; }
    void At(Stage stage, const char *) override {
        if (stage == Stage::StopWaiting) {
            stopWaits = true;
            return;
        }
        if (stage != stopAt || raised.exchange(true)) return;
        RaiseEvent();
        // The replace goes on only once the stop has begun, as when the event
        // comes between two of its steps.
        while (!ksig::Stopping()) Sleep(1);
        if (stage != Stage::Overwriting) return;
        while (!stopWaits) Sleep(1);
        if (events == 2) {
            RaiseEvent();
            Sleep(INFINITE);  // the second event ends the program while the overwrite is held here
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 120;
    const std::string stage = argv[1];
    if (stage == "temp-named")
        stopAt = Stage::TempNamed;
    else if (stage == "overwriting")
        stopAt = Stage::Overwriting;
    else
        return 121;
    events = std::atoi(argv[2]);
    static Seams seams;
    kseam::Install(&seams);
    ksig::GuardSignals(ksig::PipeSignal::block);
    if (!handler.load()) return 122;
    ksig::SetKeptCopyReport(swapcli::ReportKeptCopy);
    swapcli::terminal::Prepare();
    return swapcli::RunSwapTool(std::vector<std::string>(argv + 3, argv + argc), stdout, stderr, false);
}
