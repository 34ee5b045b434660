// What a user's paths name, for the front ends: folders walked for the
// files in them, and the file patterns a shell leaves to the program. The
// command line's -r and the window's folders go the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kpaths {

// A FILE operand as the run takes it: a path, or a pattern that matched
// nothing, to be reported as such.
struct Operand {
    std::string path;
    bool matchedNothing = false;
};
// Expands the patterns among the FILE operands where the shell leaves them
// to the program (Windows); elsewhere each comes back as it is.
std::vector<Operand> ExpandPatterns(const std::vector<std::string> &files);

// The characters that end a folder's name in a path.
extern const char kPathSeparators[];

// Whether path is longer than the system lets a program reach a file by:
// on Windows a full path past 32767 UTF-16 units; never on POSIX, where a
// path of any length is reached through folder handles.
bool PathTooLong(const std::string &path);
// Whether path (a link followed) is a folder; a path of any length.
bool IsFolder(const std::string &path);
// The size of the file path leads to, a path of any length; -1 when it
// cannot be told.
int64_t FileSize(const std::string &path);

// One entry met while walking a folder.
struct Walked {
    enum Kind {
        file,         // a file, or a link to one (or to nothing), that keep chose
        skippedLink,  // a symbolic link or junction to a folder, not followed
        unreadable,   // a folder whose entries could not be read; why says why
        unreachable,  // a file or folder the system cannot reach by its path (kfPathTooLong)
    };
    std::string path;
    Kind kind = file;
    std::string why;     // the system's words, where it gave a reason
    int64_t error = 0;   // and its code for them: errno, or a Win32 error
};
// Every file under folder whose name keep chooses, and every folder within,
// each folder's entries in sorted order, a subfolder's files in its place
// among them. Links to folders and junctions are reported, not followed.
// Nothing found is left out: what cannot be read or reached is reported as
// such. However deep the tree, a few handles are open at a time.
std::vector<Walked> WalkFolder(const std::string &folder, bool (*keep)(const std::string &name));

}  // namespace kpaths
