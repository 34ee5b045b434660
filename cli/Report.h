// The report of a run: a text line per file and the summary, or with --json
// a JSON line per file.
#pragma once

#include <string>

#include "BatchPool.h"
#include "Changes.h"

namespace swapcli {

inline constexpr char kProgram[] = "tavelin-swap";

// One file's result as a line of JSON, without its newline.
std::string JsonLine(const std::string &path, const FileResult &result, bool dryRun, bool keepFormat,
                     const ChangeSet &set);

// The last line: files done and failed, with its newline.
std::string Summary(size_t done, size_t failed, bool dryRun, Language language);

// The language ReportKeptCopy speaks, set before any signal can call it.
void SetKeptCopyLanguage(Language language);

}  // namespace swapcli
