// The engine's own words for the front ends, in English and Japanese, in one
// table: the refusals of change lists and the system's reasons around them.
// A message is made whole in one language, never mixed.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "KLanguage.h"

enum class KWord {
    systemError,
    notFileName,
    mapCannotRead,
    mapTooLarge,
    mapNul,
    mapNotUtf8,
    mapLine,
    mapNotChange,
    mapNoChange,
    tooManyChanges,
    fromOutside,
    fromTwice,
    paletteCannotRead,
    paletteTooLarge,
    paletteNotUtf8,
    notPalette,
    paletteNotEntry,
    paletteEntry,
    paletteTooMany,
    paletteDeclares,
    paletteLengths,
    paletteTwoTargets,
    paletteSame,
    count,  // not a word; one past the last
};

// text with each {1}..{9} in it replaced by the value of that number.
std::string KFill(std::string_view text, std::initializer_list<std::string> values);

// The words in language, filled with values.
std::string KSay(KLanguage language, KWord word, std::initializer_list<std::string> values = {});
