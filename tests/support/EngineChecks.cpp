/*
 * Writes test bytes to a file in a temporary directory, runs the engine on that path and checks
 * its answers with gtest. The remaining functions are thin adapters: they build a swap rule from
 * two colours and reduce an outcome object to a plain value. Mind the polarity: swapping and
 * counting answer 0 for success, KPeekSize answers 1.
 */
#include "EngineChecks.h"

#include <gtest/gtest.h>

#include "LastOutcome.h"

namespace testfiles {

void ExpectRefused(const Bytes &bytes, KFailure why) {
    TempDir dir;
    const std::string path = dir / "refused";
    WriteAll(path, bytes);
    KRgb img;
    EXPECT_EQ(img.Load(path.c_str()), 0);
    // Read before the swap below, whose own outcome would replace the one left by Load.
    if (why != kfNone) {
        EXPECT_EQ(KLastFailure(), why) << KFailureText(KLastFailure());
    }
    EXPECT_EQ(img.red, nullptr);
    EXPECT_EQ(img.green, nullptr);
    EXPECT_EQ(img.blue, nullptr);
    EXPECT_EQ(SwapColorsInFile(path.c_str(), 0, 0, 0, 255, 255, 255), 1);
    EXPECT_EQ(ReadAll(path), bytes);
}

void ExpectEveryCutRefused(const Bytes &whole) {
    TempDir dir;
    const std::string path = dir / "cut";
    WriteAll(path, whole);
    KRgb img;
    // Stops here if the whole file does not load, since the refusals below would then prove
    // nothing about the cuts.
    ASSERT_EQ(img.Load(path.c_str()), 1);
    for (size_t size = 0; size < whole.size(); ++size) {
        WriteAll(path, Bytes(whole.begin(), whole.begin() + size));
        EXPECT_EQ(img.Load(path.c_str()), 0) << "cut at " << size;
    }
}

int SwapColorsInFileCounted(const char *path, int r1, int g1, int b1, int r2, int g2, int b2,
                            KSwapCount &count, KSwapMode mode) {
    return KSwapFile(path, KColourRule::Swap(r1, g1, b1, r2, g2, b2), mode, &count).Ok() ? 0 : 1;
}

int CountColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &count,
                      KSwapMode mode) {
    return KCountFile(path, KColourRule::Swap(r1, g1, b1, r2, g2, b2), mode, count).Ok() ? 0 : 1;
}

bool KeepModeWouldTake(const char *path, int r1, int g1, int b1, int r2, int g2, int b2) {
    return KKeepModeVerdict(path, KColourRule::Swap(r1, g1, b1, r2, g2, b2)).Ok();
}

int KPeekSize(const char *path, int32_t &width, int32_t &height) {
    return KPeek(path, width, height).Ok() ? 1 : 0;
}

}  // namespace testfiles
