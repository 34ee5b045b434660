#include "vcl/SysUtils.h"

#include <cstdint>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits from `at` to the end in the given base; false if there are none, if
// any is not a digit, or if the value leaves [low, high].
bool ParseDigits(const std::string &text, size_t at, int base, bool negative, int64_t &value) {
    if (at >= text.size()) return false;
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
    int64_t magnitude = 0;
    for (size_t i = at; i < text.size(); ++i) {
        const int digit =
            base == 16 ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return false;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) return false;  // checked per digit, so it never overflows
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

int StrToInt(const std::string &text) {
    size_t at = 0;
    while (at < text.size() && text[at] == ' ') ++at;

    int64_t value = 0;
    bool ok = false;
    if (at < text.size() && text[at] == '$') {
        ok = ParseDigits(text, at + 1, 16, false, value);
    } else if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
        ok = ParseDigits(text, at + 1, 16, false, value);
    } else if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        ok = ParseDigits(text, at + 2, 16, false, value);
    } else {
        const bool negative = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
        ok = ParseDigits(text, at, 10, negative, value);
    }
    if (!ok) throw EConvertError("'" + text + "' は整数ではありません");
    return static_cast<int>(value);
}
