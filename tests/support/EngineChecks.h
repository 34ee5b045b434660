// Checks shared by the engine tests: what every refusal and every truncation
// must guarantee.
#pragma once

#include "KRgb.h"
#include "TestFiles.h"

namespace testfiles {

// Loading `bytes` fails (with `why`, unless it is kfNone), no plane is left
// allocated, and a swap reports failure and leaves the file byte for byte.
void ExpectRefused(const Bytes &bytes, KFailure why = kfNone);

// `whole` loads, and every shorter prefix of it is refused.
void ExpectEveryCutRefused(const Bytes &whole);

}  // namespace testfiles
