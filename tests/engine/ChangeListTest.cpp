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

void WriteText(const std::string &path, const std::string &text) {
    WriteAll(path, FromString(text));
}

std::string Load(const std::string &path, KLanguage language, kchanges::ChangeList &list) {
    std::string error;
    const bool loaded = kchanges::LoadMap(path, language, list, error);
    EXPECT_EQ(loaded, error.empty()) << error;
    return error;
}

}  // namespace

TEST(ChangeList, AMapGivesItsChangesInOrderWithTheirLabels) {
    TempDir dir;
    WriteText(dir / "map.txt", "\xEF\xBB\xBF# two changes\r\n255,0,0 #00FF00\r\n\n  #0000ff = 1,2,3  \r\n");
    kchanges::ChangeList list;
    ASSERT_EQ(Load(dir / "map.txt", KLanguage::japanese, list), "");
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.labels, (std::vector<std::string>{"255,0,0", "#0000ff"}));
    EXPECT_EQ(list.typed[1].to[2], 3);
    EXPECT_EQ(list.rule.Find({255, 0, 0})->to, (KColourRule::Rgb{0, 255, 0}));
    EXPECT_EQ(list.rule.Find({0, 0, 255})->to, (KColourRule::Rgb{1, 2, 3}));
    EXPECT_EQ(list.rule.Find({0, 255, 0}), nullptr);
}

TEST(ChangeList, ABadMapIsRefusedInEitherLanguageAndLeavesTheListAsItWas) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string content;  // empty: no such file
        const char *english, *japanese;
    } cases[] = {
        {"none.txt", "", "map file '{d}/none.txt' cannot be read: No such file or directory",
         "マップファイル '{d}/none.txt' を読み込めません: "},
        {"bad.txt", "1,2,3=4,5,6\nred=blue\n",
         "'{d}/bad.txt': line 2: 'red=blue' is not a change (FROM TO or FROM=TO, each R,G,B with whole "
         "numbers "
         "or #RRGGBB)",
         "'{d}/bad.txt': 2 行目: 'red=blue' は変更ではありません（FROM TO か FROM=TO、それぞれ整数の R,G,B "
         "か "
         "#RRGGBB）"},
        {"empty.txt", "# nothing\n\n", "map file '{d}/empty.txt' holds no change",
         "マップファイル '{d}/empty.txt' には変更がひとつもありません"},
        {"nul.txt", std::string("1,2,3=4,5,6\n\0", 13),
         "map file '{d}/nul.txt' is not text (it holds a NUL byte)",
         "マップファイル '{d}/nul.txt' はテキストではありません（NUL バイトを含みます）"},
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
        for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir.path());
        return text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.content.empty()) WriteText(dir / c.name, c.content);
        kchanges::ChangeList list;
        list.labels = {"kept"};
        EXPECT_EQ(Load(dir / c.name, KLanguage::english, list), filled(c.english));
        // The system's words for a missing file depend on the locale installed.
        EXPECT_EQ(Load(dir / c.name, KLanguage::japanese, list).rfind(filled(c.japanese), 0), 0u);
        EXPECT_EQ(list.labels, std::vector<std::string>{"kept"});
    }
}
