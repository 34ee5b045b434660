/*
 * Holds the command line's messages in English and Japanese and picks the language to use. Say
 * takes a message's number as its index into one table, which is why the rows must follow the
 * order of Msg; a compile-time check enforces that. KFill then puts the values into the chosen
 * text. LanguageOfLocale works out a language from the environment, and ReasonWords makes the same
 * choice between languages for the engine's failure reasons.
 */
#include "Messages.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "KWords.h"

namespace swapcli {

namespace {

// One message in both languages. The placeholders are numbered, so each language can order them as
// its grammar needs or leave one out: ofLabel is "{1} of {2}" in English but has {2} first in
// Japanese, and the plural ending {2} of pixels has no place in the Japanese text. A change to
// what a number means has to be made in both texts and at each call of Say.
struct Words {
    Msg message;
    // Some texts are pieces of others. leftAsIs begins with a space in English because {3} follows
    // {2} directly in wouldChange, while the Japanese needs none.
    const char *english;
    const char *japanese;
};

// In the order of Msg.
constexpr Words kWords[] = {
    {Msg::tryHelp, "Try 'tavelin-swap --help' for more information.",
     "詳しくは 'tavelin-swap --help' を見てください。"},
    {Msg::unknownOption, "unknown option {1}", "{1} というオプションはありません"},
    {Msg::inCluster, "{1} in {2}", "{1}（{2} の中）"},
    {Msg::needsValue, "option '{1}' needs a value", "オプション '{1}' には値が要ります"},
    {Msg::needsNumber, "option '{1}' needs a number", "オプション '{1}' には数が要ります"},
    {Msg::notJobs, "{1} is not a number of jobs (a whole number from 1 up)",
     "{1} はジョブ数ではありません（1 以上の整数）"},
    {Msg::notBackupSuffix, "{1} is not a backup suffix (the end of a file name)",
     "{1} はバックアップの接尾辞ではありません（ファイル名の末尾）"},
    {Msg::coloursWithChanges,
     "COLOUR1 COLOUR2 cannot go with -c or -m (a file named {1} can be given as ./{2})",
     "COLOUR1 COLOUR2 は -c や -m と一緒には使えません（{1} という名前のファイルは ./{2} と指定できます）"},
    {Msg::missing, "missing {1}", "{1} がありません"},
    {Msg::notColour, "{1} is not a colour for {2} (R,G,B with whole numbers, or #RRGGBB)",
     "{1} は {2} の色ではありません（整数の R,G,B か #RRGGBB）"},
    {Msg::notChangeForC, "{1} is not a change for -c (FROM=TO, each R,G,B with whole numbers or #RRGGBB)",
     "{1} は -c の変更ではありません（FROM=TO、それぞれ整数の R,G,B か #RRGGBB）"},
    {Msg::noChange, "-c and -m give no change", "-c と -m に変更がひとつもありません"},
    {Msg::noPatternMatch, "no file matches this pattern", "このパターンに合うファイルがありません"},
    {Msg::folderWithoutR, "a folder (-r processes the image files in it)",
     "フォルダです（-r を付けると中の画像ファイルを処理します）"},
    {Msg::folderUnreadable, "a folder that cannot be read: {1}", "読み込めないフォルダです: {1}"},
    {Msg::skippedLink, "{1}: skipped, a link to a folder", "{1}: フォルダへのリンクなので飛ばしました"},
    {Msg::wouldChange, "{1}: would change {2}{3}", "{1}: {2}を変更し、{3}"},
    {Msg::leftAsIs, " and be left as it is", "そのままにします"},
    {Msg::rewrittenAs, " and be rewritten as {1}", "{1} として書き直します"},
    {Msg::rewrittenOwnFormat, " and be rewritten in its own format", "元の形式で書き直します"},
    {Msg::rewrittenBmp, " and be rewritten as a 24-bit BMP", "24 ビット BMP として書き直します"},
    {Msg::doneChanged, "{1}: done, changed {2}", "{1}: 完了、{2}を変更しました"},
    {Msg::doneLeft, "{1}: done, changed {2}; left as it was",
     "{1}: 完了、{2}を変更しました。ファイルはそのままです"},
    {Msg::done, "{1}: done", "{1}: 完了"},
    {Msg::keptAs, "{1} as {2}", "{1}（{2}）"},
    {Msg::otherFileKept,
     "changed by another program during the replace; the new picture is under {1}, and what that program had "
     "written was kept as {2}",
     "置き換えの間に別のプログラムが変更しました。新しい画像は {1} にあり、そのプログラムが書いたものは {2} "
     "として残しました"},
    {Msg::wouldBeRefused, "would change {1}, but the write would be refused: {2}",
     "{1}を変更しますが、書き込みは拒否されます: {2}"},
    {Msg::wouldFail, "would fail: {1}", "失敗します: {1}"},
    {Msg::noPixel, "no pixel", "0 画素"},
    {Msg::changedIntoItself, "no pixel ({1} is changed into itself, found in {2})",
     "0 画素（{1} はそれ自身に変わります。{2}で見つかりました）"},
    {Msg::pixels, "{1} pixel{2}", "{1} 画素"},
    {Msg::perChange, "{1} ({2})", "{1}（{2}）"},
    {Msg::ofLabel, "{1} of {2}", "{2} が {1}"},
    {Msg::labelSeparator, "; ", "、"},
    {Msg::equalColours, "no pixel (colour 1 equals colour 2, found in {1})",
     "0 画素（色 1 と色 2 が同じで、{1}で見つかりました）"},
    {Msg::ofColours, "{1} ({2} of colour 1, {3} of colour 2)", "{1}（色 1 が {2}、色 2 が {3}）"},
    {Msg::files, "{1} file{2}", "{1} 個のファイル"},
    {Msg::summary, "{1} done, {2} failed", "{1}が完了、{2} 個が失敗"},
    {Msg::summaryDry, "{1} would be done, {2} would fail; nothing was written",
     "{1}が完了、{2} 個が失敗する見込みです。何も書き込んでいません"},
    {Msg::cannotWriteResults, "cannot write the results to standard output",
     "結果を標準出力に書き込めません"},
    {Msg::stoppedDuringOverwrite,
     "{1}: stopped during its overwrite, which may have left it half-written; the complete result is kept as "
     "{2}",
     "{1}: 上書きの途中で止めたため、書きかけかもしれません。完全な結果は {2} として残しました"},
    {Msg::paletteAlone, "option '{1}' needs '{2}' too", "オプション '{1}' には '{2}' も要ります"},
    {Msg::paletteTwice, "option '{1}' is given twice; it takes one palette",
     "オプション '{1}' が二度指定されています。パレットはひとつだけです"},
    {Msg::coloursWithPalettes,
     "COLOUR1 COLOUR2 cannot go with --from-palette and --to-palette (a file named {1} can be given as "
     "./{2})",
     "COLOUR1 COLOUR2 は --from-palette と --to-palette と一緒には使えません（{1} という名前のファイルは "
     "./{2} "
     "と指定できます）"},
};

// Compares each row's message with its position. It says nothing about rows missing at the end:
// without the last row, those left would still match.
constexpr bool InOrder() {
    for (size_t i = 0; i < std::size(kWords); ++i)
        if (kWords[i].message != static_cast<Msg>(i)) return false;
    return true;
}
// The count catches a message added to Msg without words, and InOrder catches rows that are
// swapped or put in the wrong place. Either one stops the build, where Say would otherwise show
// the wrong text. A new message therefore needs its row at the same place as its enumerator,
// before Msg::count.
static_assert(std::size(kWords) == static_cast<size_t>(Msg::count) && InOrder(),
              "words for each message, in order");

}  // namespace

std::string Say(Language language, Msg message, std::initializer_list<std::string> values) {
    // Not checked at run time: message must be one that has a row. Msg::count would read one past
    // the end.
    const Words &words = kWords[static_cast<size_t>(message)];
    return KFill(language == Language::japanese ? words.japanese : words.english, values);
}

// When no variable is set, language keeps the value the caller gave it.
bool LanguageOfLocale(Language &language) {
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        // An empty variable counts as unset, so LC_ALL="" lets LANG decide.
        if (!value || !*value) continue;
        // The character after "ja" must end the language code, so "ja_JP.UTF-8" and "ja.UTF-8" are
        // Japanese but "jam" is not. Plain "ja" matches too, because strchr also finds the
        // terminating zero of its set. The strncmp has to come first: it makes sure that value[2]
        // lies within the string.
        const bool ja = std::strncmp(value, "ja", 2) == 0 && std::strchr("_.@", value[2]);
        // The first variable that is set decides, even if it names neither language: LC_ALL=C
        // gives English although LANG may be ja_JP.UTF-8.
        language = ja ? Language::japanese : Language::english;
        return true;
    }
    return false;
}

const char *ReasonWords(KFailure reason, Language language) {
    return language == Language::japanese ? KFailureTextJa(reason) : KFailureText(reason);
}

}  // namespace swapcli
