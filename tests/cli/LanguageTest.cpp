// tavelin-swap in the user's language: the built program under a Japanese
// and an English locale (on Windows the Wine child's LANG), every message in
// one language and the --json lines the same in both.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include "Child.h"
#endif

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Spawn.h"
#include "TestFiles.h"

using namespace testfiles;

#ifndef _WIN32
extern char **environ;
#endif

namespace {

// The program run in folder cwd with LANG set to lang, LC_ALL and
// LC_MESSAGES unset; this process's own environment as it was afterwards.
Spawned RunIn(const char *lang, const std::vector<std::string> &args, const std::string &cwd) {
#ifdef _WIN32
    Spawned run;
    // Wine takes the child's locale from these; one left out would come
    // from the Wine stage's own environment.
    char saved[2][256] = {};
    const char *names[] = {"LC_ALL", "LANG"};
    for (int i = 0; i < 2; ++i) {
        GetEnvironmentVariableA(names[i], saved[i], sizeof saved[i]);
        SetEnvironmentVariableA(names[i], lang);
    }
    const ChildResult child = Child(TAVELIN_SWAP_EXE, args, cwd).Wait();
    for (int i = 0; i < 2; ++i) SetEnvironmentVariableA(names[i], saved[i]);
    run.status = static_cast<int>(child.status);
    run.out = child.out;
    run.err = child.err;
    return run;
#else
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LC_ALL=", 0) != 0 && entry.rfind("LC_MESSAGES=", 0) != 0 &&
            entry.rfind("LANG=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back(std::string("LANG=") + lang);
    std::vector<std::string> argv{TAVELIN_SWAP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, {cwd, &env});
#endif
}

Bytes RedBluePicture() {
    BmpBuilder b;
    b.width = 2;
    b.rows = {Row24({0xFF0000, 0x0000FF})};
    return b.Build();
}

// Columns on a terminal: a character of East Asian width W or F takes two.
// Enough of the table for this help: CJK, kana, fullwidth forms.
size_t Columns(const std::string &line) {
    size_t columns = 0;
    for (size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length && i + k < line.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                          (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                          (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                          (code >= 0xFFE0 && code <= 0xFFE6);
        columns += wide ? 2 : 1;
        i += length;
    }
    return columns;
}

// Whether text holds a run of ASCII letters as long as an English word of
// the messages ("done", "failed", "cannot"): Japanese messages hold none
// but names, codes and option names, which the checks below leave out.
bool HasEnglishWords(std::string text, const std::vector<std::string> &allowed) {
    for (const std::string &word : allowed)
        for (size_t at; (at = text.find(word)) != std::string::npos;) text.erase(at, word.size());
    size_t run = 0;
    for (const char c : text) {
        run = ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? run + 1 : 0;
        if (run >= 4) return true;
    }
    return false;
}

}  // namespace

TEST(CliLanguage, JapaneseUnderAJapaneseLocaleEnglishOtherwiseJsonTheSame) {
    TempDir dir;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string english, japanese;  // in standard output and error together
    } cases[] = {
        {{"-q", "255,0,0", "0,0,255", "a.bmp"},
         0,
         "a.bmp: done\n1 file done, 0 failed\n",
         "a.bmp: 完了\n1 個のファイルが完了、0 個が失敗\n"},
        {{"-qv", "255,0,0", "0,0,255", "a.bmp"},
         0,
         "a.bmp: done, changed 2 pixels (1 of colour 1, 1 of colour 2)",
         "a.bmp: 完了、2 画素（色 1 が 1、色 2 が 1）を変更しました"},
        {{"-q", "255,0,0", "0,0,255", "missing.bmp"},
         1,
         "tavelin-swap: missing.bmp: no such file\n",
         "tavelin-swap: missing.bmp: ファイルがありません\n"},
        {{"-qn", "1,1,1", "2,2,2", "a.bmp", "not.bmp"},
         1,
         "1 file would be done, 1 would fail; nothing was written\n",
         "1 個のファイルが完了、1 個が失敗する見込みです。何も書き込んでいません\n"},
        {{"-j", "0", "1,2,3", "4,5,6", "a.bmp"},
         2,
         "tavelin-swap: '0' is not a number of jobs (a whole number from 1 up)\n"
         "Try 'tavelin-swap --help' for more information.\n",
         "tavelin-swap: '0' はジョブ数ではありません（1 以上の整数）\n"
         "詳しくは 'tavelin-swap --help' を見てください。\n"},
        // The system's words follow the message's language.
        {{"-m", "nomap.txt", "a.bmp"},
         2,
         "map file 'nomap.txt' cannot be read: ",
         "マップファイル 'nomap.txt' を読み込めません: "},
        {{"--help"},
         0,
         "Usage: tavelin-swap [OPTIONS] COLOUR1 COLOUR2 FILE...\n",
         "使い方: tavelin-swap [オプション] COLOUR1 COLOUR2 FILE...\n"},
    };
    for (const auto &c : cases) {
        WriteAll(dir / "a.bmp", RedBluePicture());
        WriteAll(dir / "not.bmp", FromString("not a picture"));
        const Spawned english = RunIn("C.UTF-8", c.args, dir.path());
        WriteAll(dir / "a.bmp", RedBluePicture());
        const Spawned japanese = RunIn("ja_JP.UTF-8", c.args, dir.path());
        EXPECT_EQ(english.status, c.status) << c.english;
        EXPECT_EQ(japanese.status, c.status) << c.japanese;
        EXPECT_NE((english.out + english.err).find(c.english), std::string::npos)
            << english.out << english.err;
        EXPECT_NE((japanese.out + japanese.err).find(c.japanese), std::string::npos)
            << japanese.out << japanese.err;
        if (c.args[0] != "--help") {
            // Nothing of the English words left in the Japanese run.
            EXPECT_FALSE(HasEnglishWords(japanese.out + japanese.err,
                                         {"tavelin-swap", "help", "nomap", "missing", "COLOUR", "FILE"}))
                << japanese.out << japanese.err;
        }
    }

    // The lines for scripts are the same whatever the locale.
    WriteAll(dir / "a.bmp", RedBluePicture());
    const std::vector<std::string> json = {"--json", "-n",      "255,0,0",    "0,0,255",
                                           "a.bmp",  "not.bmp", "missing.bmp"};
    const Spawned english = RunIn("C.UTF-8", json, dir.path());
    const Spawned japanese = RunIn("ja_JP.UTF-8", json, dir.path());
    EXPECT_EQ(english.status, 1);
    EXPECT_NE(english.out.find("\"text\":\"no such file\""), std::string::npos) << english.out;
    EXPECT_EQ(japanese.out, english.out);
    EXPECT_NE(japanese.err, english.err);  // the messages beside them are not
}

TEST(CliLanguage, JapaneseHelpFitsEightyColumns) {
    TempDir dir;
    const Spawned help = RunIn("ja_JP.UTF-8", {"--help"}, dir.path());
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("\n  または: tavelin-swap [オプション] -c FROM=TO [-c FROM=TO]...\n"),
              std::string::npos);
    size_t count = 0;
    std::istringstream in(help.out);
    for (std::string line; std::getline(in, line); ++count) EXPECT_LE(Columns(line), 80u) << line;
    EXPECT_GT(count, 100u);
    // Every reason listed with its Japanese words.
    EXPECT_NE(help.out.find("  bit_depth          このビット数には対応していません"), std::string::npos);
}
