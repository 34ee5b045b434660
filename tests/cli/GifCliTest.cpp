// tavelin-swap on a GIF, in process: the dry run says it stays a GIF, a run
// changes its table and nothing else, and a bad one is named by its code.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GifFiles.h"
#include "InProcess.h"
#include "SwapTool.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

using clitest::Outcome;
using clitest::RunTool;

}  // namespace

TEST(GifCli, StaysAGifAndSaysSo) {
    GifBuilder g;
    g.width = 2;
    g.height = 2;
    g.global = {0xff0000, 0x0000ff};
    GifFrame f;
    f.width = 2;
    f.height = 2;
    f.indexes = {0, 0, 0, 1};
    g.frames = {f};
    const Bytes original = g.Build();
    TempDir dir;
    const std::string path = dir / "a.gif";
    WriteAll(path, original);
    const Outcome dry = RunTool({"-n", "255,0,0", "0,0,255", path});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("would change 4 pixels (3 of colour 1, 1 of colour 2) and be rewritten as GIF"),
              std::string::npos)
        << dry.out;
    EXPECT_EQ(ReadAll(path), original);
    const Outcome run = RunTool({"-v", "255,0,0", "0,0,255", path});
    EXPECT_EQ(run.status, 0) << run.err;
    Bytes expected = original;
    const size_t table = g.tables[0].first;
    for (size_t i = 0; i < 6; ++i) expected[table + i] = original[table + (i + 3) % 6];
    EXPECT_EQ(ReadAll(path), expected);

    Bytes bad = original;
    bad[4] = '8';
    WriteAll(path, bad);
    const Outcome refused = RunTool({"--json", "255,0,0", "0,0,255", path});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("\"reason\":\"gif_signature\""), std::string::npos) << refused.out;
    EXPECT_EQ(ReadAll(path), bad);
}
