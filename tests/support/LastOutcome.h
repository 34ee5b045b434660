// The outcome of the last engine call a test made on this thread, for the
// calls that answer only 1 or 0 (the readers, KRgb::Load, SaveBmp24,
// SwapColorsInFile, the stages on their own). A collecting recorder is open
// on the main thread for the whole run, so a test reads it after the call,
// as before; a LastOutcome opens another around a stretch of its own.
#pragma once

#include "KFile.h"
#include "KOutcome.h"

class LastOutcome {
public:
    LastOutcome() : recorder_(kfile::Recorder::Collecting{}) {}
    const KOutcome &Outcome() const { return recorder_.Outcome(); }

private:
    kfile::Recorder recorder_;
};

// What the innermost recorder holds: the last call's outcome once it has
// returned.
const KOutcome &KLastOutcome();
KFailure KLastFailure();
// Words of KLastOutcome, valid until the next call on this thread.
const char *KLastFailureText();
const char *KLastFailureTextJa();
const char *KKeptCopy();
