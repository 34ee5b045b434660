/*
 * Reads a file of limited size into memory, as checked text or as raw bytes, and converts UTF-16
 * to UTF-8. ReadText and ReadBytes share one loop, which for text passes each piece through
 * TextCheck. A character may be split between pieces, so TextCheck carries its state from one Add
 * to the next, and End must follow the last piece to catch a character cut short. FromUtf16 stands
 * apart and works on bytes already in memory.
 */
#include "KTextFile.h"

#include <algorithm>
#include <cstdint>

#include "os/InFile.h"

namespace ktext {

// need_ counts the continuation bytes still owed, and low_ and high_ bound the next one. For E2 82
// AC, need_ goes 2, 1, 0.
TextCheck::Verdict TextCheck::Add(std::string_view more) {
    for (const char c : more) {
        // The first bad verdict sticks: later bytes, in this call or another, cannot change it.
        if (verdict_ != text) break;
        const auto b = static_cast<unsigned char>(c);
        if (need_ > 0) {
            // A zero byte inside a sequence lands here too, so it gives notUtf8, not nul.
            if (b < low_ || b > high_) {
                verdict_ = notUtf8;
                break;
            }
            --need_;
            // A narrowed range holds for the first continuation byte alone; the rest may be
            // anything from 80 to BF.
            low_ = 0x80;
            high_ = 0xBF;
            continue;
        }
        // A lead byte, and what its first continuation byte may be, so an
        // overlong form, a surrogate or a value past U+10FFFF is caught at
        // its second byte.
        if (b == 0) {
            verdict_ = nul;
        } else if (b < 0x80) {
            // ASCII
        } else if (b >= 0xC2 && b <= 0xDF) {
            // C0 and C1 are left out because they could only begin overlong forms of ASCII.
            need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need_ = 2;
            // E0 80 to E0 9F would encode values below 0x800, and ED A0 upwards would encode
            // surrogates.
            if (b == 0xE0) low_ = 0xA0;
            if (b == 0xED) high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need_ = 3;
            if (b == 0xF0) low_ = 0x90;
            if (b == 0xF4) high_ = 0x8F;
        } else {
            verdict_ = notUtf8;
        }
    }
    return verdict_;
}

TextCheck::Verdict TextCheck::End() {
    if (verdict_ == text && need_ > 0) verdict_ = notUtf8;
    return verdict_;
}

namespace {

TextRead Read(const std::string &path, size_t limit, bool asText, std::string &content, std::string &why,
              KLanguage language) {
    // On a failure after opening, content may still hold the pieces read so far.
    content.clear();
    kfile::InFile file;
    if (!file.Open(path, why, language)) return TextRead::unreadable;
    TextCheck check;
    constexpr size_t kPiece = 65536;
    std::string piece(kPiece, '\0');
    // One byte past the limit tells a file of exactly the limit from a
    // larger one; nothing beyond it is ever read.
    while (content.size() <= limit) {
        // With a limit of 100000, full reads ask for 65536 bytes and then 34465, ending at 100001.
        const size_t want = std::min(kPiece, limit + 1 - content.size());
        const int64_t got = file.Read(piece.data(), want, why, language);
        if (got < 0) return TextRead::unreadable;
        if (got == 0) break;
        const std::string_view more(piece.data(), static_cast<size_t>(got));
        switch (asText ? check.Add(more) : TextCheck::text) {
            case TextCheck::text:
                break;
            case TextCheck::nul:
                return TextRead::nul;
            case TextCheck::notUtf8:
                return TextRead::notUtf8;
        }
        // Past the first piece, room for all there may be, at once: growing
        // by doubling would hold the old copies too. Pages never written
        // cost nothing, but a file of one piece, as most are, takes no more.
        if (!content.empty()) content.reserve(limit + 1);
        content.append(more);
    }
    // Tested before End, because stopping at limit + 1 bytes can split a character, and a file
    // that is merely too large would be reported as notUtf8.
    if (content.size() > limit) return TextRead::tooLarge;
    switch (asText ? check.End() : TextCheck::text) {
        case TextCheck::nul:
            return TextRead::nul;
        case TextCheck::notUtf8:
            return TextRead::notUtf8;
        case TextCheck::text:
            break;
    }
    return TextRead::text;
}

}  // namespace

TextRead ReadText(const std::string &path, size_t limit, std::string &content, std::string &why,
                  KLanguage language) {
    return Read(path, limit, true, content, why, language);
}

TextRead ReadBytes(const std::string &path, size_t limit, std::string &content, std::string &why,
                   KLanguage language) {
    return Read(path, limit, false, content, why, language);
}

bool FromUtf16(std::string_view bytes, std::string &utf8) {
    // A byte order mark is required. The mark alone is accepted and gives an empty result.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    bool little;
    if (byte(0) == 0xFF && byte(1) == 0xFE)
        little = true;
    else if (byte(0) == 0xFE && byte(1) == 0xFF)
        little = false;
    else
        return false;
    const auto unit = [&](size_t at) -> uint32_t {
        return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
    };
    std::string out;
    // A single unit becomes at most 3 bytes and a surrogate pair 4, so 3 per unit is enough.
    out.reserve(bytes.size() / 2 * 3);
    for (size_t at = 2; at < bytes.size(); at += 2) {
        uint32_t c = unit(at);
        // A low surrogate is valid only after a high one, which consumes it below, so one met here
        // is stray.
        if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF)) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (at + 2 >= bytes.size()) return false;
            const uint32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        // Picks the shortest form for the value: 20AC falls in the three-byte range and becomes E2
        // 82 AC.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Assigned only once everything has converted, so utf8 is unchanged when the result is false.
    utf8 = std::move(out);
    return true;
}

}  // namespace ktext
