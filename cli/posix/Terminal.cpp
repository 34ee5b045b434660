#include "Terminal.h"

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace swapcli::terminal {

const char kSystemHelpEn[] =
    "SIGINT, SIGTERM and SIGHUP (unless started with them ignored), and a reader\n"
    "of standard output or error that goes away, stop the run: no new file starts,\n"
    "an overwrite in place that has begun is finished, other files in progress are\n"
    "left as they were with their temporary files removed, and the program ends by\n"
    "the same signal (status 1 for a closed pipe when SIGPIPE is ignored). A second\n"
    "signal ends it at once, keeping and naming the complete copy of a file whose\n"
    "overwrite had begun.\n";

const char kSystemHelpJa[] =
    "SIGINT、SIGTERM、SIGHUP（無視する設定で起動したときを除く）と、標準出力か\n"
    "標準エラー出力の読み手がいなくなることで、実行は止まります。新しいファイル\n"
    "は始めず、始まった上書きは最後まで済ませ、処理中のほかのファイルは一時ファイ\n"
    "ルを消して元のままにし、同じシグナルで終了します（SIGPIPE を無視していて\n"
    "パイプが閉じたときは状態 1）。二度目のシグナルではすぐに終了し、上書きの始\n"
    "まっていたファイルの完全な写しを残して、その名前を示します。\n";

Language UserLanguage() {
    Language language = Language::english;
    LanguageOfLocale(language);
    return language;
}

const char *SystemHelp(Language language) {
    return language == Language::japanese ? kSystemHelpJa : kSystemHelpEn;
}

void Prepare() {
    // Many jobs need many descriptors: as many as this user may have.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privilege. The result is
        // ignored: if the call fails, the old limit stands and JobsWithinLimits counts with that.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool IsTerminal(FILE *stream) {
    return isatty(fileno(stream)) == 1;
}

size_t Columns(FILE *stream) {
    struct winsize size;
    // A terminal that does not know its size reports ws_col as 0, which gives the same answer as a
    // failed call.
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool Write(FILE *stream, const std::string &text) {
    // The flush brings a write error out now, while errno still belongs to this text. With SIGPIPE
    // blocked, a reader that has gone shows as EPIPE.
    return std::fputs(text.c_str(), stream) != EOF && std::fflush(stream) == 0;
}

void WriteErrorNow(const std::string &text) {
    (void)!write(STDERR_FILENO, text.data(), text.size());
}

// Each file in flight holds up to four descriptors at once (its folder, the
// file or its new content, the original while it is overwritten, the folder
// again while it is synced); the program itself a few more.
unsigned JobsWithinLimits(unsigned jobs) {
    constexpr rlim_t kPerFile = 4, kReserved = 32;
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return jobs;
    // With a limit of 1024 this gives (1024 - 32) / 4 = 248 jobs. The comparison comes first
    // because rlim_t is unsigned and a limit below 32 would wrap round; such small limits still
    // get one job.
    const rlim_t room = limit.rlim_cur > kReserved + kPerFile ? (limit.rlim_cur - kReserved) / kPerFile : 1;
    return static_cast<unsigned>(std::min<rlim_t>(jobs, room));
}

}  // namespace swapcli::terminal
