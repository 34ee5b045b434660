// tavelin-swap --from-palette OLD --to-palette NEW, in process: each palette
// format on either side, the join with -c and -m, and every refusal, made
// before any file is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "InProcess.h"
#include "KRgb.h"
#include "SwapTool.h"
#include "TestFiles.h"

using namespace testfiles;
using clitest::Outcome;
using clitest::RunTool;

namespace {

// Colours as 0xRRGGBB, the form that the builders, the palette writers and Pixels share.
constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kGrey = 0x808080;

// Two rows of three pixels: red, blue, grey; blue, green, red.
Bytes Picture() {
    BmpBuilder b;
    b.width = 3;
    b.height = 2;
    b.rows = {Row24({kBlue, kGreen, kRed}), Row24({kRed, kBlue, kGrey})};  // bottom row first
    return b.Build();
}

// The picture's pixels as 0xRRGGBB, top row first and left to right. A file that does not load
// gives an empty list, which equals none of the expected ones, so the comparison in the test
// fails.
std::vector<uint32_t> Pixels(const std::string &path) {
    KRgb image;
    std::vector<uint32_t> pixels;
    if (image.Load(path.c_str()) != 1) return pixels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            pixels.push_back(uint32_t{image.red[y][x]} << 16 | image.green[y][x] << 8 | image.blue[y][x]);
    return pixels;
}

void WriteText(const std::string &path, const std::string &text) {
    WriteAll(path, FromString(text));
}

// One palette of colours in each format, as its editor writes it.
std::string Gimp(const std::vector<uint32_t> &colours) {
    // Carriage returns, a name, a column count and a name after each colour: all of it must be
    // read past to get at the numbers.
    std::string text = "GIMP Palette\r\nName: sprites\r\nColumns: 0\r\n#\r\n";
    for (const uint32_t c : colours)
        text += std::to_string(c >> 16) + " " + std::to_string(c >> 8 & 255) + " " + std::to_string(c & 255) +
                "\tUntitled\r\n";
    return text;
}

std::string Jasc(const std::vector<uint32_t> &colours) {
    // The third line is the number of colours, taken from the list so that it agrees with the
    // lines that follow.
    std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(colours.size()) + "\r\n";
    for (const uint32_t c : colours)
        text += std::to_string(c >> 16) + " " + std::to_string(c >> 8 & 255) + " " + std::to_string(c & 255) +
                "\r\n";
    return text;
}

// The lines shared by the Paint.NET and plain hex forms: before, then six digits. The buffer of 16
// leaves room for up to 8 characters in before, next to the digits, the newline and the null; a
// longer one would be cut off.
std::string HexLines(const std::vector<uint32_t> &colours, const char *before) {
    std::string text;
    for (const uint32_t c : colours) {
        char line[16];
        std::snprintf(line, sizeof line, "%s%06x\n", before, static_cast<unsigned>(c));
        text += line;
    }
    return text;
}

std::string PaintNet(const std::vector<uint32_t> &colours) {
    // A byte order mark comes first, so the reader must pass over it to see the comment line. Red
    // becomes 80ff0000: taken as RRGGBB from the front, it would be another colour.
    return "\xEF\xBB\xBF; paint.net Palette File\n; Colors: " + std::to_string(colours.size()) + "\n" +
           HexLines(colours, "80");  // an alpha byte, which says nothing about the colour
}

std::string Hex(const std::vector<uint32_t> &colours) {
    return HexLines(colours, "");
}

std::string Act(const std::vector<uint32_t> &colours) {
    // Room for 256 colours of 3 bytes; entries past the given ones stay black. Shifts of 16, 8 and
    // 0 put red first, so 0xFF0000 is stored as FF 00 00.
    std::string bytes(768, '\0');
    for (size_t k = 0; k < colours.size(); ++k)
        for (int i = 0; i < 3; ++i) bytes[3 * k + i] = static_cast<char>(colours[k] >> (16 - 8 * i) & 255);
    // Four bytes follow, 772 in all: the count as two bytes, high one first, then two zeros. For
    // four colours they are 0, 4, 0, 0, so the black filling is not taken as entries. The high
    // byte is fixed at 0, so the list may hold at most 255 colours. The lengths given for the zero
    // strings keep them from ending at their first null.
    return bytes + std::string("\0", 1) + static_cast<char>(colours.size()) + std::string("\0\0", 2);
}

// Each format's file name and its writer. The name stays the same when the file is used as NEW, so
// "old" says nothing about its side there.
const struct {
    const char *name;
    std::string (*write)(const std::vector<uint32_t> &);
} kFormats[] = {
    {"old.gpl", Gimp}, {"old.pal", Jasc}, {"old.txt", PaintNet}, {"old.hex", Hex}, {"old.act", Act},
};

// Red becomes green and grey white; blue and green stay.
const std::vector<uint32_t> kOld = {kRed, kBlue, kGrey, kGreen};
// Paired with kOld by position. Blue and green pair with themselves and so make no change; red
// becoming the green that is also kept is allowed, for two old colours may share a new one.
const std::vector<uint32_t> kNew = {kGreen, kBlue, 0xFFFFFF, kGreen};
// Picture after the change, in the order Pixels gives: red, blue, grey becomes green, blue, white,
// and blue, green, red becomes blue, green, green.
const std::vector<uint32_t> kPictureAfter = {kGreen, kBlue, 0xFFFFFF, kBlue, kGreen, kGreen};

}  // namespace

TEST(CliPalettes, EachFormatMapsOntoEachOtherAsOldAndAsNew) {
    TempDir dir;
    const std::string picture = dir / "a.bmp";
    for (const auto &format : kFormats) {
        // The format as OLD with a hex NEW, and as NEW with a GIMP OLD.
        const std::string path = dir / format.name;
        // The partner files have names of their own, so writing them does not overwrite the format
        // under test.
        WriteText(dir / "old-other.gpl", Gimp(kOld));
        WriteText(dir / "new-other.hex", Hex(kNew));
        // Two rounds for each of the five formats, ten runs in all.
        for (const bool asOld : {true, false}) {
            SCOPED_TRACE(std::string(format.name) + (asOld ? " as OLD" : " as NEW"));
            WriteText(path, format.write(asOld ? kOld : kNew));
            // Made anew each time: the round before has already recoloured it, and a second run
            // would find no red or grey to change.
            WriteAll(picture, Picture());
            // One option takes its path as the next argument and the other after an equals sign,
            // so both ways are tried.
            const Outcome run = RunTool({"-qv", "--from-palette", asOld ? path : dir / "old-other.gpl",
                                         "--to-palette=" + (asOld ? dir / "new-other.hex" : path), picture});
            EXPECT_EQ(run.status, 0) << run.err;
            // Two red pixels and one grey make 3. Entries equal on both sides are not named, and
            // colours from a palette are told of as #RRGGBB.
            EXPECT_EQ(
                run.out,
                picture + ": done, changed 3 pixels (2 of #FF0000; 1 of #808080)\n1 file done, 0 failed\n");
            EXPECT_EQ(Pixels(picture), kPictureAfter);
        }
    }
}

TEST(CliPalettes, PalettesJoinMapsAndChangesInOneSetMadeAtOnce) {
    TempDir dir;
    const std::string picture = dir / "a.bmp";
    WriteAll(picture, Picture());
    // Red to blue by palette, blue to grey by -c, grey to red by map: a
    // rotation, each pixel changed once.
    WriteText(dir / "old.hex", "ff0000\n00ff00\n");
    // The second entry is green in both files and gives no change, so the palettes add just red to
    // blue.
    WriteText(dir / "new.hex", "0000ff\n00ff00\n");
    WriteText(dir / "map.txt", "#808080 #FF0000\n");
    // NEW comes before OLD here, with the other changes between them: the two options are matched
    // by their names, not by their order.
    const Outcome run = RunTool({"-qv", "--to-palette", dir / "new.hex", "-c", "0,0,255=128,128,128", "-m",
                                 dir / "map.txt", "--from-palette", dir / "old.hex", picture});
    EXPECT_EQ(run.status, 0) << run.err;
    // 2 blue, 1 grey and 2 red pixels make 5. The changes are told of as -c, map file, palette,
    // and the one from -c keeps the spelling it was given in.
    EXPECT_EQ(run.out, picture +
                           ": done, changed 5 pixels (2 of 0,0,255; 1 of #808080; 2 of #FF0000)\n"
                           "1 file done, 0 failed\n");
    // Made one after another, red would turn blue, then grey, then red again. Made at once, red,
    // blue, grey becomes blue, grey, red.
    EXPECT_EQ(Pixels(picture), (std::vector<uint32_t>{kBlue, kGrey, kRed, kGrey, kGreen, kBlue}));
    // Palettes that differ nowhere add nothing beside other changes.
    const Outcome alike = RunTool({"-q", "--from-palette", dir / "old.hex", "--to-palette", dir / "old.hex",
                                   "-c", "#0000FF=#FF0000", picture});
    // The same palette on both sides is refused when it is all there is, as the next test shows;
    // here -c brings a change. The picture is the one the last run left, so its two blue pixels
    // turn red.
    EXPECT_EQ(alike.status, 0) << alike.err;
    EXPECT_EQ(Pixels(picture), (std::vector<uint32_t>{kRed, kGrey, kRed, kGrey, kGreen, kRed}));
}

TEST(CliPalettes, EveryRefusalIsAUsageErrorThatNamesTheFileAndTouchesNothing) {
    TempDir dir;
    const std::string picture = dir / "a.bmp";
    const Bytes original = Picture();
    WriteAll(picture, original);
    // The lengths differ by one, 4 against 5, and each file is a proper palette by itself.
    const std::string good = dir / "good.gpl", five = dir / "five.hex";
    WriteText(good, Gimp(kOld));
    WriteText(five, Hex({1, 2, 3, 4, 5}));
    // 200 changes by palette and 57 by map file.
    std::vector<uint32_t> many;
    // The colours 0,0,0 to 0,199,0, all different, each of which is to become white.
    for (uint32_t k = 0; k < 200; ++k) many.push_back(k << 8);
    std::string map57;
    // The colours 0,1,1 to 56,1,1. Their blue is 1 where the palette's is 0, so no FROM is given
    // twice and the sum is 257, one above the limit.
    for (int k = 0; k < 57; ++k) map57 += std::to_string(k) + ",1,1 0,0,0\n";
    WriteText(dir / "many.hex", Hex(many));
    WriteText(dir / "many-new.hex", Hex(std::vector<uint32_t>(200, 0xFFFFFF)));
    WriteText(dir / "map.txt", map57);
    std::string tooMany;
    // The remainder keeps each number within 0 to 255, so the length of 257 is the one thing wrong
    // with this file.
    for (int k = 0; k < 257; ++k) tooMany += "0 0 " + std::to_string(k % 256) + "\n";
    WriteText(dir / "257.pal", "JASC-PAL\n0100\n257\n" + tooMany);
    WriteText(dir / "two.gpl", "GIMP Palette\n1 2 3\n4 5 6\n1 2 3\n");
    WriteText(dir / "two-new.gpl", "GIMP Palette\n7 7 7\n4 5 6\n8 8 8\n");
    WriteText(dir / "pair.gpl", "GIMP Palette\n1 2 3\n4 5 6\n");
    WriteText(dir / "pair-new.gpl", "GIMP Palette\n1 2 3\n9 9 9\n");
    WriteText(dir / "bad.txt", "; a comment\nFF00FF00\nFF00FF\n");
    WriteText(dir / "notes.txt", "colours I like\n");
    std::filesystem::create_directory(dir / "folder");
    // Some command lines have more than one thing wrong, which fixes what is told first: a doubled
    // option before palettes that do not differ, and COLOUR1 COLOUR2 before palettes of different
    // length.
    const struct {
        std::vector<std::string> args;
        std::string error;  // the whole message, before the line that points to --help
    } cases[] = {
        {{"--from-palette", good, "--to-palette", five},
         "palettes '" + good + "' and '" + five + "' differ in length (4 and 5 colours)"},
        {{"--from-palette", dir / "two.gpl", "--to-palette", dir / "two-new.gpl"},
         "'" + dir / "two.gpl" + "': line 4: #010203 would become #080808, but '" + dir / "two.gpl" +
             "': line 2 makes it #070707; a colour of the old palette can become only one colour"},
        {{"--from-palette", dir / "notes.txt", "--to-palette", good},
         "'" + dir / "notes.txt" +
             "' is not a palette (GIMP, JASC-PAL, Paint.NET, RRGGBB lines or an Adobe colour table)"},
        {{"--from-palette", good, "--to-palette", dir / "bad.txt"},
         "'" + dir / "bad.txt" + "': line 3: 'FF00FF' is not a line of a Paint.NET palette (AARRGGBB)"},
        {{"--from-palette", dir / "257.pal", "--to-palette", good},
         "palette '" + dir / "257.pal" + "' holds more than 256 colours"},
        {{"--from-palette", good, "--to-palette", good},
         "palettes '" + good + "' and '" + good + "' differ in no entry, so there is no change"},
        {{"--from-palette", good, "-c", "1,2,3=4,5,6"}, "option '--from-palette' needs '--to-palette' too"},
        {{"--to-palette", good}, "option '--to-palette' needs '--from-palette' too"},
        {{"--from-palette", good, "--to-palette", good, "--from-palette", five},
         "option '--from-palette' is given twice; it takes one palette"},
        {{"--from-palette", good, "--to-palette", five, "255,0,0", "0,0,255"},
         "COLOUR1 COLOUR2 cannot go with --from-palette and --to-palette (a file named '255,0,0' can be "
         "given "
         "as ./255,0,0)"},
        {{"-c", "128,128,128=0,0,0", "--from-palette", dir / "pair.gpl", "--to-palette", dir / "pair-new.gpl",
          "-c", "#040506=0,0,0"},
         "'" + dir / "pair.gpl" +
             "': line 3: FROM '#040506' is already changed by -c '#040506=0,0,0'; a colour "
             "can be changed only once"},
        {{"-m", dir / "map.txt", "--from-palette", dir / "many.hex", "--to-palette", dir / "many-new.hex"},
         "257 changes given; at most 256 can be made at once"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> args = c.args;
        // The picture is added last for each case, so each run has a file it could have changed.
        args.push_back(picture);
        const Outcome run = RunTool(args);
        EXPECT_EQ(run.status, 2);
        // The whole of standard error is compared, so a second message or a warning beside the
        // expected one would fail too.
        EXPECT_EQ(run.err,
                  "tavelin-swap: " + c.error + "\nTry 'tavelin-swap --help' for more information.\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadAll(picture), original);
    }
    // A missing file and a folder, in the system's words.
    for (const std::string &path : {dir / "missing.gpl", dir / "folder"}) {
        const Outcome run = RunTool({"--from-palette", good, "--to-palette", path, picture});
        EXPECT_EQ(run.status, 2);
        // Only the start is compared, by looking for it at position 0: the reason after it is the
        // system's and differs between systems.
        EXPECT_EQ(run.err.rfind("tavelin-swap: palette '" + path + "' cannot be read: ", 0), 0u) << run.err;
        EXPECT_EQ(ReadAll(picture), original);
    }
    // In Japanese, as the rest.
    const Outcome japanese =
        RunTool(swapcli::Language::japanese, {"--from-palette", good, "--to-palette", five, picture});
    EXPECT_EQ(japanese.status, 2);
    EXPECT_GT(japanese.err.size(), 0u);
    EXPECT_EQ(japanese.err,
              "tavelin-swap: パレット '" + good + "' と '" + five +
                  "' は長さが違います（4 色と 5 色）\n詳しくは 'tavelin-swap --help' を見てください。\n");
}

TEST(CliPalettes, TheHelpAndBothManualPagesTellThemInEachLanguage) {
    std::string helps[2];
    for (const swapcli::Language language : {swapcli::Language::english, swapcli::Language::japanese}) {
        const Outcome help = RunTool(language, {"--help"});
        EXPECT_EQ(help.status, 0);
        // The comparison serves as the index: 0 for English, 1 for Japanese.
        helps[language == swapcli::Language::japanese] = help.out;
    }
    const auto manual = [](const char *name) {
        const Bytes bytes = ReadAll(std::string(TAVELIN_SOURCE_DIR) + "/cli/" + name);
        return std::string(bytes.begin(), bytes.end());
    };
    // The two help texts and the two manual pages go through the same list of topics.
    const std::string pages[] = {helps[0], helps[1], manual("tavelin-swap.1.in"),
                                 manual("tavelin-swap.ja.1.in")};
    for (const std::string &page : pages) {
        for (const char *topic : {"from-palette", "to-palette", "GIMP", "JASC-PAL", "Paint.NET", "AARRGGBB",
                                  "RRGGBB", ".hex", ".act", "768", "772", "256", "4 MiB"}) {
            std::string escaped = topic;  // as a manual page writes a minus
            // "from-palette" becomes "from\-palette". The hyphen moves up by one when the
            // backslash goes in, so the search goes on two further; from the same place it would
            // find the same hyphen without end.
            for (size_t at = 0; (at = escaped.find('-', at)) != std::string::npos; at += 2)
                escaped.insert(at, "\\");
            // Either spelling will do on each page. On failure the first 60 bytes are shown to
            // tell which page it was.
            EXPECT_TRUE(page.find(topic) != std::string::npos || page.find(escaped) != std::string::npos)
                << topic << " in " << page.substr(0, 60);
        }
    }
}
