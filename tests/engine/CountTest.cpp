// The counts of a swap: the dry run finds, and the counted swap reports,
// exactly the pixels whose colour the swap changes, with the swap's own
// matching rules and the colours compared as they are written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

struct Rgb {
    int r, g, b;
};

// Pixels that differ between two loads of the same size.
uint64_t Differences(const KRgb &a, const KRgb &b) {
    uint64_t n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            n += a.red[y][x] != b.red[y][x] || a.green[y][x] != b.green[y][x] || a.blue[y][x] != b.blue[y][x];
    return n;
}

}  // namespace

TEST(CountColors, CountsWhatTheSwapChangesAndWritesNothing) {
    // 5 red, 3 blue, 1 grey, 1 black in a 24-bit picture of two rows.
    BmpBuilder b;
    b.width = 5;
    b.height = 2;
    b.rows = {Row24({0xFF0000, 0x0000FF, 0xFF0000, 0x808080, 0xFF0000}),
              Row24({0x0000FF, 0xFF0000, 0x000000, 0x0000FF, 0xFF0000})};
    const Bytes bytes = b.Build();
    const struct {
        const char *what;
        Rgb c1, c2;
        uint64_t first, second;
        bool same;
    } cases[] = {
        {"both present", {255, 0, 0}, {0, 0, 255}, 5, 3, false},
        {"order reversed", {0, 0, 255}, {255, 0, 0}, 3, 5, false},
        {"colour 2 absent", {128, 128, 128}, {1, 2, 3}, 1, 0, false},
        {"colour 1 out of range", {256, 0, 0}, {0, 0, 0}, 0, 1, false},
        {"negative value", {255, 0, 0}, {0, 0, -1}, 5, 0, false},
        {"equal colours", {0, 0, 255}, {0, 0, 255}, 3, 0, true},
        {"equal but out of range", {0, 0, 300}, {0, 0, 300}, 0, 0, false},
        // Written clamped: a pixel that comes out as it was is no change.
        {"colour 1 clamps to colour 2", {300, 0, 0}, {255, 0, 0}, 0, 0, false},
        {"colour 2 clamps to colour 1", {255, 0, 0}, {300, 0, 0}, 0, 0, false},
        {"negative clamps to colour 2", {-5, 0, 255}, {0, 0, 255}, 0, 0, false},
        {"colour 1 clamps to another colour", {0, 0, 256}, {255, 0, 0}, 0, 5, false},
        {"both out of range", {-1, 0, 0}, {256, 0, 0}, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "p.bmp";
        WriteAll(path, bytes);
        KSwapCount count;
        count.first = 99;
        ASSERT_EQ(CountColorsInFile(path.c_str(), c.c1.r, c.c1.g, c.c1.b, c.c2.r, c.c2.g, c.c2.b, count), 0);
        EXPECT_EQ(count.first, c.first);
        EXPECT_EQ(count.second, c.second);
        EXPECT_EQ(count.same, c.same);
        EXPECT_EQ(count.writeRefused, kfNone);
        EXPECT_EQ(ReadAll(path), bytes);

        // The swap changes exactly what was counted (nothing for equal
        // colours), and says so itself.
        KRgb before, after;
        ASSERT_EQ(before.Load(path.c_str()), 1);
        KSwapCount swapped;
        swapped.second = 99;
        ASSERT_EQ(
            SwapColorsInFileCounted(path.c_str(), c.c1.r, c.c1.g, c.c1.b, c.c2.r, c.c2.g, c.c2.b, swapped),
            0);
        EXPECT_EQ(swapped.first, c.first);
        EXPECT_EQ(swapped.second, c.second);
        EXPECT_EQ(swapped.same, c.same);
        ASSERT_EQ(after.Load(path.c_str()), 1);
        EXPECT_EQ(Differences(before, after), c.same ? 0 : c.first + c.second);
    }
}

#ifdef _WIN32
// The read-only attribute that chmod sets there has a reason of its own.
constexpr KFailure kReadOnlyFile = kfReadOnly;
#else
constexpr KFailure kReadOnlyFile = kfPermission;
#endif

TEST(CountColors, LoadFailuresAndRefusedWritesAreReported) {
    TempDir dir;
    BmpBuilder b;
    b.rows = {Row24({0xFF0000})};
    WriteAll(dir / "ok.bmp", b.Build());
    WriteAll(dir / "readonly.bmp", b.Build());
    ASSERT_EQ(chmod((dir / "readonly.bmp").c_str(), 0444), 0);
    WriteAll(dir / "text.bmp", FromString("text"));
    const struct {
        const char *name;
        int result;
        KFailure loadFailure, writeRefused;
    } cases[] = {
        {"ok.bmp", 0, kfNone, kfNone},
        {"readonly.bmp", 0, kfNone, kReadOnlyFile},
        {"text.bmp", 1, kfNotImage, kfNone},
        {"missing.bmp", 1, kfNotFound, kfNone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        KSwapCount count;
        EXPECT_EQ(CountColorsInFile((dir / c.name).c_str(), 255, 0, 0, 0, 0, 255, count), c.result);
        EXPECT_EQ(KLastFailure(), c.loadFailure);
        EXPECT_EQ(count.writeRefused, c.writeRefused);
        if (c.result == 0) {
            EXPECT_EQ(count.first, 1u);
        }
    }
}

// Every file of the BMP suite that is read, whatever its header, depth or
// coding: the dry run and the counted swap agree with each other and with
// what the swap changed.
TEST(CountColors, EverySuiteFileReadCountsWhatTheSwapChanges) {
    std::ifstream manifest(TestData() + "/bmpsuite/manifest.tsv");
    std::string line;
    std::getline(manifest, line);
    int files = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
        if (fields.size() < 7 || fields[6] != "decode") continue;
        SCOPED_TRACE(fields[0]);
        ++files;
        TempDir dir;
        const std::string path = dir / "p.bmp";
        WriteAll(path, ReadAll(TestData() + "/bmpsuite/" + fields[0]));
        KRgb before;
        ASSERT_EQ(before.Load(path.c_str()), 1);
        // The colours of two corners, so that there is something to change.
        const Rgb c1{before.red[0][0], before.green[0][0], before.blue[0][0]};
        const int last = before.height - 1;
        const Rgb c2{before.red[last][0], before.green[last][0], before.blue[last][0]};
        KSwapCount counted, swapped;
        ASSERT_EQ(CountColorsInFile(path.c_str(), c1.r, c1.g, c1.b, c2.r, c2.g, c2.b, counted), 0);
        ASSERT_EQ(SwapColorsInFileCounted(path.c_str(), c1.r, c1.g, c1.b, c2.r, c2.g, c2.b, swapped), 0);
        EXPECT_EQ(counted.first, swapped.first);
        EXPECT_EQ(counted.second, swapped.second);
        EXPECT_GT(counted.first, 0u);
        KRgb after;
        ASSERT_EQ(after.Load(path.c_str()), 1);
        EXPECT_EQ(Differences(before, after), counted.same ? 0 : counted.first + counted.second);
    }
    EXPECT_GT(files, 60);
}
