// Internal to the folder walk: what it, written once in os/Walk.cpp, asks of
// each system. os/posix/Paths.cpp and os/win/Paths.cpp each define these
// over their own names and calls.
#pragma once

#include <string>
#include <vector>

#include "KPaths.h"

namespace kpaths::walk {

// A path or a name as the system takes it: UTF-16 on Windows, bytes
// elsewhere.
#if defined(_WIN32)
using Native = std::wstring;
#else
using Native = std::string;
#endif

struct Entry {
    enum Kind { file, folder, linkToFolder };
    Native name;
    Kind kind = file;
};

// The folder the walk of folder begins at, as the system takes it; false,
// with what failed in out, when the walk cannot begin at all.
bool Start(const std::string &folder, Native &native, std::vector<Walked> &out);
// The entries of the folder at native but . and .., sorted (by their bytes
// on POSIX, without regard to case on Windows), each with its kind. top: the folder the walk began at, taken
// even when its name is a link; any other must still be the folder that was
// listed. No handle stays open once it returns, so the walk holds none while
// it goes deeper. False with what failed, the path aside.
bool List(const Native &folder, bool top, std::vector<Entry> &entries, Walked &failure);
// An entry's name as the user is told it.
std::string Shown(const Native &name);
// path (as the user is told it) and native, each followed by name.
void AddShown(std::string &path, const std::string &name);
void AddNative(Native &native, const Native &name);
// Whether the system reaches the file at native by its path.
bool Reachable(const Native &file);

}  // namespace kpaths::walk
