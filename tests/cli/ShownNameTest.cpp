// How names are shown: printable UTF-8 as it is, anything that could act on
// a terminal or split a line quoted as $'...' that a shell reads back as the
// very same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "ShownName.h"
#include "Spawn.h"
#include "SwapTool.h"

using swapcli::ShownName;

namespace {

#ifdef _WIN32
// No POSIX shell to read names back with; the quoted forms are still checked
// against the table and for harmlessness.
constexpr bool kShell = false;
std::string ReadBackByShell(const std::string &) {
    return {};
}
#else
constexpr bool kShell = true;

// What bash makes of a shown name as a word of a command; empty with a
// failure when bash cannot be run.
std::string ReadBackByShell(const std::string &shown) {
    return testfiles::Spawn({"bash", "-c", "printf %s " + shown}).out;
}
#endif

// No byte of the shown form may be a control character of any kind, and the
// whole must be UTF-8 a terminal prints as text.
void ExpectHarmless(const std::string &shown) {
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        ASSERT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << i << " of " << shown;
        if (c == 0xC2 && i + 1 < shown.size()) {
            ASSERT_GE(static_cast<unsigned char>(shown[i + 1]), 0xA0) << "C1 at " << i;
        }
    }
}

}  // namespace

TEST(ShownName, PrintableNamesPassAndOthersAreQuotedAndEscaped) {
    const struct {
        const char *what;
        std::string name, shown;
    } cases[] = {
        {"plain", "a.bmp", "a.bmp"},
        {"path with spaces", "my pictures/a b.bmp", "my pictures/a b.bmp"},
        {"Japanese", "写真/日本語のファイル.bmp", "写真/日本語のファイル.bmp"},
        {"four-byte character", "\xF0\x9F\x8E\xA8.bmp", "\xF0\x9F\x8E\xA8.bmp"},
        {"no-break space, first past C1",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"quote and backslash in a printable name", "it's a\\b", "it's a\\b"},
        {"escape sequence", "e\x1B[31mred.bmp", "$'e\\e[31mred.bmp'"},
        {"newline", "two\nlines.bmp", "$'two\\nlines.bmp'"},
        {"tab and carriage return", "a\tb\rc", "$'a\\tb\\rc'"},
        {"other C0 and DEL",
         "a\x01"
         "b\x7F",
         "$'a\\x01b\\x7F'"},
        {"C1 control (CSI) in UTF-8",
         "a\xC2\x9B"
         "31m",
         "$'a\\xC2\\x9B31m'"},
        {"C1 control U+0080", "\xC2\x80", "$'\\xC2\\x80'"},
        {"Latin-1 byte", "caf\xE9.bmp", "$'caf\\xE9.bmp'"},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "$'a\\xC0\\xAFb'"},
        {"cut sequence at the end", "\xE6\x97", "$'\\xE6\\x97'"},
        {"surrogate", "\xED\xA0\x80", "$'\\xED\\xA0\\x80'"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "$'\\xF4\\x90\\x80\\x80'"},
        {"printable kept inside quotes", "日本\n語", "$'日本\\n語'"},
        {"quote and backslash once quoted", "it's\\\n", "$'it\\'s\\\\\\n'"},
        {"looks quoted already", "$'a'", "$'$\\'a\\''"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = ShownName(c.name);
        EXPECT_EQ(shown, c.shown);
        ExpectHarmless(shown);
        if (kShell && shown != c.name) {
            EXPECT_EQ(ReadBackByShell(shown), c.name);
        }
    }
}

// Names made of random bytes, weighted towards the awkward ones: each is
// shown harmlessly and comes back from the shell byte for byte.
TEST(ShownName, RandomBytesAlwaysHarmlessAndReadBackExactly) {
    std::mt19937 random(20240611);
    const unsigned char awkward[] = {0x1B, '\n', '\r', '\t', 0x7F, 0xC2, 0x9B, 0x80, 0xE6,
                                     0x97, 0xA5, 0xFF, '\'', '\\', '$',  'a',  ' ',  0xF0};
    for (int round = 0; round < 40; ++round) {
        std::string name;
        const size_t length = 1 + random() % 12;
        for (size_t i = 0; i < length; ++i) {
            unsigned char c = awkward[random() % sizeof awkward];
            if (random() % 3 == 0) c = static_cast<unsigned char>(1 + random() % 255);  // no NUL in a name
            name += static_cast<char>(c);
        }
        SCOPED_TRACE(testing::Message() << "round " << round);
        const std::string shown = ShownName(name);
        ExpectHarmless(shown);
        if (kShell) {
            EXPECT_EQ(ReadBackByShell(shown), name);
        }
    }
}

// The line for each kind of result, the kept copy named and quoted like the
// file.
TEST(ShownName, ResultLinesQuoteTheFileAndTheKeptCopy) {
    swapcli::FileResult kept(1, kfCopyKept);
    kept.keptCopy =
        "dir/.x\x1B"
        "y.bmp.tavelin-1";
    swapcli::FileResult counted(0, kfNone);
    counted.counted = true;
    counted.count.first = 1;
    counted.count.second = 2;
    swapcli::FileResult refused = counted;
    refused.result = 1;
    refused.reason = kfPermission;
    swapcli::FileResult same(0, kfNone);
    same.counted = true;
    same.count.same = true;
    same.count.first = 7;
    const struct {
        const char *what;
        swapcli::FileResult result;
        bool dry;
        std::string line;
    } cases[] = {
        {"done", swapcli::FileResult(0, kfNone), false, "$'a\\nb': done"},
        {"failed", swapcli::FileResult(1, kfTruncated), false, "tavelin-swap: $'a\\nb': file ends early"},
        {"copy kept", kept, false,
         "tavelin-swap: $'a\\nb': could not be overwritten; the complete result was kept as "
         "$'dir/.x\\ey.bmp.tavelin-1'"},
        {"done and counted", counted, false,
         "$'a\\nb': done, changed 3 pixels (1 of colour 1, 2 of colour 2)"},
        {"dry run", counted, true,
         "$'a\\nb': would change 3 pixels (1 of colour 1, 2 of colour 2) and be rewritten as a 24-bit BMP"},
        {"dry run, equal colours", same, true,
         "$'a\\nb': would change no pixel (colour 1 equals colour 2, found in 7 pixels) and be rewritten as "
         "a "
         "24-bit BMP"},
        {"dry run, write refused", refused, true,
         "tavelin-swap: $'a\\nb': would change 3 pixels (1 of colour 1, 2 of colour 2), but the write would "
         "be "
         "refused: permission denied"},
        {"dry run, not loaded", swapcli::FileResult(1, kfNotImage), true,
         "tavelin-swap: $'a\\nb': would fail: not a BMP, PNM, GIF or PNG file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(swapcli::ResultLine("a\nb", c.result, c.dry), c.line);
    }
}
