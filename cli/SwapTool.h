// tavelin-swap: the colour swap of the window, for scripts. The run is
// here; the arguments in Options.h, the changes in Changes.h, the report in
// Report.h, the help in Help.h, the worker pool in BatchPool.h.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "BatchPool.h"
#include "Messages.h"

namespace swapcli {

// "R,G,B" (signed 32-bit decimal values, nothing else around them) or
// "#RRGGBB". False for anything else.
bool ParseColour(std::string_view text, Colour &colour);

// The line reported for one file's result, without its newline: for
// standard output when the file was processed, standard error when not.
// keepFormat: the run keeps each file in its own format.
// labels: each change's FROM as given, for counts of changes made with -c
// and -m; none for COLOUR1 and COLOUR2.
std::string ResultLine(const std::string &path, const FileResult &result, bool dryRun,
                       bool keepFormat = false, const std::vector<std::string> *labels = nullptr,
                       Language language = Language::english);

// Tells on standard error that a second signal left the complete copy of
// file's overwrite as copy; for ksig::SetKeptCopyReport.
void ReportKeptCopy(const char *file, const char *copy);

// The whole program: parses args (without the program name), runs the batch
// and reports to out and err. terminal says whether err is a terminal, which
// is when the progress line is shown; language, that of every message but
// the --json lines'. Returns the exit status: 0 every file processed, 1 some
// file failed, 2 usage error.
int RunSwapTool(const std::vector<std::string> &args, FILE *out, FILE *err, bool terminal,
                Language language = Language::english);

}  // namespace swapcli
