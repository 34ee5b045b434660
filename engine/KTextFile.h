// A small text file read with a bound: never more than the limit and one
// byte from any kind of file, and no further than the first byte that shows
// it is not text. The bound and the checks are the same on every system;
// os/InFile.h does the opening and reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "KLanguage.h"

namespace ktext {

// Checks text as it arrives, in pieces of any size: no NUL byte, and UTF-8
// throughout. A sequence cut by the end of one piece is fine until the next
// piece or the end says otherwise.
class TextCheck {
public:
    enum Verdict { text, nul, notUtf8 };
    // The next bytes; a verdict other than text is final.
    Verdict Add(std::string_view more);
    // The end of the bytes: notUtf8 when it cuts a sequence short.
    Verdict End();

private:
    Verdict verdict_ = text;
    unsigned need_ = 0;                       // continuation bytes still to come
    unsigned char low_ = 0x80, high_ = 0xBF;  // the range the next one must lie in
};

enum class TextRead {
    text,        // all of it read, and it is text
    unreadable,  // cannot be opened or read; why says why
    tooLarge,    // more than the limit
    nul,         // holds a NUL byte
    notUtf8,     // holds bytes that are not UTF-8
};

// The whole of the file path as text, up to limit bytes; why in language.
TextRead ReadText(const std::string &path, size_t limit, std::string &content, std::string &why,
                  KLanguage language = KLanguage::english);
// The same bytes with the same bound, for a file that need not be text:
// never nul or notUtf8.
TextRead ReadBytes(const std::string &path, size_t limit, std::string &content, std::string &why,
                   KLanguage language = KLanguage::english);

// Text saved as UTF-16 with its byte order mark (what Windows PowerShell
// 5.1's ">" writes, and Notepad's "Unicode"), as UTF-8 without the mark.
// False, utf8 untouched, for bytes without the mark, of odd length, with a
// NUL or with a surrogate out of its pair.
bool FromUtf16(std::string_view bytes, std::string &utf8);

}  // namespace ktext
