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

// Whether path (a link followed) is a folder.
bool IsFolder(const std::string &path);
// The size of the file path leads to; -1 when it cannot be told.
int64_t FileSize(const std::string &path);

// One entry met while walking a folder.
struct Walked {
    enum Kind {
        file,         // a file, or a link to one (or to nothing), that keep chose
        skippedLink,  // a symbolic link or junction to a folder, not followed
        unreadable,   // a folder whose entries could not be read; why says why
    };
    std::string path;
    Kind kind = file;
    std::string why;
};
// Every file under folder whose name keep chooses, and every folder within,
// each folder's entries in sorted order, a subfolder's files in its place
// among them. Links to folders and junctions are reported, not followed.
std::vector<Walked> WalkFolder(const std::string &folder, bool (*keep)(const std::string &name));

// The whole of a small text file; false with why (the system's words).
bool ReadWholeFile(const std::string &path, std::string &content, std::string &why);

// The help's paragraphs that differ by system: how a run is stopped, and how
// FILE patterns are expanded.
extern const char kSystemHelp[];

#ifdef _WIN32
// The program's arguments, without its name, from UTF-16 to UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t **argv);
#endif

}  // namespace swapcli::terminal
