// The colours a file's pixels show (KCollectColours): counts that do not
// wrap, a decoder's black for an index outside its table, nothing from a
// file refused, and a picture of every colour collected in bounded memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "GifFiles.h"
#include "KColourList.h"
#include "PngFiles.h"
#include "Spawn.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

std::vector<std::pair<uint32_t, uint64_t>> All(const KUsedColours &used) {
    std::vector<std::pair<uint32_t, uint64_t>> all;
    used.ForEach([&](uint32_t colour, uint64_t pixels) { all.emplace_back(colour, pixels); });
    return all;
}

}  // namespace

TEST(UsedColours, CountsPastThirtyTwoBitsAndInColourOrder) {
    KUsedColours used;
    used.Add(0xffffff, 3);
    used.Add(0x000102, UINT32_MAX);
    used.Add(0x000102, 5);
    used.Add(0x000102, uint64_t{1} << 33);
    used.Add(0x010000, 1);
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {
        {0x000102, uint64_t{UINT32_MAX} + 5 + (uint64_t{1} << 33)}, {0x010000, 1}, {0xffffff, 3}};
    EXPECT_EQ(All(used), expected);
}

TEST(UsedColours, GifIndexOutsideItsTableShowsBlack) {
    GifBuilder g;
    g.width = 4;
    g.global = {0x102030, 0x405060, 0x708090, 0xa0b0c0};
    GifFrame f;
    f.width = 4;
    f.local = {0x111111, 0x222222};
    f.minimum = 2;
    f.indexes = {0, 3, 3, 1};
    g.frames = {f};
    TempDir dir;
    WriteAll(dir / "a.gif", g.Build());
    KUsedColours used;
    ASSERT_TRUE(KCollectColours((dir / "a.gif").c_str(), used).Ok());
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {{0, 2}, {0x111111, 1}, {0x222222, 1}};
    EXPECT_EQ(All(used), expected);
}

TEST(UsedColours, RefusedFileGivesNothing) {
    PngBuilder p;
    p.width = 2;
    p.rows = {{1, 2, 3, 4, 5, 6}};
    Bytes cut = p.Build();
    cut.resize(cut.size() - 20);  // into the image data
    TempDir dir;
    WriteAll(dir / "cut.png", cut);
    KUsedColours used;
    used.Add(0x123456, 1);
    EXPECT_FALSE(KCollectColours((dir / "cut.png").c_str(), used).Ok());
    EXPECT_TRUE(All(used).empty());
}

// 10000 x 10000 pixels holding every one of the 2^24 colours: 64 MiB of
// counts at most, never a table in proportion to the pixels. Measured in a
// child, from its own peak.
TEST(UsedColours, EveryColourInBoundedMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "measured in a forked child from its own peak; Windows has no fork";
#else
    TempDir dir;
    const std::string path = dir / "every.png";
    WriteBigPng(path, 10000, 10000, false, [](uint32_t x, uint32_t y, unsigned char *rgb) {
        const uint32_t c = (y * 10000 + x) & 0xffffff;
        rgb[0] = static_cast<unsigned char>(c >> 16);
        rgb[1] = static_cast<unsigned char>(c >> 8);
        rgb[2] = static_cast<unsigned char>(c);
    });
    const int grown = GrowthInChild(128 * 1024, [&] {
        KUsedColours used;
        const bool ok = KCollectColours(path.c_str(), used).Ok();
        uint64_t colours = 0, pixels = 0;
        bool even = true;  // 10^8 pixels over 2^24 colours: 5 or 6 each
        used.ForEach([&](uint32_t, uint64_t n) {
            ++colours;
            pixels += n;
            even = even && (n == 5 || n == 6);
        });
        return ok && colours == (1u << 24) && pixels == 100000000u && even;
    });
    EXPECT_EQ(grown, 0) << "1: grew past 128 MiB; 2: wrong colours";
#endif
}
