// tavelin-swap --list-colours, in process: the colours the pixels show, in
// each form and order, each file counted once, frames and transparency as a
// swap sees them, a bad file among good ones, and what it refuses to go with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "GifFiles.h"
#include "InProcess.h"
#include "PngFiles.h"
#include "SwapTool.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

using clitest::Outcome;
using clitest::RunTool;

// Head of a listing in the palette form, which --list-colours prints with no value or with =gpl.
// The hex form and --json have no head, so their expected texts begin with a colour.
const char kGplHead[] = "GIMP Palette\nName: tavelin-swap --list-colours\n#\n";

// A 24-bit BMP of one row holding the given 0xRRGGBB pixels.
Bytes Bmp24(const std::vector<uint32_t> &pixels) {
    BmpBuilder b;
    // The width follows the number of colours given, so a list of eight makes a row eight pixels
    // wide; the height is left to the builder.
    b.width = static_cast<int32_t>(pixels.size());
    b.rows = {Row24(pixels)};
    return b.Build();
}

// An RGB picture of 8-bit samples from rows of 0xRRGGBB colours. Each colour is split into three
// bytes, red first, so 0x010203 goes in as 1, 2, 3. The width is not taken from the rows: each row
// must hold exactly that many colours.
Bytes Png8(uint32_t width, const std::vector<std::vector<uint32_t>> &rows) {
    PngBuilder p;
    p.width = width;
    p.height = static_cast<uint32_t>(rows.size());
    for (const auto &row : rows) {
        Bytes raw;
        for (uint32_t c : row) raw.insert(raw.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        p.rows.push_back(raw);
    }
    return p.Build();
}

}  // namespace

// Most used first; equal counts by red, then green, then blue, ascending;
// each colour's files counted once however many of its pixels a file holds.
TEST(CliListColours, BothFormsInOrderWithCounts) {
    TempDir dir;
    // With b.bmp, red comes to 4 + 1 = 5 pixels and 10,20,30 to 1 + 3 = 4, so neither total can
    // come from one file alone. The three colours left have one pixel each and settle the order of
    // ties: 9,200,200 leads by its red although its green and blue are larger, and 10,5,99
    // precedes 10,20,5 by its green.
    WriteAll(dir / "a.bmp",
             Bmp24({0x0a141e, 0x0a1405, 0x0a0563, 0x09c8c8, 0xff0000, 0xff0000, 0xff0000, 0xff0000}));
    WriteAll(dir / "b.bmp", Bmp24({0xff0000, 0x0a141e, 0x0a141e, 0x0a141e}));
    // The bytes before any run, compared at the end to show that listing left both files as they
    // were.
    const Bytes a = ReadAll(dir / "a.bmp"), b = ReadAll(dir / "b.bmp");

    const Outcome gpl = RunTool({"--list-colours", dir / "a.bmp", dir / "b.bmp"});
    EXPECT_EQ(gpl.status, 0) << gpl.err;
    // Each number is padded to three columns and a tab precedes the counts, which turn singular at
    // one: "1 pixel, 1 file".
    EXPECT_EQ(gpl.out, std::string(kGplHead) +
                           "255   0   0\t5 pixels, 2 files\n"
                           " 10  20  30\t4 pixels, 2 files\n"
                           "  9 200 200\t1 pixel, 1 file\n"
                           " 10   5  99\t1 pixel, 1 file\n"
                           " 10  20   5\t1 pixel, 1 file\n");
    // The lines about single files go to standard error and count that file alone, so standard
    // output holds nothing but the listing and can be saved as a palette.
    EXPECT_NE(gpl.err.find(dir / "a.bmp" + ": 5 colours in 8 pixels\n"), std::string::npos) << gpl.err;
    EXPECT_NE(gpl.err.find(dir / "b.bmp" + ": 2 colours in 4 pixels\n"), std::string::npos) << gpl.err;
    // Colours are counted once over all files: a.bmp has 5 and b.bmp 2, but both of those are in
    // a.bmp too, so the total is 5 and not 7.
    EXPECT_NE(gpl.err.find("2 files read, 0 failed; 5 colours listed\n"), std::string::npos) << gpl.err;

    for (const char *form : {"--list-colours=hex", "--list-colours=gpl"}) {
        // One job must give the same order and counts as the run above, which left the number of
        // jobs to the program.
        const Outcome listed = RunTool({form, "-j", "1", dir / "a.bmp", dir / "b.bmp"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        if (std::string(form).ends_with("hex"))
            EXPECT_EQ(listed.out, "ff0000\n0a141e\n09c8c8\n0a0563\n0a1405\n");
        else
            EXPECT_EQ(listed.out, gpl.out);
    }
    // One object a line and no head; the order is that of the other forms, and the summary still
    // goes to standard error.
    const Outcome json = RunTool({"--list-colours", "--json", dir / "a.bmp", dir / "b.bmp"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"colour\":[255,0,0],\"pixels\":5,\"files\":2}\n"
              "{\"colour\":[10,20,30],\"pixels\":4,\"files\":2}\n"
              "{\"colour\":[9,200,200],\"pixels\":1,\"files\":1}\n"
              "{\"colour\":[10,5,99],\"pixels\":1,\"files\":1}\n"
              "{\"colour\":[10,20,5],\"pixels\":1,\"files\":1}\n");
    EXPECT_NE(json.err.find("2 files read, 0 failed; 5 colours listed"), std::string::npos) << json.err;
    // Nothing is written.
    EXPECT_EQ(ReadAll(dir / "a.bmp"), a);
    EXPECT_EQ(ReadAll(dir / "b.bmp"), b);
}

// A file reached twice, by its name and another path, is one file.
TEST(CliListColours, FileNamedTwiceCountsOnce) {
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24({0x102030, 0x102030}));
    // The two arguments differ as text, so comparing the strings would not find the repeat.
    // Counted twice, the file would give 4 pixels in 2 files. Given with =hex, --json decides the
    // form: the output is objects, not hex lines.
    const Outcome run = RunTool({"--list-colours=hex", "--json", dir / "a.bmp", dir.path() + "/./a.bmp"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"colour\":[16,32,48],\"pixels\":2,\"files\":1}\n");
    // The repeat is told of but is no failure: the status above is 0.
    EXPECT_NE(run.err.find("/./a.bmp: already listed under another name\n"), std::string::npos) << run.err;
}

// A folder is walked only with -r, down through its subfolders, and pictures of different formats
// add up in one listing.
TEST(CliListColours, RecursiveOverAFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sprites/more");
    WriteAll(dir / "sprites/a.bmp", Bmp24({0x010101}));
    WriteAll(dir / "sprites/more/b.png", Png8(2, {{0x010101, 0x020202}}));
    // Found by the walk, a file that is no picture is passed over: the summary below counts 2
    // files read and 0 failed.
    WriteAll(dir / "sprites/notes.txt", FromString("not a picture"));
    const Outcome withoutR = RunTool({"--list-colours=hex", dir / "sprites"});
    EXPECT_EQ(withoutR.status, 1);
    // With no colour to list, the hex form prints nothing at all.
    EXPECT_EQ(withoutR.out, "");
    const Outcome run = RunTool({"--list-colours", "-r", dir / "sprites"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              std::string(kGplHead) + "  1   1   1\t2 pixels, 2 files\n  2   2   2\t1 pixel, 1 file\n");
    // Each of the two pictures holds 1,1,1 once, hence 2 pixels in 2 files for it, while 2,2,2
    // comes from b.png alone.
    EXPECT_NE(run.err.find("2 files read, 0 failed; 2 colours listed"), std::string::npos) << run.err;
}

// What a swap would match: a palette's unused entries are not colours of the
// picture; every frame of a GIF is, through its own table, but not its
// transparent pixels; every picture of an APNG.
TEST(CliListColours, PixelsNotTables) {
    TempDir dir;
    BmpBuilder bmp;
    bmp.width = 2;
    bmp.height = 2;
    bmp.bitCount = 8;
    bmp.clrUsed = 4;
    bmp.palette = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    // Rows are given as stored, padded to four bytes: the first two bytes are the pixels' indexes
    // and the other two are filling. So the picture is index 0 three times and index 2 once, red
    // and blue; green and white stand in the palette unused.
    bmp.rows = {{0, 2, 0, 0}, {0, 0, 0, 0}};
    WriteAll(dir / "pal.bmp", bmp.Build());

    GifBuilder gif;
    gif.width = 2;
    gif.height = 2;
    gif.global = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    GifFrame first;
    first.width = first.height = 2;
    // Index 3, white, is this frame's transparent one, so its fourth pixel is not counted: the
    // frame gives two red pixels and one green.
    first.transparent = 3;
    first.indexes = {0, 0, 1, 3};
    GifFrame local;
    local.width = 2;
    // This frame has its own table, in which index 1 is 0x123456; looked up in the global table it
    // would be green.
    local.local = {0x0000ff, 0x123456};
    local.indexes = {1, 1};
    GifFrame last;
    // With no local table index 2 is the global blue, which brings the GIF to 3 + 2 + 1 = 6
    // pixels.
    last.indexes = {2};
    gif.frames = {first, local, last};
    WriteAll(dir / "anim.gif", gif.Build());

    ApngBuilder apng;
    apng.image.width = apng.image.height = 2;
    // Two red and two green pixels. The frames below add one blue, one red and one 1,2,3, so the
    // file counts 4 + 1 + 2 = 7 pixels: each picture as it is stored, not the whole canvas as it
    // would be shown after each frame.
    apng.image.rows = {{255, 0, 0, 255, 0, 0}, {0, 255, 0, 0, 255, 0}};
    ApngFrame corner;
    corner.x = corner.y = 1;
    corner.rows = {{0, 0, 255}};
    ApngFrame wide;
    wide.width = 2;
    wide.rows = {{255, 0, 0, 1, 2, 3}};
    apng.frames = {corner, wide};
    WriteAll(dir / "anim.png", apng.Build());

    // Most used first also within one file: the PNG has red 3 times and green twice, then blue
    // before 1,2,3 at one pixel each, since its red is 0.
    struct Case {
        const char *file, *listed, *line;
    } cases[] = {
        {"pal.bmp", "ff0000\n0000ff\n", "2 colours in 4 pixels"},
        {"anim.gif", "123456\nff0000\n0000ff\n00ff00\n", "4 colours in 6 pixels"},
        {"anim.png", "ff0000\n00ff00\n0000ff\n010203\n", "4 colours in 7 pixels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome run = RunTool({"--list-colours=hex", dir / c.file});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.listed);
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    }
    // The same GIF with its counts, which the hex form leaves out: 0x123456 is 18, 52, 86 and,
    // level with red at 2 pixels, comes first by its smaller red.
    const Outcome gifCounts = RunTool({"--list-colours", dir / "anim.gif"});
    EXPECT_EQ(gifCounts.out, std::string(kGplHead) +
                                 " 18  52  86\t2 pixels, 1 file\n"
                                 "255   0   0\t2 pixels, 1 file\n"
                                 "  0   0 255\t1 pixel, 1 file\n"
                                 "  0 255   0\t1 pixel, 1 file\n");
}

// A 16-bit sample matches the value c only as c x 257: a pixel no colour
// matches is told of and left out, for no change could reach it.
TEST(CliListColours, SixteenBitSamplesNoColourMatches) {
    TempDir dir;
    PngBuilder p;
    p.width = 3;
    p.depth = 16;
    // Three pixels of three samples, two bytes each, high byte first. 0xFFFF is 255 x 257 and
    // 0x8080 is 128 x 257, so the first and last pixel match ff0000 and 804020. 0x1234 lies
    // between 0x1212 and 0x1313, so the middle pixel matches no colour.
    p.rows = {{0xff, 0xff, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0x80, 0x80, 0x40, 0x40, 0x20, 0x20}};
    WriteAll(dir / "deep.png", p.Build());
    const Outcome run = RunTool({"--list-colours=hex", dir / "deep.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    // One pixel each, so the order is by red: 0x80 before 0xff. The middle pixel must not turn up
    // rounded to 120000.
    EXPECT_EQ(run.out, "804020\nff0000\n");
    // The pixel left out is counted apart from the 2 that are listed, and it does not make the run
    // fail.
    EXPECT_NE(run.err.find("deep.png: 2 colours in 2 pixels; 1 pixel with 16-bit samples that no colour "
                           "matches, not listed"),
              std::string::npos)
        << run.err;
}

// A file that cannot be read is reported as usual and adds nothing; the
// listing covers the rest and the status tells of the failure.
TEST(CliListColours, BadFileAmongGoodOnes) {
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24({0x112233}));
    GifBuilder gif;
    // Neither colour may appear in the listing below. The one pixel has index 1, so a count taken
    // from the cut file would show as 119 136 153.
    gif.global = {0x445566, 0x778899};
    GifFrame frame;
    frame.indexes = {1};
    gif.frames = {frame};
    Bytes cut = gif.Build();
    // Its colour table is read before the data is found cut short.
    cut.resize(cut.size() - 4);
    WriteAll(dir / "cut.gif", cut);
    WriteAll(dir / "z.bmp", Bmp24({0x112233, 0xabcdef}));
    // The bad files stand between the good ones, so the run has to go on past a failure to reach
    // z.bmp.
    const Outcome run =
        RunTool({"--list-colours", dir / "a.bmp", dir / "cut.gif", dir / "missing.png", dir / "z.bmp"});
    EXPECT_EQ(run.status, 1);
    // 17,34,51 is in both good files and 171,205,239 in z.bmp alone; neither failed file adds to
    // the files column.
    EXPECT_EQ(run.out,
              std::string(kGplHead) + " 17  34  51\t2 pixels, 2 files\n171 205 239\t1 pixel, 1 file\n");
    // Only the start of each message is checked, the program's name and the path; the reason after
    // it is left open.
    EXPECT_NE(run.err.find("tavelin-swap: " + dir / "cut.gif" + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("tavelin-swap: " + dir / "missing.png" + ": "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 files read, 2 failed; 2 colours listed"), std::string::npos) << run.err;
    EXPECT_EQ(ReadAll(dir / "cut.gif"), cut);

    // With no file readable there is no colour: empty output, a summary of zeros and status 1, not
    // the 2 of a usage error.
    const Outcome none = RunTool({"--list-colours=hex", dir / "cut.gif"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("0 files read, 1 failed; 0 colours listed"), std::string::npos) << none.err;
}

// Each command line here is refused as a whole, with status 2 and nothing on standard output, even
// though the picture it names can be read.
TEST(CliListColours, UsageErrors) {
    TempDir dir;
    const std::string file = dir / "a.bmp";
    WriteAll(file, Bmp24({0x112233}));
    const Bytes before = ReadAll(file);
    // A map file, used below also where a palette is expected. The complaint must still be that
    // the options do not go together, not that this is no palette.
    WriteAll(dir / "map.txt", FromString("1,2,3 4,5,6\n"));
    // The conflicting option stands before --list-colours in some cases and after it in others,
    // since the order must not matter. An argument that reads as a colour is refused with the way
    // to name such a file, and an empty value after the equals sign is an error, not the default
    // form.
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--list-colours", "-c", "1,2,3=4,5,6", file},
         "--list-colours changes nothing, so it cannot go with -c"},
        {{"-m", dir / "map.txt", "--list-colours", file}, "cannot go with -m"},
        {{"--list-colours", "--from-palette", dir / "map.txt", "--to-palette", dir / "map.txt", file},
         "cannot go with --from-palette"},
        {{"--list-colours", "-k", file}, "cannot go with -k"},
        {{"-n", "--list-colours", file}, "cannot go with -n"},
        {{"--list-colours", "--backup=.old", file}, "cannot go with --backup"},
        {{"--list-colours", "255,0,0", "#0000FF", file},
         "--list-colours takes files, not colours (a file named '255,0,0' can be given as ./255,0,0)"},
        {{"--list-colours=png", file}, "'png' is not a form of listing (gpl or hex)"},
        {{"--list-colours=", file}, "'' is not a form of listing (gpl or hex)"},
        {{"--list-colours"}, "missing FILE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        const Outcome run = RunTool(c.args);
        EXPECT_EQ(run.status, 2);
        // Whoever reads the output as a palette must not get a part of one, or a head with no
        // entries.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    // One comparison after the loop is enough: a change made by any of the runs would still show.
    EXPECT_EQ(ReadAll(file), before);
}

TEST(CliListColours, JapaneseMessages) {
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24({0x112233, 0x112233, 0x445566}));
    // It starts with the letters of a BMP but no proper header follows, so it counts as the one
    // failed file.
    WriteAll(dir / "bad.bmp", FromString("BM not really"));
    // The language is handed to the tool directly, so the test does not depend on the locale it is
    // run in.
    const Outcome run =
        RunTool(swapcli::Language::japanese, {"--list-colours", dir / "a.bmp", dir / "bad.bmp"});
    EXPECT_EQ(run.status, 1);
    // The listing is data, the same in every locale.
    EXPECT_EQ(run.out,
              std::string(kGplHead) + " 17  34  51\t2 pixels, 1 file\n 68  85 102\t1 pixel, 1 file\n");
    // The Japanese sentence names the pixels before the colours: 3 pixels, then 2 colours, where
    // English has "2 colours in 3 pixels". Arguments passed in the English order would show here
    // as swapped numbers.
    EXPECT_NE(run.err.find(dir / "a.bmp" + ": 3 画素に 2 色\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("1 個のファイルを読み、1 個が失敗。2 色を一覧にしました\n"), std::string::npos)
        << run.err;
    // The second path is the same file with another spelling, as in FileNamedTwiceCountsOnce.
    const Outcome twice =
        RunTool(swapcli::Language::japanese, {"--list-colours", dir / "a.bmp", dir.path() + "/./a.bmp"});
    EXPECT_NE(twice.err.find("/./a.bmp: 別の名前ですでに一覧に入れました\n"), std::string::npos) << twice.err;
    // One message of each kind of refusal: an option that does not go with the listing, a colour
    // among the files, and an unknown form.
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } usage[] = {
        {{"--list-colours", "-k", dir / "a.bmp"},
         "--list-colours は何も変えないので、-k と一緒には使えません"},
        {{"--list-colours", "1,2,3", dir / "a.bmp"},
         "--list-colours に指定するのはファイルで、色ではありません"},
        {{"--list-colours=x", dir / "a.bmp"}, "'x' は一覧の形式ではありません（gpl か hex）"},
    };
    for (const Case &c : usage) {
        const Outcome refused = RunTool(swapcli::Language::japanese, c.args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
    }
    PngBuilder p;
    p.depth = 16;
    // One pixel whose red, 0x1234, is no multiple of 257. No pixel is left to list, so the message
    // must also hold together with zeros: 0 pixels, 0 colours, 1 left out.
    p.rows = {{0x12, 0x34, 0, 0, 0, 0}};
    WriteAll(dir / "deep.png", p.Build());
    const Outcome deep = RunTool(swapcli::Language::japanese, {"--list-colours", dir / "deep.png"});
    EXPECT_NE(
        deep.err.find(
            "deep.png: 0 画素に 0 色。16 ビットのサンプルがどの色にも合わない 1 画素は一覧に入れていません"),
        std::string::npos)
        << deep.err;
}

namespace {

// The lines of text, sorted: a listing's colours whatever their order.
std::vector<std::string> SortedLines(const std::string &text) {
    // Lines are cut at each newline and kept without it; text after the last newline would be
    // dropped, which the tool's output does not have. Equal lines are kept, so a colour listed
    // twice would still show as a difference.
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Text with the first place where from stands changed to to; later ones stay. If from is not there
// the test is marked as failed and the text comes back unchanged, so a wrong expectation is seen
// here and not only in a later comparison.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// The listing is a palette the change options take back: edited in place,
// the pair recolours exactly the edited colours across the folder.
TEST(CliListColours, RoundTripThroughAnEditedPalette) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sprites/sub");
    // With the files below, red, green and 32,32,32 each come to 3 pixels: red 2 + 1, green 1 + 1
    // + 1, and 32,32,32 2 + 1. The remaining listed colours have one pixel each.
    WriteAll(dir / "sprites/a.png", Png8(2, {{0xff0000, 0x00ff00}, {0x0000ff, 0xff0000}}));
    GifBuilder gif;
    gif.width = 4;
    gif.global = {0xff0000, 0x101010, 0xabcdef, 0x202020};
    GifFrame frame;
    frame.width = 4;
    // Index 2, 0xabcdef, is in the table but in no pixel; it is looked at again at the end.
    frame.indexes = {0, 1, 3, 3};
    gif.frames = {frame};
    WriteAll(dir / "sprites/b.gif", gif.Build());
    WriteAll(dir / "sprites/sub/c.bmp", Bmp24({0x00ff00, 0x303030, 0x202020}));
    WriteAll(dir / "sprites/d.bmp", Bmp24({0x404040, 0x00ff00}));
    const Bytes untouched = ReadAll(dir / "sprites/d.bmp");

    const Outcome used = RunTool({"--list-colours", "-r", dir / "sprites"});
    // Everything after this is built on the listing, so the test stops here if there is none.
    ASSERT_EQ(used.status, 0) << used.err;
    WriteAll(dir / "used.gpl", FromString(used.out));
    // Two entries edited in place, the rest of the file as it was.
    std::string edited = Replaced(used.out, "255   0   0\t", " 10  11  12\t");
    // The search text takes in the padding and the tab, so it fits a whole entry and not digits
    // inside another. Entries pair up by position: the number and order of the lines must stay as
    // they were.
    edited = Replaced(edited, " 32  32  32\t", "254 220 186\t");
    WriteAll(dir / "edited.gpl", FromString(edited));
    // Taken before the change, to be turned into what the listing should say after it.
    const Outcome before = RunTool({"--list-colours", "--json", "-r", dir / "sprites"});

    // Both palettes lie beside the folder, not in it, so the walk with -r does not meet them.
    // Entries that are the same in both give no change, which leaves just the two that were
    // edited.
    const Outcome run = RunTool({"--from-palette", dir / "used.gpl", "--to-palette", dir / "edited.gpl", "-k",
                                 "-r", dir / "sprites"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    const Outcome after = RunTool({"--list-colours", "--json", "-r", dir / "sprites"});
    std::string expected = Replaced(before.out, "[255,0,0]", "[10,11,12]");
    // Only the colours are replaced and the counts stay. That holds because neither new colour was
    // in the pictures before; otherwise two lines would have merged into one.
    expected = Replaced(expected, "[32,32,32]", "[254,220,186]");
    // The order does change: red was last of the three colours with 3 pixels, and as 10,11,12 it
    // moves ahead of the edited grey. Hence the comparison of sorted lines.
    EXPECT_EQ(SortedLines(after.out), SortedLines(expected));
    // This picture has neither edited colour. Its green is in both palettes, but as the same
    // entry, so the file stays as it was to the byte.
    EXPECT_EQ(ReadAll(dir / "sprites/d.bmp"), untouched);
    // The GIF's unused entry was never listed, and stays.
    const Bytes changedGif = ReadAll(dir / "sprites/b.gif");
    // Where the builder put the global colour table, so this is read after Build. Its 4 entries of
    // 3 bytes are the 12 bytes compared: entries 0 and 3 changed, 1 and 2 as before.
    const size_t table = gif.tables[0].first;
    EXPECT_EQ(Bytes(changedGif.begin() + long(table), changedGif.begin() + long(table) + 12),
              (Bytes{10, 11, 12, 0x10, 0x10, 0x10, 0xab, 0xcd, 0xef, 254, 220, 186}));
}

// Every place a user looks tells of it, in both languages.
TEST(CliListColours, HelpManualPagesAndReadmesDescribeIt) {
    for (const auto language : {swapcli::Language::english, swapcli::Language::japanese}) {
        const Outcome help = RunTool(language, {"--help"});
        EXPECT_EQ(help.status, 0);
        // Syntax and sample output are not translated, so the same texts are looked for in both
        // languages.
        for (const char *topic :
             {"--list-colours[=gpl|hex] FILE...", "{\"colour\":[R,G,B],\"pixels\":N,\"files\":M}",
              "\"1024 pixels, 5 files\""})
            EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
    }
    // Manual pages write a hyphen as a backslash and a minus, hence the doubled backslashes here.
    // The Windows README holds both languages in one file and is searched for a phrase of each.
    const struct {
        const char *file;
        std::vector<const char *> topics;
    } documents[] = {
        {"/cli/tavelin-swap.1.in", {"\\-\\-list\\-colours", ".SH LISTING COLOURS", "used.gpl"}},
        {"/cli/tavelin-swap.ja.1.in", {"\\-\\-list\\-colours", ".SH 色の一覧", "used.gpl"}},
        {"/README.md",
         {"--list-colours[=gpl|hex]", "--from-palette used.gpl --to-palette edited.gpl -k -r sprites"}},
        {"/tools/windows/README.txt", {"--list-colours[=gpl|hex]", "何も書き込まず", "write nothing: list"}},
    };
    for (const auto &document : documents) {
        // Read from the source tree, not from an installed copy, so the test needs the sources
        // where they were when it was built.
        const Bytes bytes = ReadAll(std::string(TAVELIN_SOURCE_DIR) + document.file);
        const std::string text(bytes.begin(), bytes.end());
        for (const char *topic : document.topics)
            EXPECT_NE(text.find(topic), std::string::npos) << document.file << ": " << topic;
    }
}

// A listing that cannot be written is a failure, said on standard error.
TEST(CliListColours, UnwritableOutputFails) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full";
#else
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24({0x112233}));
    // This device opens normally and fails writes for want of space. A buffered stream can hide
    // that until it is flushed, so the tool has to check its output after the last line too.
    FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    FILE *err = std::tmpfile();
    // Called directly and not through RunTool, so that the full device can stand as standard
    // output. The status is taken before the stream is closed: the tool must have noticed the
    // failure itself.
    const int status = swapcli::RunSwapTool({"--list-colours", dir / "a.bmp"}, full, err, false);
    std::fclose(full);
    // The stream stands at its end after the tool's writing; it must be set back before it can be
    // read.
    std::rewind(err);
    char text[512] = {};
    // At most 511 bytes are read, which leaves room for the closing null.
    text[std::fread(text, 1, sizeof text - 1, err)] = 0;
    std::fclose(err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(std::string(text).find("cannot write the results to standard output"), std::string::npos)
        << text;
#endif
}
