// The progress line: drawn in place on a terminal, wiped before any other
// line is written so that result lines are never mixed with it. And the one
// way the program writes to its streams.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace swapcli {

// Writes text to stream and flushes it. When the reader of the stream has
// gone away (EPIPE), nothing more is written anywhere: the program stops
// (ksig::StopForClosedPipe) and this never returns. False on any other
// failure.
bool Emit(FILE *stream, const std::string &text);

class ProgressLine {
public:
    // Draws nothing unless enabled (err is a terminal and no -q).
    ProgressLine(FILE *err, bool enabled, size_t total);

    // Files done of the total, the elapsed time and the current name, already
    // in its shown form, cut at the front to fit the terminal's width.
    void Show(size_t done, const std::string &current);
    void Clear();

private:
    FILE *err_;
    bool enabled_;
    size_t total_;
    size_t columns_ = 80;
    std::chrono::steady_clock::time_point start_;
    bool shown_ = false;
};

}  // namespace swapcli
