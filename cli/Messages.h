// The command line's own words, in English and Japanese, in one table beside
// the engine's reason words (KOutcome.h) and its change lists' (KWords.h). A message is made whole in one
// language, never mixed.
#pragma once

#include <initializer_list>
#include <string>

#include "KLanguage.h"
#include "KOutcome.h"

namespace swapcli {

using Language = KLanguage;

enum class Msg {
    tryHelp,
    unknownOption,
    inCluster,
    needsValue,
    needsNumber,
    notJobs,
    notBackupSuffix,
    coloursWithChanges,
    missing,
    notColour,
    notChangeForC,
    noChange,
    noPatternMatch,
    folderWithoutR,
    folderUnreadable,
    skippedLink,
    wouldChange,
    leftAsIs,
    rewrittenAs,
    rewrittenOwnFormat,
    rewrittenBmp,
    doneChanged,
    doneLeft,
    done,
    keptAs,
    otherFileKept,
    wouldBeRefused,
    wouldFail,
    noPixel,
    changedIntoItself,
    pixels,
    perChange,
    ofLabel,
    labelSeparator,
    equalColours,
    ofColours,
    files,
    summary,
    summaryDry,
    cannotWriteResults,
    stoppedDuringOverwrite,
    paletteAlone,
    paletteTwice,
    coloursWithPalettes,
    count,  // not a message; one past the last
};

// The message in language, each {1}..{9} in it replaced by the value of that
// number.
std::string Say(Language language, Msg message, std::initializer_list<std::string> values = {});

// The language the locale variables name: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty, Japanese when it names ja. False when
// none is set.
bool LanguageOfLocale(Language &language);

// A reason's general words in language.
const char *ReasonWords(KFailure reason, Language language);

}  // namespace swapcli
