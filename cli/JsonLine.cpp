/*
 * Builds JSON strings from raw bytes in two ways: JsonString keeps valid UTF-8 and replaces what
 * is not, while JsonBytes maps each byte to one character. Both pass ASCII through
 * AppendCharacter, which escapes quotes, backslashes and control characters.
 */
#include "JsonLine.h"

#include <cstdio>

#include "ShownName.h"

namespace swapcli {

namespace {

void AppendEscaped(std::string &out, unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

// One character, JSON-escaped where it must be.
void AppendCharacter(std::string &out, std::string_view character) {
    const auto c = static_cast<unsigned char>(character[0]);
    if (character.size() > 1) {
        out += character;
    } else if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
        AppendEscaped(out, c);
    } else {
        out += static_cast<char>(c);
    }
}

}  // namespace

bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8Length(text.substr(i));
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8Length(text.substr(i));
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a stray byte is still
            // found.
            ++i;
            continue;
        }
        AppendCharacter(out, text.substr(i, length));
        i += length;
    }
    return out + '"';
}

std::string JsonBytes(std::string_view text) {
    std::string out = "\"";
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x80)
            AppendCharacter(out, std::string_view(&byte, 1));
        else
            AppendEscaped(out, c);
    }
    return out + '"';
}

}  // namespace swapcli
