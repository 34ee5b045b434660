// The map file's text check, piece by piece, and the engine's words with the
// names in them shown as the command line shows names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JsonLine.h"
#include "KFile.h"
#include "ShownName.h"
#include "TextFile.h"

using swapcli::TextCheck;

namespace {

// What the whole of text is: text, or the first fault in it.
TextCheck::Verdict Whole(const std::string &text) {
    TextCheck check;
    const TextCheck::Verdict verdict = check.Add(text);
    return verdict != TextCheck::text ? verdict : check.End();
}

}  // namespace

// Cut anywhere, in two or in single bytes, text is judged as it is whole; a
// verdict once reached stays.
TEST(CliTextCheck, PiecesCutAnywhereAreJudgedAsTheWhole) {
    const struct {
        std::string text;
        TextCheck::Verdict verdict;
    } cases[] = {
        {"", TextCheck::text},
        {"255,0,0 0,0,255\n", TextCheck::text},
        {"# \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 caf\xC3\xA9\n",
         TextCheck::text},  // 日本, an emoji, café
        {"\xEF\xBB\xBF# byte order mark", TextCheck::text},
        {"\xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF", TextCheck::text},  // U+D7FF, U+E000, U+10FFFF
        {std::string("a\0b", 3), TextCheck::nul},
        {"caf\xE9 ", TextCheck::notUtf8},                    // Latin-1
        {"\xC0\xAF", TextCheck::notUtf8},                    // overlong
        {"\xE0\x9F\xBF", TextCheck::notUtf8},                // overlong
        {"\xF0\x8F\xBF\xBF", TextCheck::notUtf8},            // overlong
        {"\xED\xA0\x80", TextCheck::notUtf8},                // a surrogate
        {"\xF4\x90\x80\x80", TextCheck::notUtf8},            // past U+10FFFF
        {"\xF5\x80\x80\x80", TextCheck::notUtf8},            // no such lead
        {"\x80", TextCheck::notUtf8},                        // a stray continuation
        {"ok \xE6\x97", TextCheck::notUtf8},                 // cut short by the end
        {"\xF0\x9F\x98", TextCheck::notUtf8},                // cut short by the end
        {"\xE6\x97x", TextCheck::notUtf8},                   // cut short by the next byte
        {std::string("\xE6\x97\0", 3), TextCheck::notUtf8},  // the same, by a NUL
        {std::string("\xE9\0", 2), TextCheck::notUtf8},      // the first fault counts
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(swapcli::ShownName(c.text));
        EXPECT_EQ(Whole(c.text), c.verdict);
        // The verdict agrees with the checks the names use.
        if (c.text.find('\0') == std::string::npos) {
            EXPECT_EQ(c.verdict == TextCheck::text, swapcli::IsUtf8(c.text));
        }
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            TextCheck check;
            TextCheck::Verdict verdict = check.Add(std::string_view(c.text).substr(0, cut));
            // Only what the first piece holds can have been judged so far.
            if (verdict != TextCheck::text) {
                EXPECT_EQ(verdict, c.verdict) << "cut at " << cut;
            }
            verdict = check.Add(std::string_view(c.text).substr(cut));
            EXPECT_EQ(verdict == TextCheck::text ? check.End() : verdict, c.verdict) << "cut at " << cut;
        }
        TextCheck bytes;
        TextCheck::Verdict verdict = TextCheck::text;
        for (char b : c.text) verdict = bytes.Add(std::string_view(&b, 1));
        EXPECT_EQ(verdict == TextCheck::text ? bytes.End() : verdict, c.verdict) << "byte by byte";
    }
}

// A sequence cut by the end of a piece is fine until the next piece says
// otherwise; a fault is told at the byte that shows it.
TEST(CliTextCheck, ACutSequenceWaitsForTheNextPiece) {
    TextCheck check;
    EXPECT_EQ(check.Add("# \xF0\x9F"), TextCheck::text);
    EXPECT_EQ(check.Add("\x98"), TextCheck::text);
    EXPECT_EQ(check.Add("\x80\n"), TextCheck::text);
    EXPECT_EQ(check.End(), TextCheck::text);

    TextCheck bad;
    EXPECT_EQ(bad.Add("\xE6"), TextCheck::text);
    EXPECT_EQ(bad.Add("A"), TextCheck::notUtf8);
    EXPECT_EQ(bad.Add("plain"), TextCheck::notUtf8) << "a verdict stays";

    TextCheck early;
    EXPECT_EQ(early.Add("\xE0\x80"), TextCheck::notUtf8) << "an overlong form is told at its second byte";
}

// The engine's words name a path as a name value: rendered for the command
// line, it is shown as the file's own name would be; the window's words keep
// it as it is. A long path is rendered whole.
TEST(CliOutcomeText, NameValuesAreShownThroughTheFunctionGiven) {
    const std::string odd = "/tmp/e\x1B[31m\nx\xE9/a.bmp.orig";
    const KOutcome outcome(kfBackupExists, "its backup %s already exists", "バックアップ %s がすでにあります",
                           {kfile::ValueOf(odd)});
    EXPECT_EQ(outcome.Text(), "its backup " + odd + " already exists");
    EXPECT_EQ(outcome.TextJa(), "バックアップ " + odd + " がすでにあります");
    EXPECT_EQ(outcome.Text(swapcli::ShownName),
              "its backup $'/tmp/e\\e[31m\\nx\\xE9/a.bmp.orig' already exists");
    EXPECT_EQ(outcome.TextJa(swapcli::ShownName),
              "バックアップ $'/tmp/e\\e[31m\\nx\\xE9/a.bmp.orig' がすでにあります");

    // Words and numbers are not names: untouched.
    const KOutcome nested(
        kfWrittenAsNew, "written as a new file (overwrite failed: %s); %s, %d", "%s %s %d",
        {kfile::ValueOf(kfNoSpace), kfile::ValueOf(kfile::Words{"a\nb", "c"}), kfile::ValueOf(7)});
    EXPECT_EQ(nested.Text(swapcli::ShownName),
              "written as a new file (overwrite failed: no space left on the device); a\nb, 7");

    const std::string deep = "/" + std::string(5000, 'd') + "/f.bmp.orig";
    const KOutcome longOne(kfBackupExists, "its backup %s already exists", "%s", {kfile::ValueOf(deep)});
    EXPECT_EQ(longOne.Text(), "its backup " + deep + " already exists");
    EXPECT_EQ(longOne.Text(swapcli::ShownName), "its backup " + deep + " already exists");
    const KOutcome padded(kfBackupExists, "[%-6s]", "%s", {kfile::ValueOf("ab")});
    EXPECT_EQ(padded.Text(), "[ab    ]");
}
