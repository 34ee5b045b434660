// The command line's dealings with the operating system: its streams and
// limits, how two paths are told to be the same file, and the file patterns
// a shell leaves to the program. The one header of the command line with an
// implementation per system (posix/, win/).
#pragma once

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

// The same key for two paths that reach the same file (links, "./a" and
// "a"), so that a file is never read and written by two workers at once; a
// path that cannot be examined stands for itself (the engine will refuse it).
std::string FileKey(const std::string &path);

// A FILE operand as the run takes it: a path, or a pattern that matched
// nothing, to be reported as such.
struct Operand {
    std::string path;
    bool matchedNothing = false;
};
// Expands the patterns among the FILE operands where the shell leaves them
// to the program (Windows); elsewhere each comes back as it is.
std::vector<Operand> ExpandPatterns(const std::vector<std::string> &files);

// The help's paragraphs that differ by system: how a run is stopped, and how
// FILE patterns are expanded.
extern const char kSystemHelp[];

#ifdef _WIN32
// The program's arguments, without its name, from UTF-16 to UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t **argv);
#endif

}  // namespace swapcli::terminal
