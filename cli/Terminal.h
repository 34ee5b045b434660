// The command line's dealings with the operating system: its streams and
// limits, folders, and the file patterns a shell leaves to the program. The
// one header of the command line with an implementation per system (posix/,
// win/).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace swapcli::terminal {

// Once at the start: as many open files as this user may have, and on
// Windows a console that takes the progress line's escapes.
void Prepare();

// Whether stream is a terminal the progress line can be drawn on.
bool IsTerminal(FILE *stream);
// The terminal's width in columns; 0 when it cannot be told.
size_t Columns(FILE *stream);

// Writes text (UTF-8) to stream and flushes it; false with errno set on
// failure, EPIPE when the reader has gone away.
bool Write(FILE *stream, const std::string &text);
// Writes text straight to standard error's descriptor, past its stream,
// which a thread this may interrupt could be using.
void WriteErrorNow(const std::string &text);

// jobs, or fewer when the limit on open files allows no more.
unsigned JobsWithinLimits(unsigned jobs);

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
    std::string why;
};
// Every file under folder whose name keep chooses, and every folder within,
// each folder's entries in sorted order, a subfolder's files in its place
// among them. Links to folders and junctions are reported, not followed.
// Nothing found is left out: what cannot be read or reached is reported as
// such. However deep the tree, a few handles are open at a time.
std::vector<Walked> WalkFolder(const std::string &folder, bool (*keep)(const std::string &name));

// A file read from its start a piece at a time, whatever it is: a regular
// file, a pipe, a FIFO (which waits for its writer), a device.
class InFile {
public:
    InFile() = default;
    ~InFile();
    InFile(const InFile &) = delete;
    InFile &operator=(const InFile &) = delete;
    // false with why (the system's words); a folder is refused.
    bool Open(const std::string &path, std::string &why);
    // Up to size bytes into buffer: how many, 0 at the end, -1 with why.
    int64_t Read(char *buffer, size_t size, std::string &why);

private:
    intptr_t handle_ = -1;
};

// The help's paragraphs that differ by system: how a run is stopped, and how
// FILE patterns are expanded.
extern const char kSystemHelp[];

#ifdef _WIN32
// The program's arguments, without its name, from UTF-16 to UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t **argv);
#endif

}  // namespace swapcli::terminal
