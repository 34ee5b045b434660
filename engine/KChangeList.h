// Lists of changes kept in files, for every front end alike: a map file
// (FROM=TO lines) or a pair of palettes, entry k of the first becoming entry
// k of the second. Each is read with a bound and checked as a whole before
// any picture is touched; a refusal names the file (and line) at fault, in
// the language asked for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KColourRule.h"
#include "KLanguage.h"

namespace kchanges {

// A list ready to run: its rule, and each change as it was given.
struct ChangeList {
    KColourRule rule;
    std::vector<KColourRule::Typed> typed;  // each change, in the order given
    std::vector<std::string> labels;        // each FROM as written in its file
    size_t Size() const { return typed.size(); }
};

// The changes of the map file at path. False with error for a file that
// cannot be read, is too large or not text, a line that is not a change, a
// file with none, or changes the rule refuses.
bool LoadMap(const std::string &path, KLanguage language, ChangeList &out, std::string &error);

// Entry k of the palette at oldPath becomes entry k of the one at newPath,
// for every k where they differ. False with error for a file that is no
// palette this reads, palettes of different lengths, or a colour of the
// first that would go to two colours, and for palettes that differ nowhere.
// Read by their content, the name's extension only a hint: a GIMP palette,
// JASC-PAL, Paint.NET's AARRGGBB lines, plain RRGGBB lines, or an Adobe
// colour table (768 bytes, or 772 with a count), each of at most 256 colours.
bool LoadPalettes(const std::string &oldPath, const std::string &newPath, KLanguage language, ChangeList &out,
                  std::string &error);

// The pieces the command line joins with its own -c changes.

// "R,G,B" (signed 32-bit decimal values, nothing else around them) or
// "#RRGGBB". False for anything else.
bool ParseColour(std::string_view text, int (&rgb)[3]);

// FROM=TO, or with blanks between (blanks: as a map file allows), each a
// colour ParseColour takes.
bool SplitChange(std::string_view text, bool blanks, std::string &from, std::string &to);

// One change, and where it was given, for the refusal that names it.
struct Given {
    KColourRule::Typed typed;
    std::string label;  // FROM as written
    std::string where;  // "'map.txt': line 3", "-c '1,2,3=4,5,6'"
};

// The map file's changes appended to out, each naming its line. False with
// error as LoadMap's.
bool ReadMap(const std::string &path, KLanguage language, std::vector<Given> &out, std::string &error);

// The changes of the palettes at oldPath and newPath appended to out, each
// naming its entry in the first; none where the palettes hold the same
// colours. False with error as LoadPalettes's.
bool ReadPalettes(const std::string &oldPath, const std::string &newPath, KLanguage language,
                  std::vector<Given> &out, std::string &error);

// The refusal of a pair of palettes that holds no change and comes alone.
std::string SamePalettes(const std::string &oldPath, const std::string &newPath, KLanguage language);

// The changes given, made into one list: false with error naming where the
// change at fault was given, for the rule's refusals.
bool MakeList(const std::vector<Given> &given, KLanguage language, ChangeList &out, std::string &error);

}  // namespace kchanges
