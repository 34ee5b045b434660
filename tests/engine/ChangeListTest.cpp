// Change lists read from files as every front end loads them: what a map
// file and a pair of palettes give, and each refusal, worded whole in the
// language asked for and naming the file (and line) at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KChangeList.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// The text is a std::string with its own length, not a C string, because several contents hold
// zero bytes: the colour tables, the UTF-16 texts and the 13-byte map that ends in one.
void WriteText(const std::string &path, const std::string &text) {
    WriteAll(path, FromString(text));
}

// Loads a map and hands back the error text, so "" stands for success. On the way it checks that
// LoadMap's result and its text agree: true must come with an empty error, false with a filled
// one.
std::string Load(const std::string &path, KLanguage language, kchanges::ChangeList &list) {
    std::string error;
    const bool loaded = kchanges::LoadMap(path, language, list, error);
    EXPECT_EQ(loaded, error.empty()) << error;
    return error;
}

}  // namespace

TEST(ChangeList, AMapGivesItsChangesInOrderWithTheirLabels) {
    TempDir dir;
    // One text mixes what has to be skipped or tolerated: a byte order mark before the comment,
    // CRLF beside a bare LF, an empty line, blanks around a change, and both separators, a space
    // and " = ".
    WriteText(dir / "map.txt", "\xEF\xBB\xBF# two changes\r\n255,0,0 #00FF00\r\n\n  #0000ff = 1,2,3  \r\n");
    kchanges::ChangeList list;
    ASSERT_EQ(Load(dir / "map.txt", KLanguage::japanese, list), "");
    // This has to be an ASSERT, since typed[1] is indexed below and a shorter list would be read
    // past its end.
    ASSERT_EQ(list.Size(), 2u);
    // A label from a map is FROM as it was typed, so #0000ff stays in lower case and 255,0,0 stays
    // decimal. Labels made from palettes are upper-case hex instead.
    EXPECT_EQ(list.labels, (std::vector<std::string>{"255,0,0", "#0000ff"}));
    EXPECT_EQ(list.typed[1].to[2], 3);
    EXPECT_EQ(list.rule.Find({255, 0, 0})->to, (KColourRule::Rgb{0, 255, 0}));
    EXPECT_EQ(list.rule.Find({0, 0, 255})->to, (KColourRule::Rgb{1, 2, 3}));
    // 0,255,0 occurs only as a target, and a target is not itself a colour to be changed.
    EXPECT_EQ(list.rule.Find({0, 255, 0}), nullptr);
}

TEST(ChangeList, ABadMapIsRefusedInEitherLanguageAndLeavesTheListAsItWas) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string content;  // empty: no such file
        const char *english, *japanese;
    } cases[] = {
        {"none.txt", "",
         "map file '{d}/none.txt' cannot be read: ", "マップファイル '{d}/none.txt' を読み込めません: "},
        {"bad.txt", "1,2,3=4,5,6\nred=blue\n",
         "'{d}/bad.txt': line 2: 'red=blue' is not a change (FROM TO or FROM=TO, each R,G,B with whole "
         "numbers "
         "or #RRGGBB)",
         "'{d}/bad.txt': 2 行目: 'red=blue' は変更ではありません（FROM TO か FROM=TO、それぞれ整数の R,G,B "
         "か "
         "#RRGGBB）"},
        {"empty.txt", "# nothing\n\n", "map file '{d}/empty.txt' holds no change",
         "マップファイル '{d}/empty.txt' には変更がひとつもありません"},
        {"zero-byte.txt", std::string("1,2,3=4,5,6\n\0", 13),
         "map file '{d}/zero-byte.txt' is not text (it holds a NUL byte)",
         "マップファイル '{d}/zero-byte.txt' はテキストではありません（NUL バイトを含みます）"},
        {"twice.txt", "1,2,3=4,5,6\n#010203=0,0,0\n",
         "'{d}/twice.txt': line 2: FROM '#010203' is already changed by '{d}/twice.txt': line 1; a colour "
         "can "
         "be changed only once",
         "'{d}/twice.txt': 2 行目: FROM '#010203' は '{d}/twice.txt': 1 行目 "
         "ですでに変更されます。ひとつの色は"
         "一度しか変更できません"},
        {"outside.txt", "1,2,256=0,0,0\n",
         "'{d}/outside.txt': line 1: FROM '1,2,256' has a value outside 0..255, so no pixel can be of that "
         "colour",
         "'{d}/outside.txt': 1 行目: FROM '1,2,256' に 0..255 の外の値があり、その色の画素はありえません"},
    };
    const auto filled = [&](std::string text) {
        // Swaps each {d} for the folder's path, searching from the start again after every
        // replacement. The twice.txt message has two of them. The loop ends only because the path
        // put in does not contain "{d}" itself.
        for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir.path());
        return text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empty content writes nothing, so the load meets a path that does not exist.
        if (!c.content.empty()) WriteText(dir / c.name, c.content);
        kchanges::ChangeList list;
        // A mark to recognise the list by: the same list goes through both refused loads, and the
        // label must still be there after them.
        list.labels = {"kept"};
        // The system's words for a missing file are its own, and in Japanese
        // depend on the locale installed.
        const std::string english = Load(dir / c.name, KLanguage::english, list);
        // The whole message is compared, except for the missing file, where it is cut to the
        // length of the expected beginning because the system's words follow.
        EXPECT_EQ(c.content.empty() ? english.substr(0, filled(c.english).size()) : english,
                  filled(c.english));
        // The bool works as a factor of 0 or 1. For the missing file the message must be longer
        // than its expected beginning, so some reason has to follow it; for the other cases this
        // asks only that the message is not empty.
        EXPECT_GT(english.size(), filled(c.english).size() * c.content.empty());
        // rfind with position 0 can match at the start alone, so it tests for a prefix. In
        // Japanese every case is checked this way, not just the missing file.
        EXPECT_EQ(Load(dir / c.name, KLanguage::japanese, list).rfind(filled(c.japanese), 0), 0u);
        EXPECT_EQ(list.labels, std::vector<std::string>{"kept"});
    }
}

namespace {

using Rgb = KColourRule::Rgb;

// Four colours, and the same palette with its first and third edited.
const std::vector<Rgb> kOld = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {18, 52, 86}};
const std::vector<Rgb> kNew = {{255, 255, 0}, {0, 128, 0}, {10, 20, 30}, {18, 52, 86}};

// Six hex digits without a leading '#': {10, 20, 30} gives 0A141E. The buffer of 8 holds them and
// the terminating zero as long as each component stays within 0..255.
std::string Hex(const Rgb &c, bool lower = false) {
    char text[8];
    std::snprintf(text, sizeof text, lower ? "%02x%02x%02x" : "%02X%02X%02X", c.r, c.g, c.b);
    return text;
}

// The colours in each format a palette file comes in, as editors write
// them (line ends, a byte order mark, blanks at the ends of lines).
struct Format {
    const char *name;
    const char *extension;
    int firstLine;  // the line (or, for a colour table, the entry) the first colour is on
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    std::string (*write)(const std::vector<Rgb> &colours);
};

// The order matters: the test of bad palettes takes the GIMP writer as kFormats[0] and the hex
// writer as kFormats[3].
const Format kFormats[] = {
    {"gimp", ".gpl", 5,
     [](const std::vector<Rgb> &colours) {
         std::string text = "\xEF\xBB\xBFGIMP Palette\r\nName: Test\r\nColumns: 4\r\n# a comment\r\n";
         for (const Rgb &c : colours)
             text += std::to_string(c.r) + "\t" + std::to_string(c.g) + " " + std::to_string(c.b) +
                     "\tEntry " + Hex(c) + "\r\n";
         return text;
     }},
    {"jasc", ".pal", 4,
     [](const std::vector<Rgb> &colours) {
         std::string text = "JASC-PAL\n0100\n" + std::to_string(colours.size()) + "  \n";
         for (const Rgb &c : colours)
             text += std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " \n";
         // The extra empty line at the end must not be taken for a colour beyond the declared
         // count.
         return text + "\n";
     }},
    {"paint.net", ".txt", 3,
     [](const std::vector<Rgb> &colours) {
         // The count in this header is fixed text, so it fits only lists of four colours such as
         // kOld and kNew.
         std::string text = "; paint.net Palette File\r\n; Colors: 4\r\n";
         for (const Rgb &c : colours) text += "FF" + Hex(c) + "  \r\n";
         return text;
     }},
    {"hex", ".hex", 1,
     [](const std::vector<Rgb> &colours) {
         std::string text;
         for (const Rgb &c : colours) text += Hex(c, true) + "\n";
         return text;
     }},
    {"act", ".act", 0,
     [](const std::vector<Rgb> &colours) {
         // 256 entries of 3 bytes make 768, followed by two bytes of count and two of transparent
         // index. With a count of 4, the 252 zero entries behind the colours are padding and not
         // black.
         std::string bytes(772, '\0');
         for (size_t k = 0; k < colours.size(); ++k) {
             bytes[3 * k] = static_cast<char>(colours[k].r);
             bytes[3 * k + 1] = static_cast<char>(colours[k].g);
             bytes[3 * k + 2] = static_cast<char>(colours[k].b);
         }
         bytes[769] = static_cast<char>(colours.size());  // the count, big-endian
         bytes[771] = 1;                                  // a transparent index, which marks no change
         return bytes;
     }},
};

std::string Where(const std::string &path, const Format &format, int k) {
    return "'" + path + "': " + (format.firstLine == 0 ? "entry " : "line ") +
           std::to_string(format.firstLine + k);
}

}  // namespace

TEST(ChangeList, EachPaletteFormatMapsOntoEachOtherEntryByEntry) {
    TempDir dir;
    for (const Format &from : kFormats)
        for (const Format &to : kFormats) {
            SCOPED_TRACE(std::string(from.name) + " onto " + to.name);
            // The old- and new- prefixes keep the two files apart when a format is mapped onto
            // itself.
            const std::string oldPath = dir / (std::string("old-") + from.name + from.extension);
            const std::string newPath = dir / (std::string("new-") + to.name + to.extension);
            WriteText(oldPath, from.write(kOld));
            WriteText(newPath, to.write(kNew));
            kchanges::ChangeList list;
            std::string error;
            ASSERT_TRUE(kchanges::LoadPalettes(oldPath, newPath, KLanguage::english, list, error)) << error;
            // Only the first and third entries differ, so the two equal ones give no change. The
            // labels are the old colours in upper-case hex whatever the format, even for the hex
            // file written in lower case.
            EXPECT_EQ(list.labels, (std::vector<std::string>{"#FF0000", "#0000FF"}));
            ASSERT_EQ(list.rule.Changes().size(), 2u);
            EXPECT_EQ(list.rule.Find(kOld[0])->to, kNew[0]);
            EXPECT_EQ(list.rule.Find(kOld[2])->to, kNew[2]);
            EXPECT_EQ(list.rule.Find(kOld[1]), nullptr);
            EXPECT_EQ(list.typed[1].to[0], 10);
            // A -c given the same FROM is refused naming the palette's line.
            std::vector<kchanges::Given> given = {
                {{{0, 0, 255}, {1, 1, 1}}, "0,0,255", "-c '0,0,255=1,1,1'"}};
            // ReadPalettes adds to what given already holds, so the -c change stays first and the
            // palette's 0,0,255 comes second. Reading succeeds; the clash comes to light in
            // MakeList, which then blames the later of the two.
            ASSERT_TRUE(kchanges::ReadPalettes(oldPath, newPath, KLanguage::english, given, error)) << error;
            EXPECT_FALSE(kchanges::MakeList(given, KLanguage::english, list, error));
            EXPECT_EQ(
                error,
                Where(oldPath, from, 2) +
                    ": FROM '#0000FF' is already changed by -c '0,0,255=1,1,1'; a colour can be changed "
                    "only once");
        }
}

TEST(ChangeList, AColourTableOfAllItsEntriesAndAColourRepeatedWithItsTarget) {
    TempDir dir;
    // 768 bytes: 256 colours, no count; most of them black.
    std::string from(768, '\0'), to(768, '\0');
    // Entry 1 starts at byte 3, so this sets its red to 16 in both tables. Being equal, it must
    // not show up among the changes.
    from[3] = to[3] = '\x10';  // entry 1 stays
    to[3 * 255 + 2] = '\x40';  // entry 255: black becomes 0,0,64 ... as every black does
    for (size_t k = 2; k < 255; ++k) to[3 * k + 2] = '\x40';
    // Entry 0 is black too and needs the same target. Left at 0,0,0 it would keep black while the
    // other entries change it, and such a pair is refused.
    to[2] = '\x40';
    WriteText(dir / "a.act", from);
    WriteText(dir / "b.act", to);
    kchanges::ChangeList list;
    std::string error;
    ASSERT_TRUE(kchanges::LoadPalettes(dir / "a.act", dir / "b.act", KLanguage::english, list, error))
        << error;
    // 255 black entries with one common target come down to a single change with a single label.
    EXPECT_EQ(list.labels, std::vector<std::string>{"#000000"});
    EXPECT_EQ(list.rule.Find({0, 0, 0})->to, (Rgb{0, 0, 64}));
}

// What Windows PowerShell 5.1's ">" and Notepad's "Unicode" save: UTF-16
// with its mark, in either byte order, read as the same text. A colour table
// whose first colour looks like the mark stays a colour table.
TEST(ChangeList, TextSavedAsUtf16IsReadAsItsText) {
    const auto utf16 = [](const std::string &ascii, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        // The braces matter: std::string{c, '\0'} is a string of those two characters, whereas
        // parentheses would ask for a number of copies. ASCII needs nothing more than a zero byte
        // beside each character, after it in little-endian and before it in big-endian.
        for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
        return out;
    };
    TempDir dir;
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        WriteText(dir / "map.txt", utf16("# from a shell\r\n#FF0000=#0000FF\r\n", little));
        kchanges::ChangeList list;
        ASSERT_EQ(Load(dir / "map.txt", KLanguage::english, list), "");
        EXPECT_EQ(list.rule.Find({255, 0, 0})->to, (Rgb{0, 0, 255}));
        // Only the old palette is UTF-16 here and the new one is plain text, so each file's
        // encoding has to be found on its own.
        WriteText(dir / "old.gpl", utf16("GIMP Palette\r\n255 0 0\tred\r\n0 255 0\tgreen\r\n", little));
        WriteText(dir / "new.hex", "ff0000\n0a0b0c\n");
        std::string error;
        ASSERT_TRUE(kchanges::LoadPalettes(dir / "old.gpl", dir / "new.hex", KLanguage::english, list, error))
            << error;
        EXPECT_EQ(list.rule.Find({0, 255, 0})->to, (Rgb{10, 11, 12}));
    }
    // Cut in the middle of a pair of units: not text, as before.
    WriteText(dir / "cut.txt", utf16("#FF0000=#0000FF", true) + "\xD8");
    kchanges::ChangeList list;
    // The file has 33 bytes: 2 for the mark, 30 for the 15 characters and 1 left over. That some
    // error comes back is checked, not its wording.
    EXPECT_NE(Load(dir / "cut.txt", KLanguage::english, list), "");
    std::string table(768, '\0'), other(768, '\0');
    table[0] = '\xFF', table[1] = '\xFE';  // entry 0 is 255,254,0
    // Entry 0 becomes 1,0,0. The other 255 entries are black in both tables and so give no change.
    other[0] = '\x01';
    WriteText(dir / "mark.act", table);
    WriteText(dir / "other.act", other);
    std::string error;
    ASSERT_TRUE(kchanges::LoadPalettes(dir / "mark.act", dir / "other.act", KLanguage::english, list, error))
        << error;
    EXPECT_EQ(list.rule.Find({255, 254, 0})->to, (Rgb{1, 0, 0}));
}

TEST(ChangeList, ABadPaletteOrPairIsRefusedNamingTheFileAndLine) {
    TempDir dir;
    const std::string good = kFormats[0].write(kOld);  // GIMP, four colours
    std::string gimp5 = good + "1 2 3 five\r\n";
    struct Case {
        const char *name;
        std::string oldText, newText;  // oldText empty: no such file
        std::string error;             // {o}, {n}: the two paths
    } cases[] = {
        {"lengths", good, gimp5, "palettes '{o}' and '{n}' differ in length (4 and 5 colours)"},
        {"two targets", "GIMP Palette\n1 2 3\n4 5 6\n1 2 3 again\n", "GIMP Palette\n9 9 9\n4 5 6\n8 8 8\n",
         "'{o}': line 4: #010203 would become #080808, but '{o}': line 2 makes it #090909; a colour of the "
         "old "
         "palette can become only one colour"},
        {"unchanged and changed", "ffffff\n000000\nffffff\n", "ffffff\n000000\n0000ff\n",
         "'{o}': line 3: #FFFFFF would become #0000FF, but '{o}': line 1 makes it #FFFFFF; a colour of the "
         "old "
         "palette can become only one colour"},
        {"same", good, kFormats[3].write(kOld),
         "palettes '{o}' and '{n}' differ in no entry, so there is no change"},
        {"not a palette", "red\ngreen\n", good,
         "'{o}' is not a palette (GIMP, JASC-PAL, Paint.NET, RRGGBB lines or an Adobe colour table)"},
        {"empty", "", good, ""},  // replaced below: a missing file
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), good,
         "'{o}' is not a palette (GIMP, JASC-PAL, Paint.NET, RRGGBB lines or an Adobe colour table)"},
        {"gimp line", "GIMP Palette\n1 2 3\n1 2 300 big\n", good,
         "'{o}': line 3: '1 2 300 big' is not a line of a GIMP palette (R G B NAME)"},
        {"jasc version", "JASC-PAL\n0200\n1\n1 2 3\n", good,
         "'{o}': line 2: '0200' is not a line of a JASC-PAL palette (0100)"},
        {"jasc no count", "JASC-PAL\n0100\nthree\n", good,
         "'{o}': line 3: 'three' is not a line of a JASC-PAL palette (COUNT)"},
        {"jasc extra", "JASC-PAL\r\n0100\r\n1\r\n1 2 3 4\r\n", good,
         "'{o}': line 4: '1 2 3 4' is not a line of a JASC-PAL palette (R G B)"},
        {"jasc count", "JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n", good,
         "palette '{o}' declares 3 colours but holds 2"},
        {"jasc too many", "JASC-PAL\n0100\n257\n", good, "palette '{o}' holds more than 256 colours"},
        {"paint.net line", ";c\nFF010203\n010203\n", good,
         "'{o}': line 3: '010203' is not a line of a Paint.NET palette (AARRGGBB)"},
        {"hex line", "010203\n0102034\n", good,
         "'{o}': line 2: '0102034' is not a line of a hex palette (RRGGBB)"},
        {"not utf-8", "GIMP Palette\n1 2 3 Caf\xE9\n", good, "palette '{o}' is not text (it is not UTF-8)"},
        {"act count", std::string(768, '\x01') + std::string("\x01\x01\0\0", 4), good,
         "palette '{o}' holds more than 256 colours"},
    };
    std::string hex257;
    // The cast wraps 256 to 0, so the last line repeats 000000. There are 257 lines but 256
    // different colours, which shows that the limit counts entries, repeats included.
    for (int k = 0; k < 257; ++k)
        hex257 += "0000" + Hex({0, 0, static_cast<unsigned char>(k)}).substr(4) + "\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // These names have no extension, yet the expected messages name the format, so it must be
        // recognised from the content.
        const std::string oldPath = dir / (std::string(c.name) + "-old"),
                          newPath = dir / (std::string(c.name) + "-new");
        if (!c.oldText.empty()) WriteText(oldPath, c.oldText);
        WriteText(newPath, c.newText);
        std::string expected = c.error.empty() ? "palette '{o}' cannot be read: " : c.error;
        for (const auto &[mark, path] : {std::pair{"{o}", oldPath}, std::pair{"{n}", newPath}})
            for (size_t at; (at = expected.find(mark)) != std::string::npos;) expected.replace(at, 3, path);
        kchanges::ChangeList list;
        std::string error;
        EXPECT_FALSE(kchanges::LoadPalettes(oldPath, newPath, KLanguage::english, list, error));
        // The system's words for a missing file are its own.
        EXPECT_EQ(c.error.empty() ? error.substr(0, expected.size()) : error, expected);
        // A refusal leaves the list with no changes, even when the fault lies in a late line.
        EXPECT_EQ(list.Size(), 0u);
    }
    // More than 256 lines; a folder; a file past the bound.
    WriteText(dir / "many.hex", hex257);
    // With the 8 bytes added below, the file is just past the bound of 4 MiB.
    std::string tooLarge(size_t{4} << 20, ' ');
    tooLarge += "\n010203\n";
    WriteText(dir / "large.hex", tooLarge);
    // The division operator binds tighter than +, so each path is joined before the message is put
    // together. The names are spelled as std::string so that the three pairs have one type, which
    // the braced list needs. The empty name stands for the folder itself.
    for (const auto &[name, expected] :
         {std::pair{std::string("many.hex"),
                    "palette '" + dir / "many.hex" + "' holds more than 256 colours"},
          std::pair{std::string("large.hex"),
                    "palette '" + dir / "large.hex" + "' is larger than 4 MiB, too large for a palette file"},
          std::pair{std::string(), "palette '" + dir / "" + "' cannot be read: "}}) {
        kchanges::ChangeList list;
        std::string error;
        // many.hex is too long as a new palette as well, so the messages expected for large.hex
        // and the folder also show that a fault in the old palette is reported first.
        EXPECT_FALSE(kchanges::LoadPalettes(dir / name, dir / "many.hex", KLanguage::english, list, error));
        // A folder: in the system's words.
        EXPECT_EQ(name.empty() ? error.substr(0, expected.size()) : error, expected);
        // Only the folder's message must go on past the expected beginning; for the named files
        // the factor is 0.
        EXPECT_GT(error.size(), expected.size() * name.empty());
    }
    // The window shows the reasons in Japanese.
    kchanges::ChangeList list;
    std::string error;
    WriteText(dir / "a.gpl", good);
    WriteText(dir / "b.gpl", gimp5);
    EXPECT_FALSE(kchanges::LoadPalettes(dir / "a.gpl", dir / "b.gpl", KLanguage::japanese, list, error));
    EXPECT_EQ(error,
              "パレット '" + dir / "a.gpl" + "' と '" + dir / "b.gpl" + "' は長さが違います（4 色と 5 色）");
    WriteText(dir / "c.hex", "010203\nzz\n");
    // The two files differ in length too, but the unreadable line is what must be reported, so the
    // lines are checked before the lengths are compared.
    EXPECT_FALSE(kchanges::LoadPalettes(dir / "c.hex", dir / "b.gpl", KLanguage::japanese, list, error));
    EXPECT_EQ(error, "'" + dir / "c.hex" + "': 2 行目: 'zz' は hex パレットの行ではありません（RRGGBB）");
}
