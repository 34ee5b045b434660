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

// The engine's entries with outcomes, in the shape of SwapColorsInFile (0
// done, 1 failed) for tables of cases; the outcome's reason stays readable
// through KLastFailure.
int SwapColorsInFileCounted(const char *path, int r1, int g1, int b1, int r2, int g2, int b2,
                            KSwapCount &count, KSwapMode mode = ksmDefault);
int CountColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &count,
                      KSwapMode mode = ksmDefault);
bool KeepModeWouldTake(const char *path, int r1, int g1, int b1, int r2, int g2, int b2);
int KPeekSize(const char *path, int32_t &width, int32_t &height);

}  // namespace testfiles
