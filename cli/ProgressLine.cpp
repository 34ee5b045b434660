/*
 * Writes text to the program's streams and keeps one status line redrawn in place on a terminal.
 * Show draws the line and sets shown_; Clear writes its wipe only when that flag is set.
 */
#include "ProgressLine.h"

#include <cerrno>

#include "Terminal.h"
#include "os/KSignals.h"

namespace swapcli {

bool Emit(FILE *stream, const std::string &text) {
    if (terminal::Write(stream, text)) return true;
    if (errno == EPIPE) ksig::StopForClosedPipe();
    return false;
}

ProgressLine::ProgressLine(FILE *err, bool enabled, size_t total)
    : err_(err), enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {
    const size_t columns = enabled_ ? terminal::Columns(err_) : 0;
    // A width of 20 or less leaves the default of 80.
    if (columns > 20) columns_ = columns;
}

void ProgressLine::Show(size_t done, const std::string &current) {
    if (!enabled_) return;
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
    char head[96];
    snprintf(head, sizeof head, "%zu/%zu done  %lld:%02lld  ", done, total_,
             static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
    std::string line = head;
    // Keep the end of a long path, where its name is, within one line.
    size_t room = columns_ - 1 > line.size() ? columns_ - 1 - line.size() : 0;
    if (current.size() <= room) {
        line += current;
    } else if (room > 3) {
        // With 80 columns and a 16-character head, room is 63: the last 60 bytes follow the dots,
        // fewer when the cut would fall inside a UTF-8 character.
        size_t from = current.size() - (room - 3);
        while (from < current.size() && (static_cast<unsigned char>(current[from]) & 0xC0) == 0x80) ++from;
        line += "..." + current.substr(from);
    }
    Emit(err_, "\r" + line + "\033[K");
    shown_ = true;
}

void ProgressLine::Clear() {
    if (!shown_) return;
    Emit(err_, "\r\033[K");
    shown_ = false;
}

}  // namespace swapcli
