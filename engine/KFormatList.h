// The formats the engine reads, as users meet them: their kinds, file name
// extensions and media types, for a front end's lists of file types and for
// its words. The order is the engine's, a kind once.
#pragma once

#include <string>
#include <vector>

struct KFormatNames {
    const char *kind;    // "BMP", as the English texts name it
    const char *kindJa;  // as the Japanese ones do
    std::vector<std::string> extensions;  // without the dot, lower case: "bmp", "dib"
    std::vector<std::string> mediaTypes;  // "image/bmp"
    std::vector<std::string> mediaTypeAliases;  // "image/x-ms-bmp", names some desktops still use
    const char *dialogLabel;                    // its choice in the window's open dialog: "ﾋﾞｯﾄﾏｯﾌﾟ"

    // From a folder's names.def: the lists blank-separated.
    KFormatNames(const char *kind, const char *kindJa, const char *extensions, const char *mediaTypes,
                 const char *aliases, const char *dialogLabel);
};

// A folder's names, from its names.def.
#define TAVELIN_FORMAT(kind, kindJa, extensions, mediaTypes, aliases, dialogLabel) \
    KFormatNames(kind, kindJa, extensions, mediaTypes, aliases, dialogLabel)

const std::vector<const KFormatNames *> &KFormatList();
// Whether name ends in the extension of a format the engine reads, in any
// case.
bool KIsImageName(const std::string &name);
// The kinds as a list in words: "BMP, PNM or PNG", "BMP、PPM、PGM、PNG".
std::string KFormatKinds(bool japanese);
