// What a test may watch or hold in the toolkit layer: a hooks object the
// layer calls at those points. Nothing in the programs installs one, so
// there the layer only finds the pointer empty.
#pragma once

namespace vclseam {

class Hooks {
public:
    virtual ~Hooks() = default;
    // On the worker thread before each work given to RunInWorker, so that a
    // test can hold the work in progress.
    virtual void WorkerStart() {}
    // The layer has taken a maximised window back to its normal size; on the
    // window's thread.
    virtual void MaximiseTakenBack() {}
};

// Installed before the first window and worker; nullptr takes it away.
void Install(Hooks *hooks);
Hooks *Installed();

}  // namespace vclseam
