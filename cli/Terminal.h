// The command line's dealings with the operating system: its streams and
// limits (the files it reads whatever they are are the engine's, os/InFile.h).
// The one header of the command line with an implementation per system (posix/,
// win/).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "KPaths.h"
#include "Messages.h"
#include "os/InFile.h"

namespace swapcli::terminal {

// The user's language: Japanese where the locale (POSIX: the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty) or the interface
// language (Windows) is Japanese, English otherwise.
Language UserLanguage();
// The system's words for an error code (errno, GetLastError) in language.
using kfile::SystemWords;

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

// Operands, folders and patterns, shared with the window.
using kpaths::ExpandPatterns;
using kpaths::FileSize;
using kpaths::IsFolder;
using kpaths::kPathSeparators;
using kpaths::Operand;
using kpaths::PathTooLong;
using kpaths::Walked;
using kpaths::WalkFolder;

// A file read whole, whatever it is.
using kfile::InFile;

// The help's paragraphs that differ by system: how a run is stopped, and how
// FILE patterns are expanded.
const char *SystemHelp(Language language);

#ifdef _WIN32
// The program's arguments, without its name, from UTF-16 to UTF-8.
std::vector<std::string> Utf8Arguments(int argc, wchar_t **argv);
#endif

}  // namespace swapcli::terminal
