/*
 * Turns a message number and a language into finished text. A constant table holds an English and
 * a Japanese template for each message; KSay picks the row by using the enum value as an index,
 * picks the language, and hands the template to KFill, which puts the values in. The lookup does
 * no search, so it depends on the rows standing in enum order, which is checked when the file is
 * compiled.
 */
#include "KWords.h"

#include <iterator>

namespace {

// One message in both languages. The same values fill either template, so a number such as {2}
// must mean the same thing in both, though its place in the sentence may differ.
struct Words {
    KWord word;
    const char *english;
    const char *japanese;
};

// In the order of KWord.
constexpr Words kWords[] = {
    {KWord::systemError, "error {1}", "システムのエラー {1}"},
    {KWord::notFileName, "not a file name", "ファイル名ではありません"},
    {KWord::mapCannotRead, "map file {1} cannot be read: {2}", "マップファイル {1} を読み込めません: {2}"},
    {KWord::mapTooLarge, "map file {1} is larger than 4 MiB, too large for a map file",
     "マップファイル {1} は 4 MiB を超えていて、マップファイルとしては大きすぎます"},
    {KWord::mapNul, "map file {1} is not text (it holds a NUL byte)",
     "マップファイル {1} はテキストではありません（NUL バイトを含みます）"},
    {KWord::mapNotUtf8, "map file {1} is not text (it is not UTF-8)",
     "マップファイル {1} はテキストではありません（UTF-8 ではありません）"},
    {KWord::mapLine, "{1}: line {2}", "{1}: {2} 行目"},
    {KWord::mapNotChange,
     "{1}: {2} is not a change (FROM TO or FROM=TO, each R,G,B with whole numbers or #RRGGBB)",
     "{1}: {2} は変更ではありません（FROM TO か FROM=TO、それぞれ整数の R,G,B か #RRGGBB）"},
    {KWord::mapNoChange, "map file {1} holds no change", "マップファイル {1} には変更がひとつもありません"},
    {KWord::tooManyChanges, "{1} changes given; at most {2} can be made at once",
     "変更が {1} 個あります。一度にできるのは {2} 個までです"},
    {KWord::fromOutside, "{1}: FROM {2} has a value outside 0..255, so no pixel can be of that colour",
     "{1}: FROM {2} に 0..255 の外の値があり、その色の画素はありえません"},
    {KWord::fromTwice, "{1}: FROM {2} is already changed by {3}; a colour can be changed only once",
     "{1}: FROM {2} は {3} ですでに変更されます。ひとつの色は一度しか変更できません"},
    {KWord::paletteCannotRead, "palette {1} cannot be read: {2}", "パレット {1} を読み込めません: {2}"},
    {KWord::paletteTooLarge, "palette {1} is larger than 4 MiB, too large for a palette file",
     "パレット {1} は 4 MiB を超えていて、パレットファイルとしては大きすぎます"},
    {KWord::paletteNotUtf8, "palette {1} is not text (it is not UTF-8)",
     "パレット {1} はテキストではありません（UTF-8 ではありません）"},
    {KWord::notPalette,
     "{1} is not a palette (GIMP, JASC-PAL, Paint.NET, RRGGBB lines or an Adobe colour table)",
     "{1} はパレットではありません（GIMP、JASC-PAL、Paint.NET、RRGGBB の行、Adobe "
     "のカラーテーブルのどれでもあ"
     "りません）"},
    {KWord::paletteNotEntry, "{1}: {2} is not a line of a {3} palette ({4})",
     "{1}: {2} は {3} パレットの行ではありません（{4}）"},
    {KWord::paletteEntry, "{1}: entry {2}", "{1}: {2} 番の項目"},
    {KWord::paletteTooMany, "palette {1} holds more than 256 colours",
     "パレット {1} には 256 を超える色があります"},
    {KWord::paletteDeclares, "palette {1} declares {2} colours but holds {3}",
     "パレット {1} は {2} 色と宣言していますが、{3} 色を含みます"},
    {KWord::paletteLengths, "palettes {1} and {2} differ in length ({3} and {4} colours)",
     "パレット {1} と {2} は長さが違います（{3} 色と {4} 色）"},
    {KWord::paletteTwoTargets,
     "{1}: {2} would become {3}, but {4} makes it {5}; a colour of the old palette can become only one "
     "colour",
     "{1}: {2} は {3} になりますが、{4} では {5} になります。古いパレットの色はひとつの色にしかなれません"},
    {KWord::paletteSame, "palettes {1} and {2} differ in no entry, so there is no change",
     "パレット {1} と {2} はどの項目も同じで、変更がひとつもありません"},
};

// Compares each row's word with its own position, so two swapped rows or a repeated one give
// false.
constexpr bool InOrder() {
    for (size_t i = 0; i < std::size(kWords); ++i)
        if (kWords[i].word != static_cast<KWord>(i)) return false;
    return true;
}
// The size test catches a word added to the enum without a row, which would otherwise let KSay
// read past the table.
static_assert(std::size(kWords) == static_cast<size_t>(KWord::count) && InOrder(),
              "words for each message, in order");

}  // namespace

std::string KFill(std::string_view text, std::initializer_list<std::string> values) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A digit becomes an index from 0, so {1} gives 0. {0} wraps round to a huge number and
        // fails the test below, as does 9 for ordinary text, provided at most nine values are
        // passed.
        const size_t n = i + 2 < text.size() && text[i] == '{' && text[i + 2] == '}'
                             ? static_cast<size_t>(text[i + 1] - '1')
                             : 9;
        // A number with no value stays as written: "{1}: line {2}" with only "a" gives "a: line
        // {2}". Inserted values are not scanned again, so braces inside a file name are kept.
        if (n < values.size()) {
            out += values.begin()[n];
            // The loop's own step passes the third character.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string KSay(KLanguage language, KWord word, std::initializer_list<std::string> values) {
    // The index is unchecked, so word must not be KWord::count.
    const Words &words = kWords[static_cast<size_t>(word)];
    return KFill(language == KLanguage::japanese ? words.japanese : words.english, values);
}
