#include "KChangeList.h"

#include <algorithm>
#include <charconv>

#include "KShownName.h"
#include "KTextFile.h"
#include "KWords.h"

namespace kchanges {

namespace {

using kname::Quoted;

// A map file or palette costs no more than this, whatever it is: far more
// than 256 changes need.
constexpr size_t kLargest = size_t{1} << 22;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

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

// count bytes of hexadecimal digits, two to a value.
bool ParseHex(std::string_view text, int32_t *values, size_t count) {
    if (text.size() != 2 * count) return false;
    for (size_t i = 0; i < count; ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        values[i] = high * 16 + low;
    }
    return true;
}

// A text's lines, each without its line end (LF or CRLF) and numbered from 1.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool Next(std::string_view &line) {
        if (at_ >= text_.size()) return false;
        size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        ++number_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }
    size_t Number() const { return number_; }

private:
    std::string_view text_;
    size_t at_ = 0, number_ = 0;
};

// The byte order mark some editors add, taken off.
std::string_view WithoutBom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// The whole of a map file as text; false with error for one that cannot be
// read or is not text.
bool ReadMapText(const std::string &path, KLanguage language, std::string &text, std::string &error) {
    std::string why;
    // Read with the bound: /dev/zero or an endless pipe costs no more than
    // a file of the largest size.
    const std::string named = Quoted(path);
    switch (ktext::ReadText(path, kLargest, text, why, language)) {
        case ktext::TextRead::text:
            return true;
        case ktext::TextRead::unreadable:
            error = KSay(language, KWord::mapCannotRead, {named, why});
            break;
        case ktext::TextRead::tooLarge:
            error = KSay(language, KWord::mapTooLarge, {named});
            break;
        case ktext::TextRead::nul:
            error = KSay(language, KWord::mapNul, {named});
            break;
        case ktext::TextRead::notUtf8:
            error = KSay(language, KWord::mapNotUtf8, {named});
            break;
    }
    return false;
}

}  // namespace

bool ParseColour(std::string_view text, int (&rgb)[3]) {
    if (!text.empty() && text.front() == '#') return ParseHex(text.substr(1), rgb, 3);
    const size_t first = text.find(',');
    if (first == std::string_view::npos) return false;
    const size_t second = text.find(',', first + 1);
    if (second == std::string_view::npos) return false;
    int32_t parsed[3];
    if (!ParseInt32(text.substr(0, first), parsed[0]) ||
        !ParseInt32(text.substr(first + 1, second - first - 1), parsed[1]) ||
        !ParseInt32(text.substr(second + 1), parsed[2]))
        return false;
    std::copy(parsed, parsed + 3, rgb);
    return true;
}

bool SplitChange(std::string_view text, bool blanks, std::string &from, std::string &to) {
    text = Trimmed(text);
    size_t cut = text.find('=');
    size_t next = cut + 1;
    if (cut == std::string_view::npos) {
        if (!blanks) return false;
        cut = 0;
        while (cut < text.size() && !IsBlank(text[cut])) ++cut;
        next = cut;
    }
    from = std::string(Trimmed(text.substr(0, cut)));
    to = std::string(Trimmed(text.substr(std::min(next, text.size()))));
    int colour[3];
    return ParseColour(from, colour) && ParseColour(to, colour);
}

bool ReadMap(const std::string &path, KLanguage language, std::vector<Given> &out, std::string &error) {
    std::string text;
    if (!ReadMapText(path, language, text, error)) return false;
    const size_t before = out.size();
    Lines lines(WithoutBom(text));
    for (std::string_view line; lines.Next(line);) {
        const std::string_view content = Trimmed(line);
        if (content.empty()) continue;
        if (content[0] == '#' && (content.size() == 1 || IsBlank(content[1]))) continue;  // a comment
        Given change;
        change.where = KSay(language, KWord::mapLine, {Quoted(path), std::to_string(lines.Number())});
        std::string to;
        if (!SplitChange(content, true, change.label, to)) {
            error = KSay(language, KWord::mapNotChange, {change.where, Quoted(std::string(line))});
            return false;
        }
        ParseColour(change.label, change.typed.from);
        ParseColour(to, change.typed.to);
        out.push_back(std::move(change));
    }
    // Most likely the wrong file: a run that would change nothing is not
    // what was asked for.
    if (out.size() == before) {
        error = KSay(language, KWord::mapNoChange, {Quoted(path)});
        return false;
    }
    return true;
}

bool MakeList(const std::vector<Given> &given, KLanguage language, ChangeList &out, std::string &error) {
    ChangeList list;
    for (const Given &change : given) {
        list.typed.push_back(change.typed);
        list.labels.push_back(change.label);
    }
    KColourRule::Refusal refusal;
    if (KColourRule::Make(list.typed, list.rule, refusal)) {
        out = std::move(list);
        return true;
    }
    if (refusal.kind == KColourRule::Refusal::tooMany) {
        error = KSay(language, KWord::tooManyChanges,
                     {std::to_string(given.size()), std::to_string(KColourRule::kMaxChanges)});
        return false;
    }
    const Given &change = given[refusal.index];
    if (refusal.kind == KColourRule::Refusal::outside)
        error = KSay(language, KWord::fromOutside, {change.where, Quoted(change.label)});
    else
        error = KSay(language, KWord::fromTwice,
                     {change.where, Quoted(change.label), given[refusal.earlier].where});
    return false;
}

bool LoadMap(const std::string &path, KLanguage language, ChangeList &out, std::string &error) {
    std::vector<Given> given;
    return ReadMap(path, language, given, error) && MakeList(given, language, out, error);
}

bool LoadPalettes(const std::string &, const std::string &, KLanguage language, ChangeList &,
                  std::string &error) {
    error = language == KLanguage::japanese ? "パレットはまだ読めません" : "palettes cannot be read yet";
    return false;
}

}  // namespace kchanges
