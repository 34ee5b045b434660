// Where tests of the engine's inner stages read what was recorded. A stage
// called on its own records outside any engine call; the engine's entries
// hand their outcome back by value and leave a copy here too, so a test may
// read it after the call, on the same thread. Front ends never do.
#pragma once

#include "KOutcome.h"

const KOutcome &KLastOutcome();
KFailure KLastFailure();
// Words of KLastOutcome, valid until the next call on this thread.
const char *KLastFailureText();
const char *KLastFailureTextJa();
const char *KKeptCopy();
