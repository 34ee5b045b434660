// An engine for the window's batch runs that gives each file what a test
// says, given to the window with TForm1::UseEngine.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "Unit1.h"

class EngineStandIn : public TSwapEngine {
public:
    using Swap = std::function<KOutcome(const std::string &path)>;
    // An empty swap leaves each file to the engine itself.
    explicit EngineStandIn(Swap swap) : swap_(std::move(swap)) {}

    KOutcome SwapFile(const std::string &path, const KColourRule &rule, KSwapMode mode) const override {
        return swap_ ? swap_(path) : TSwapEngine::SwapFile(path, rule, mode);
    }

private:
    Swap swap_;
};
