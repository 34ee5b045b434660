#include "KShownName.h"

#include <cstdint>

namespace kname {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when it
// is not one (stray continuation, overlong form, surrogate, past U+10FFFF,
// cut short).
size_t Utf8Length(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t code, min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

namespace {

// A character that moves the cursor or changes the terminal's state: C0,
// DEL, and C1 (U+0080..U+009F, two bytes in UTF-8).
bool IsControl(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead < 0x20 || lead == 0x7F;
    return character.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0;
}

bool NeedsQuoting(std::string_view name) {
    if (name.substr(0, 2) == "$'") return true;  // would read as a quoted name
    for (size_t i = 0; i < name.size();) {
        const size_t length = Utf8Length(name.substr(i));
        if (length == 0 || IsControl(name.substr(i, length))) return true;
        i += length;
    }
    return false;
}

void AppendHex(std::string &out, unsigned char c) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

}  // namespace

std::string ShownName(std::string_view name) {
    if (!NeedsQuoting(name)) return std::string(name);
    std::string out = "$'";
    for (size_t i = 0; i < name.size();) {
        const size_t length = Utf8Length(name.substr(i));
        const std::string_view character = name.substr(i, length == 0 ? 1 : length);
        i += character.size();
        if (length == 0 || (length > 1 && IsControl(character))) {
            // Each byte alone, so a stray byte and a C1 character both come
            // back exactly.
            for (char c : character) AppendHex(out, static_cast<unsigned char>(c));
            continue;
        }
        switch (character[0]) {
            case '\033':
                out += "\\e";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            default:
                if (IsControl(character))
                    AppendHex(out, static_cast<unsigned char>(character[0]));
                else
                    out += character;
        }
    }
    out += '\'';
    return out;
}

std::string Quoted(const std::string &arg) {
    std::string shown = ShownName(arg);
    return shown == arg ? "'" + arg + "'" : shown;
}

}  // namespace kname
