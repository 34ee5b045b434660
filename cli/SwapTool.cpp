#include "SwapTool.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <queue>
#include <system_error>
#include <thread>
#include <unordered_map>

#ifndef TAVELIN_VERSION
#define TAVELIN_VERSION "1.01"
#endif

namespace swapcli {

namespace {

const char kProgram[] = "tavelin-swap";

bool ParseInt32(std::string_view text, int32_t &value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars would take the '-' of "+-1".
        if (!text.empty() && text.front() == '-') return false;
    }
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseColour(std::string_view text, Colour &colour) {
    if (!text.empty() && text.front() == '#') {
        if (text.size() != 7) return false;
        int32_t values[3];
        for (int i = 0; i < 3; ++i) {
            int high = HexDigit(text[1 + 2 * i]), low = HexDigit(text[2 + 2 * i]);
            if (high < 0 || low < 0) return false;
            values[i] = high * 16 + low;
        }
        colour = {values[0], values[1], values[2]};
        return true;
    }
    size_t first = text.find(',');
    if (first == std::string_view::npos) return false;
    size_t second = text.find(',', first + 1);
    if (second == std::string_view::npos) return false;
    Colour parsed;
    if (!ParseInt32(text.substr(0, first), parsed.red) ||
        !ParseInt32(text.substr(first + 1, second - first - 1), parsed.green) ||
        !ParseInt32(text.substr(second + 1), parsed.blue))
        return false;
    colour = parsed;
    return true;
}

FileResult SwapOneFile(const std::string &path, const Colour &c1, const Colour &c2) {
    FileResult r;
    r.result = SwapColorsInFile(path.c_str(), c1.red, c1.green, c1.blue, c2.red, c2.green, c2.blue);
    r.reason = r.result == 0 ? kfNone : KLastFailure();
    return r;
}

namespace {

// Two paths that reach the same file (links, "./a" and "a") get the same key,
// so that the file is never read and written by two workers at once. A path
// that cannot be examined stands for itself; the engine will refuse it.
std::string FileKey(const std::string &path) {
    struct stat st;
    std::string key;
    if (stat(path.c_str(), &st) == 0) {
        key = 'i';
        key += std::to_string(st.st_dev);
        key += ':';
        key += std::to_string(st.st_ino);
    } else {
        key = 'p';
        key += path;
    }
    return key;
}

}  // namespace

std::vector<FileResult> SwapFiles(const std::vector<std::string> &paths, const Colour &c1, const Colour &c2,
                                  unsigned jobs, const BatchEvents &events, const ProcessFile &process) {
    const size_t n = paths.size();
    constexpr size_t kNone = static_cast<size_t>(-1);

    // A later mention of a file waits for the one before it: each mention is
    // ready only when its predecessor has finished.
    std::vector<size_t> successor(n, kNone);
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
    {
        std::unordered_map<std::string, size_t> lastMention;
        for (size_t i = 0; i < n; ++i) {
            auto [it, first] = lastMention.try_emplace(FileKey(paths[i]), i);
            if (first) {
                ready.push(i);
            } else {
                successor[it->second] = i;
                it->second = i;
            }
        }
    }

    std::vector<FileResult> results(n);
    std::vector<char> finished(n, 0);
    size_t unstarted = n, finishedCount = 0;
    std::mutex mutex;
    std::condition_variable workReady, resultReady;

    auto worker = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            workReady.wait(lock, [&] { return !ready.empty() || unstarted == 0; });
            if (ready.empty()) return;
            size_t i = ready.top();
            ready.pop();
            if (--unstarted == 0) workReady.notify_all();
            lock.unlock();
            FileResult r;
            try {
                r = process(paths[i], c1, c2);
            } catch (const std::bad_alloc &) {
                r = {1, kfNoMemory};
            }
            lock.lock();
            results[i] = r;
            finished[i] = 1;
            ++finishedCount;
            if (successor[i] != kNone) {
                ready.push(successor[i]);
                workReady.notify_one();
            }
            resultReady.notify_one();
        }
    };

    const unsigned wanted = static_cast<unsigned>(std::min<size_t>(std::max(jobs, 1u), n));
    // Declared after the state they use, so they are joined before it goes.
    std::vector<std::jthread> workers;
    workers.reserve(wanted);
    for (unsigned w = 0; w < wanted; ++w) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error &) {
            break;  // go on with the workers there are
        }
    }
    if (workers.empty() && n > 0) worker();  // no thread at all: do it here

    size_t emitted = 0;
    if (events.progress && n > 0) events.progress(0, 0);
    while (emitted < n) {
        size_t from = emitted, done;
        {
            std::unique_lock lock(mutex);
            auto arrived = [&] { return finished[emitted] != 0; };
            if (events.progressMillis > 0)
                resultReady.wait_for(lock, std::chrono::milliseconds(events.progressMillis), arrived);
            else
                resultReady.wait(lock, arrived);
            while (emitted < n && finished[emitted]) ++emitted;
            done = finishedCount;
        }
        // Results up to emitted are final: report them without the lock.
        if (events.result)
            for (size_t i = from; i < emitted; ++i) events.result(i, results[i]);
        if (events.progress) events.progress(done, emitted);
    }
    return results;
}

namespace {

const char kHelp[] =
    "Usage: tavelin-swap [OPTIONS] COLOUR1 COLOUR2 FILE...\n"
    "Exchange two colours in image files: every pixel of COLOUR1 becomes COLOUR2\n"
    "and every pixel of COLOUR2 becomes COLOUR1. Each FILE is written back in place\n"
    "as an uncompressed 24-bit BMP under its own name, whatever its format was.\n"
    "\n"
    "Reads BMP (1, 4, 8, 16, 24 or 32 bits per pixel, plain or with colour masks)\n"
    "and binary PPM (P6) and PGM (P5). Run-length coded BMP files are refused.\n"
    "\n"
    "A colour is R,G,B (three whole numbers, e.g. 255,0,0 or -5,10,10) or #RRGGBB.\n"
    "A value outside 0 to 255 never matches a pixel, and is clamped to 0 or 255\n"
    "where the colour is written.\n"
    "\n"
    "Options:\n"
    "  -j, --jobs N   process up to N files at once (default: number of processors)\n"
    "  -q, --quiet    no progress line\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "      --         end of options, for a FILE whose name begins with '-'\n"
    "\n"
    "A file named more than once, by the same or another path or through a link,\n"
    "is processed once per mention, one time after the other in argument order.\n"
    "\n"
    "Results come in argument order: \"FILE: done\" on standard output for each\n"
    "file processed, and \"tavelin-swap: FILE: REASON\" on standard error for each\n"
    "file that could not be processed, which is left untouched. The reasons:\n"
    "cannot be opened, not a BMP or PNM file, run-length coded BMP, unsupported\n"
    "BMP header, unsupported bit depth, colour masks missing or not contiguous, dimensions\n"
    "not valid, file ends early, maximum sample value not supported, cannot be\n"
    "written, not enough memory. A summary line follows: files done, files failed.\n"
    "On a terminal, a progress line on standard error shows the files done of the\n"
    "total, the current file and the elapsed time.\n"
    "\n"
    "Exit status: 0 every file was processed, 1 some file failed, 2 usage error.\n";

struct Options {
    bool quiet = false;
    unsigned jobs = 0;  // 0: one per processor
    Colour c1, c2;
    std::vector<std::string> files;
};

enum class Parsed { run, help, version, usageError };

bool IsOptionLike(const std::string &arg) {
    // "-5,10,10" is a colour, not an option: no option starts with a digit.
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

bool ParseJobs(const std::string &text, unsigned &jobs) {
    int32_t value;
    if (text.empty() || text[0] == '-' || !ParseInt32(text, value) || value < 1) return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

Parsed ParseArgs(const std::vector<std::string> &args, Options &options, std::string &error) {
    std::vector<std::string> positional;
    bool endOfOptions = false;
    auto badJobs = [&](const std::string &value) {
        error = "'" + value + "' is not a number of jobs (a whole number from 1 up)";
        return Parsed::usageError;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (endOfOptions || !IsOptionLike(arg)) {
            positional.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help") {
            return Parsed::help;
        } else if (arg == "--version") {
            return Parsed::version;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--jobs" || arg.rfind("--jobs=", 0) == 0) {
            std::string value;
            if (arg == "--jobs") {
                if (++i == args.size()) {
                    error = "option '--jobs' needs a number";
                    return Parsed::usageError;
                }
                value = args[i];
            } else {
                value = arg.substr(7);
            }
            if (!ParseJobs(value, options.jobs)) return badJobs(value);
        } else if (arg[1] == '-') {
            error = "unknown option '" + arg + "'";
            return Parsed::usageError;
        } else {
            // A cluster of short options, e.g. "-q", "-j4", "-qj 4".
            for (size_t k = 1; k < arg.size(); ++k) {
                char c = arg[k];
                if (c == 'q') {
                    options.quiet = true;
                } else if (c == 'h') {
                    return Parsed::help;
                } else if (c == 'j') {
                    std::string value;
                    if (k + 1 < arg.size()) {
                        value = arg.substr(k + 1);
                    } else if (++i < args.size()) {
                        value = args[i];
                    } else {
                        error = "option '-j' needs a number";
                        return Parsed::usageError;
                    }
                    if (!ParseJobs(value, options.jobs)) return badJobs(value);
                    break;
                } else {
                    error = std::string("unknown option '-") + c + "'";
                    if (arg.size() > 2) error += " in '" + arg + "'";
                    return Parsed::usageError;
                }
            }
        }
    }
    const char *names[] = {"COLOUR1", "COLOUR2"};
    Colour *colours[] = {&options.c1, &options.c2};
    for (size_t k = 0; k < 2; ++k) {
        if (positional.size() <= k) {
            error = std::string("missing ") + names[k];
            return Parsed::usageError;
        }
        if (!ParseColour(positional[k], *colours[k])) {
            error = "'" + positional[k] + "' is not a colour for " + names[k] +
                    " (R,G,B with whole numbers, or #RRGGBB)";
            return Parsed::usageError;
        }
    }
    if (positional.size() < 3) {
        error = "missing FILE";
        return Parsed::usageError;
    }
    options.files.assign(positional.begin() + 2, positional.end());
    return Parsed::run;
}

// The progress line: drawn in place on a terminal, wiped before any other
// line is written so that result lines are never mixed with it.
class ProgressLine {
public:
    ProgressLine(FILE *err, bool enabled, size_t total)
        : err_(err), enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()) {
        struct winsize size;
        if (enabled_ && ioctl(fileno(err_), TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
            columns_ = size.ws_col;
    }

    void Show(size_t done, const std::string &current) {
        if (!enabled_) return;
        auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
                .count();
        char head[96];
        snprintf(head, sizeof head, "%zu/%zu done  %lld:%02lld  ", done, total_,
                 static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
        std::string line = head;
        // Keep the end of a long path, where its name is, within one line.
        size_t room = columns_ - 1 > line.size() ? columns_ - 1 - line.size() : 0;
        if (current.size() <= room) {
            line += current;
        } else if (room > 3) {
            size_t from = current.size() - (room - 3);
            while (from < current.size() && (static_cast<unsigned char>(current[from]) & 0xC0) == 0x80)
                ++from;
            line += "..." + current.substr(from);
        }
        fprintf(err_, "\r%s\033[K", line.c_str());
        fflush(err_);
        shown_ = true;
    }

    void Clear() {
        if (!shown_) return;
        fputs("\r\033[K", err_);
        fflush(err_);
        shown_ = false;
    }

private:
    FILE *err_;
    bool enabled_;
    size_t total_;
    size_t columns_ = 80;
    std::chrono::steady_clock::time_point start_;
    bool shown_ = false;
};

std::string Count(size_t n, const char *what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

int RunSwapTool(const std::vector<std::string> &args, FILE *out, FILE *err, bool terminal) {
    Options options;
    std::string error;
    switch (ParseArgs(args, options, error)) {
        case Parsed::help:
            fputs(kHelp, out);
            return fflush(out) == 0 && !ferror(out) ? 0 : 1;
        case Parsed::version:
            fprintf(out, "%s %s\n", kProgram, TAVELIN_VERSION);
            return fflush(out) == 0 && !ferror(out) ? 0 : 1;
        case Parsed::usageError:
            fprintf(err, "%s: %s\nTry '%s --help' for more information.\n", kProgram, error.c_str(),
                    kProgram);
            return 2;
        case Parsed::run:
            break;
    }

    unsigned jobs = options.jobs;
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());

    const std::vector<std::string> &files = options.files;
    ProgressLine progress(err, terminal && !options.quiet, files.size());
    size_t failed = 0;
    BatchEvents events;
    events.progressMillis = 250;
    events.result = [&](size_t i, const FileResult &r) {
        progress.Clear();
        if (r.result == 0) {
            fprintf(out, "%s: done\n", files[i].c_str());
            // Flushed line by line, so the order holds when out and err share
            // one file.
            fflush(out);
        } else {
            ++failed;
            fprintf(err, "%s: %s: %s\n", kProgram, files[i].c_str(), KFailureText(r.reason));
            fflush(err);
        }
    };
    events.progress = [&](size_t done, size_t current) {
        if (current < files.size()) progress.Show(done, files[current]);
    };
    SwapFiles(files, options.c1, options.c2, jobs, events);
    progress.Clear();

    fprintf(out, "%s done, %zu failed\n", Count(files.size() - failed, "file").c_str(), failed);
    if (fflush(out) != 0 || ferror(out)) {
        fprintf(err, "%s: cannot write the results to standard output\n", kProgram);
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace swapcli
