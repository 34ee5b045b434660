#include "os/InFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "KWords.h"
#include "os/posix/LongPath.h"

namespace kfile {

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

std::string SystemWords(int64_t code, KLanguage language) {
    const int error = static_cast<int>(code);
    const std::string english = strerror_l(error, EnglishWords());
    if (language == KLanguage::english) return english;
    const locale_t japanese = JapaneseWords();
    const std::string words = japanese ? strerror_l(error, japanese) : english;
    // No Japanese words installed: the code, not English inside Japanese.
    return words == english ? KSay(language, KWord::systemError, {std::to_string(code)}) : words;
}

InFile::~InFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool InFile::Open(const std::string &path, std::string &why, KLanguage language) {
    const int fd = OpenLong(AT_FDCWD, path, O_RDONLY);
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

int64_t InFile::Read(char *buffer, size_t size, std::string &why, KLanguage language) {
    for (;;) {
        const ssize_t got = read(static_cast<int>(handle_), buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        why = SystemWords(errno, language);
        return -1;
    }
}

}  // namespace kfile
