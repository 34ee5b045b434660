// The command line's arguments taken apart: options, colours and files.
#pragma once

#include <string>
#include <vector>

#include "BatchPool.h"
#include "KShownName.h"
#include "Messages.h"

namespace swapcli {

// A -c or -m, in argument order.
struct ChangeSource {
    bool map = false;
    std::string value;
};

struct Options {
    Language language = Language::english;  // of the messages, from the environment
    bool quiet = false;
    bool dryRun = false;
    bool verbose = false;
    bool keep = false;
    bool recursive = false;
    bool json = false;
    bool backup = false;
    std::string backupSuffix = ".orig";
    unsigned jobs = 0;  // 0: one per processor
    std::vector<ChangeSource> changes;
    std::string fromPalette, toPalette;  // both or neither
    Colour c1, c2;                       // without -c and -m
    std::vector<std::string> files;
};

enum class Parsed { run, help, version, usageError };

// args without the program's name; error for a usage error.
Parsed ParseArgs(const std::vector<std::string> &args, Options &options, std::string &error);

// An argument inside a message: in quotes, or in its quoted shown form when
// it holds bytes that must not reach the terminal.
using kname::Quoted;

}  // namespace swapcli
