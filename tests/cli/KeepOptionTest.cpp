// tavelin-swap -k: the option and its words, in process; and the memory a
// giant picture costs the program, measured in a child.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "InProcess.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "Spawn.h"
#include "SwapTool.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

using clitest::Outcome;
using clitest::RunTool;

// 5-5-5 pixels: (248, 0, 248), black, (248, 248, 248).
Bytes Bmp16() {
    // Each pixel is a little-endian word of five bits a channel: 1F 7C is 0x7C1F, red 31, green 0,
    // blue 31, and 31 * 8 gives 248. Three pixels take 6 bytes, so two zeros pad the row to a
    // multiple of 4.
    BmpBuilder b;
    b.width = 3;
    b.bitCount = 16;
    b.rows = {{0x1F, 0x7C, 0x00, 0x00, 0xFF, 0x7F, 0, 0}};
    return b.Build();
}

TEST(KeepOption, KeepsTheFormatAndSaysSo) {
    TempDir dir;
    const std::string path = dir / "a.bmp";
    const Bytes original = Bmp16();
    // Each pair holds a dry run's options and then a real run's, with -k given short, long and
    // bundled with another letter.
    const std::vector<std::vector<std::string>> ways[] = {
        {{"-n", "-k"}, {"-v", "-k"}}, {{"-n", "--keep-format"}, {"-v", "--keep-format"}}, {{"-nk"}, {"-kv"}}};
    for (const auto &way : ways) {
        SCOPED_TRACE(way[1].back());
        // The real run of the turn before left the colours swapped, so each turn starts from the
        // original bytes.
        WriteAll(path, original);
        std::vector<std::string> args = way[0];
        args.insert(args.end(), {"248,0,248", "0,0,0", path});
        const Outcome dry = RunTool(args);
        EXPECT_EQ(dry.status, 0) << dry.err;
        // The third pixel, (248, 248, 248), matches neither colour, so only two of the three are
        // counted.
        EXPECT_NE(
            dry.out.find(": would change 2 pixels (1 of colour 1, 1 of colour 2) and be rewritten in its own "
                         "format"),
            std::string::npos)
            << dry.out;
        EXPECT_EQ(ReadAll(path), original);

        args = way[1];
        args.insert(args.end(), {"248,0,248", "0,0,0", path});
        const Outcome run = RunTool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(": done, changed 2 pixels (1 of colour 1, 1 of colour 2)\n"),
                  std::string::npos)
            << run.out;
        const Bytes now = ReadAll(path);
        ASSERT_EQ(now.size(), original.size());
        // Offset 28 holds the bits per pixel, and the pixels start at 54, after headers of 14 and
        // 40 bytes. The first two words there have traded places: 0x7C1F, 0x0000 became 0x0000,
        // 0x7C1F.
        EXPECT_EQ(GetU16(now, 28), 16) << "still 16 bits";
        EXPECT_EQ(GetU16(now, 54), 0x0000);
        EXPECT_EQ(GetU16(now, 56), 0x7C1F);
    }
    // Without the option, the words of the other mode.
    WriteAll(path, original);
    const Outcome plain = RunTool({"-n", "248,0,248", "0,0,0", path});
    EXPECT_NE(plain.out.find("and be rewritten as a 24-bit BMP"), std::string::npos) << plain.out;
}

TEST(KeepOption, SaysWhenAFileWouldBeLeftAsItIsOrRefused) {
    TempDir dir;
    const std::string path = dir / "a.bmp";
    const Bytes original = Bmp16();
    WriteAll(path, original);
    // Neither colour occurs in the picture, so nothing matches and the file needs no rewriting.
    const Outcome none = RunTool({"-n", "-k", "1,2,3", "4,5,6", path});
    EXPECT_NE(none.out.find(": would change no pixel and be left as it is"), std::string::npos) << none.out;
    const Outcome untouched = RunTool({"-v", "-k", "1,2,3", "4,5,6", path});
    EXPECT_NE(untouched.out.find(": done, changed no pixel; left as it was"), std::string::npos)
        << untouched.out;

    // Five bits a channel cannot hold 255: its top five bits are 31, which reads back as 248. The
    // dry run must refuse this just as the real run does, and both leave the file alone.
    for (const char *dry : {"-n", "-v"}) {
        SCOPED_TRACE(dry);
        const Outcome refused = RunTool({dry, "-k", "248,0,248", "255,0,255", path});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(
            refused.err.find("colour 255,0,255 cannot be stored in the file's own format; the nearest colour "
                             "it can hold is 248,0,248"),
            std::string::npos)
            << refused.err;
        // Only the dry run words the refusal as something that would happen.
        if (std::string(dry) == "-n") {
            EXPECT_NE(refused.err.find("would fail: "), std::string::npos);
        }
        EXPECT_EQ(ReadAll(path), original);
    }
}

TEST(KeepOption, HelpAndManualPagesDescribeIt) {
    const Outcome help = RunTool({"--help"});
    std::string flowing = help.out;
    // The text is wrapped, so a phrase may be split over two lines; with line ends turned into
    // spaces it is still found.
    std::replace(flowing.begin(), flowing.end(), '\n', ' ');
    for (const char *topic : {"-k, --keep-format", "own format", "nearest", "not written"})
        EXPECT_NE(flowing.find(topic), std::string::npos) << topic;
    for (const std::string page : {"/cli/tavelin-swap.1.in", "/app/tavelin.1.in"}) {
        std::ifstream in(std::string(TAVELIN_SOURCE_DIR) + page);
        // A page that cannot be opened reads as an empty string, and the searches below then fail
        // with its name.
        std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::replace(manual.begin(), manual.end(), '\n', ' ');
        EXPECT_NE(manual.find("own format"), std::string::npos) << page;
        // The app's page is searched for a Japanese phrase, the tool's for the option as roff
        // source spells it, with a backslash before each hyphen.
        EXPECT_NE(manual.find(page == "/app/tavelin.1.in" ? "元の形式で保存" : "\\-\\-keep\\-format"),
                  std::string::npos)
            << page;
    }
}

// ---- Memory

// A 1-bit 40000 x 40000 BMP, refused by the default mode (its 24-bit output
// would pass 4 GiB), is swapped in keep mode by the program in a child whose
// peak memory is read from its rusage: a plane, or the file held whole,
// would take 200 MB or more.
TEST(KeepOption, AGiantPictureCostsNoMoreThanItsBlocks) {
#ifdef _WIN32
    GTEST_SKIP() << "its memory is read from a forked child's rusage; "
                    "WindowsCli.KeepModeOnAHugePngStaysSmall measures keep mode's peak on Windows";
#else
    TempDir dir;
    const std::string path = dir / "giant.bmp";
    const int32_t side = 40000;
    // 40000 pixels of one bit are 5000 bytes, already a multiple of 4, so the rows come to
    // 200,000,000 bytes.
    const uint64_t stride = Stride(1, side);
    BmpBuilder b;
    b.bitCount = 1;
    b.palette = {0x000000, 0xFFFFFF};
    Bytes head = b.Build();
    // Keeps just the headers and the colour table, 14 + 40 + 2 * 4 = 62 bytes, and drops any pixel
    // rows the builder made.
    head.resize(62);
    // The real width, height and file size are patched into the header at offsets 18, 22 and 2, so
    // that no picture of this size is ever built in the test's memory.
    PutU32(head, 18, side);
    PutU32(head, 22, side);
    PutU32(head, 2, static_cast<uint32_t>(62 + stride * side));
    WriteAll(path, head);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(62 + stride * side)), 0);  // sparse: all black

    // As 24-bit the rows would take 120,000 * 40,000 = 4,800,000,000 bytes, more than a 32-bit
    // size field can state.
    EXPECT_EQ(SwapColorsInFile(path.c_str(), 0, 0, 0, 255, 255, 255), 1);
    EXPECT_EQ(KLastFailure(), kfTooLarge);

    const Spawned run = Spawn({TAVELIN_SWAP_EXE, "-k", "0,0,0", "255,255,255", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("giant.bmp: done"), std::string::npos) << run.out;
    // About 5 MiB in a plain build; a sanitizer's own memory comes on top.
    ASSERT_GT(run.peakKiB, 0);
    // The limit is 128 MiB, which leaves room for a sanitizer yet stays under the 190 MiB or so of
    // the whole file. A peak of zero would pass here, hence the check before it.
    EXPECT_LT(run.peakKiB, 128 * 1024) << "peak KiB";
    RecordProperty("peak_kib", static_cast<int>(run.peakKiB));

    // The table changed: its two entries swapped.
    std::ifstream now(path, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so its position is the file's size, which must not have
    // changed.
    EXPECT_EQ(static_cast<uint64_t>(now.tellg()), 62 + stride * side);
    now.seekg(54);
    Bytes table(8);
    now.read(reinterpret_cast<char *>(table.data()), 8);
    // Entries are stored blue, green, red, zero. White now comes before black, which recolours
    // every pixel although the rows keep their index 0.
    EXPECT_EQ(table, (Bytes{255, 255, 255, 0, 0, 0, 0, 0}));
#endif
}

}  // namespace
