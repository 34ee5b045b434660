#include "Terminal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "os/posix/LongPath.h"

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

namespace {

// The locale of the system's words in Japanese: the user's messages (or
// Japanese's), in UTF-8 whatever the user's character set, as the output is.
locale_t JapaneseWords() {
    static const locale_t words = [] {
        const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        if (!utf8) return utf8;
        for (const char *name : {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"),
                                 static_cast<char *>(nullptr)}) {
            for (const char *tried : {name, "ja_JP.UTF-8"}) {
                if (!tried || !*tried) continue;
                // A locale that cannot be had leaves its base to be freed.
                const locale_t base = duplocale(utf8);
                if (!base) continue;
                if (const locale_t both = newlocale(LC_MESSAGES_MASK, tried, base)) {
                    freelocale(utf8);
                    return both;
                }
                freelocale(base);
            }
        }
        return utf8;
    }();
    return words;
}

locale_t EnglishWords() {
    static const locale_t words = newlocale(LC_ALL_MASK, "C", nullptr);
    return words;
}

}  // namespace

Language UserLanguage() {
    Language language = Language::english;
    LanguageOfLocale(language);
    return language;
}

std::string SystemWords(int64_t code, Language language) {
    const int error = static_cast<int>(code);
    const std::string english = strerror_l(error, EnglishWords());
    if (language == Language::english) return english;
    const locale_t japanese = JapaneseWords();
    const std::string words = japanese ? strerror_l(error, japanese) : english;
    // No Japanese words installed: the code, not English inside Japanese.
    return words == english ? Say(language, Msg::systemError, {std::to_string(code)}) : words;
}

const char *SystemHelp(Language language) {
    return language == Language::japanese ? kSystemHelpJa : kSystemHelpEn;
}

void Prepare() {
    // Many jobs need many descriptors: as many as this user may have.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool IsTerminal(FILE *stream) {
    return isatty(fileno(stream)) == 1;
}

size_t Columns(FILE *stream) {
    struct winsize size;
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

bool Write(FILE *stream, const std::string &text) {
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
    const rlim_t room = limit.rlim_cur > kReserved + kPerFile ? (limit.rlim_cur - kReserved) / kPerFile : 1;
    return static_cast<unsigned>(std::min<rlim_t>(jobs, room));
}

InFile::~InFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool InFile::Open(const std::string &path, std::string &why, Language language) {
    const int fd = kfile::OpenLong(AT_FDCWD, path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = SystemWords(errno, language);
        if (fd >= 0) close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        why = SystemWords(EISDIR, language);
        return false;
    }
    handle_ = fd;
    return true;
}

int64_t InFile::Read(char *buffer, size_t size, std::string &why, Language language) {
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        why = SystemWords(errno, language);
        return -1;
    }
}

}  // namespace swapcli::terminal
