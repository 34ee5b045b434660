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

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// count bytes of hexadecimal digits, two to a value.
bool ParseHex(std::string_view text, int *values, size_t count) {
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
    const ktext::TextRead read = ktext::ReadText(path, kLargest, text, why, language);
    switch (read) {
        case ktext::TextRead::text:
            return true;
        case ktext::TextRead::unreadable:
            error = KSay(language, KWord::mapCannotRead, {named, why});
            break;
        case ktext::TextRead::tooLarge:
            error = KSay(language, KWord::mapTooLarge, {named});
            break;
        case ktext::TextRead::nul:
        case ktext::TextRead::notUtf8: {
            // Perhaps UTF-16, whose mark and NUL bytes a UTF-8 reader stops at.
            std::string bytes;
            if (ktext::ReadBytes(path, kLargest, bytes, why, language) == ktext::TextRead::text &&
                ktext::FromUtf16(bytes, text))
                return true;
            error = KSay(language, read == ktext::TextRead::nul ? KWord::mapNul : KWord::mapNotUtf8, {named});
            break;
        }
    }
    return false;
}

// One colour of a palette, and where it stands in its file.
struct Entry {
    int rgb[3];
    std::string where;  // "'old.gpl': line 4", "'old.act': entry 3"
};

constexpr size_t kMostColours = 256;

bool SameColour(const int (&a)[3], const int (&b)[3]) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

std::string Hex(const int (&rgb)[3]) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out = "#";
    for (const int v : rgb) {
        out += kDigits[(v >> 4) & 15];
        out += kDigits[v & 15];
    }
    return out;
}

// A whole decimal number from 0 to most, nothing else.
bool ParseByte(std::string_view text, int &value, int most = 255) {
    if (text.empty() || text.size() > 4) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= most;
}

// The next word of text, the blanks before it skipped and taken off.
std::string_view NextWord(std::string_view &text) {
    text = Trimmed(text);
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// R G B, then a name when named may have one.
bool ParseDecimal(std::string_view line, bool named, int (&rgb)[3]) {
    for (int &v : rgb)
        if (!ParseByte(NextWord(line), v)) return false;
    return named || Trimmed(line).empty();
}

enum class Kind { gimp, jasc, paintNet, hex, act };

struct KindInfo {
    const char *name;  // in a refusal of a line
    const char *form;  // the form of its colour lines
};

KindInfo InfoOf(Kind kind) {
    switch (kind) {
        case Kind::gimp:
            return {"GIMP", "R G B NAME"};
        case Kind::jasc:
            return {"JASC-PAL", "R G B"};
        case Kind::paintNet:
            return {"Paint.NET", "AARRGGBB"};
        case Kind::hex:
        case Kind::act:
            break;
    }
    return {"hex", "RRGGBB"};
}

bool EndsWithAct(const std::string &path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char &c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".act";
}

// Which palette the bytes hold, by their content; false for none. A colour
// table has no mark of its own: its size tells it, with bytes that are not
// text or the name's extension.
bool KindOf(const std::string &path, std::string_view bytes, bool text, Kind &kind) {
    Lines lines(WithoutBom(bytes));
    std::string_view line;
    const std::string_view first = lines.Next(line) ? Trimmed(line) : std::string_view();
    if (first == "GIMP Palette") return kind = Kind::gimp, true;
    if (first == "JASC-PAL") return kind = Kind::jasc, true;
    if ((bytes.size() == 3 * kMostColours || bytes.size() == 3 * kMostColours + 4) &&
        (!text || EndsWithAct(path)))
        return kind = Kind::act, true;
    // Paint.NET's comments, or else the first colour's width.
    Lines all(WithoutBom(bytes));
    std::string_view firstColour;
    while (all.Next(line)) {
        const std::string_view content = Trimmed(line);
        if (!content.empty() && content[0] == ';') return kind = Kind::paintNet, true;
        if (firstColour.empty()) firstColour = content;
    }
    int values[4];
    if (ParseHex(firstColour, values, 4)) return kind = Kind::paintNet, true;
    if (!firstColour.empty() && firstColour[0] == '#') firstColour.remove_prefix(1);
    if (ParseHex(firstColour, values, 3)) return kind = Kind::hex, true;
    return false;
}

// The colours of a text palette of kind, each naming its line.
bool ReadTextPalette(const std::string &path, std::string_view text, Kind kind, KLanguage language,
                     std::vector<Entry> &out, std::string &error) {
    Lines lines(WithoutBom(text));
    size_t declared = 0;  // JASC-PAL: the count its third line gives
    for (std::string_view line; lines.Next(line);) {
        const std::string_view content = Trimmed(line);
        const size_t number = lines.Number();
        Entry entry;
        bool ok = true;
        KindInfo info = InfoOf(kind);
        if (content.empty() || (number == 1 && (kind == Kind::gimp || kind == Kind::jasc))) continue;
        switch (kind) {
            case Kind::gimp:
                if (content[0] == '#' || content.rfind("Name:", 0) == 0 || content.rfind("Columns:", 0) == 0)
                    continue;
                ok = ParseDecimal(content, true, entry.rgb);
                break;
            case Kind::jasc: {
                if (number == 2) {
                    info.form = "0100";
                    ok = content == "0100";
                    if (ok) continue;
                    break;
                }
                int count = 0;
                if (number == 3) {
                    info.form = "COUNT";
                    ok = ParseByte(content, count, 9999);
                    if (ok && static_cast<size_t>(count) > kMostColours) {
                        error = KSay(language, KWord::paletteTooMany, {Quoted(path)});
                        return false;
                    }
                    declared = static_cast<size_t>(count);
                    if (ok) continue;
                    break;
                }
                ok = ParseDecimal(content, false, entry.rgb);
                break;
            }
            case Kind::paintNet: {
                if (content[0] == ';') continue;
                int argb[4] = {};
                ok = ParseHex(content, argb, 4);
                std::copy(argb + 1, argb + 4, entry.rgb);  // the alpha byte says nothing about the colour
                break;
            }
            case Kind::hex:
            case Kind::act: {
                std::string_view digits = content;
                if (digits[0] == '#') digits.remove_prefix(1);
                ok = ParseHex(digits, entry.rgb, 3);
                break;
            }
        }
        entry.where = KSay(language, KWord::mapLine, {Quoted(path), std::to_string(number)});
        if (!ok) {
            error = KSay(language, KWord::paletteNotEntry,
                         {entry.where, Quoted(std::string(line)), info.name, info.form});
            return false;
        }
        if (out.size() == kMostColours) {
            error = KSay(language, KWord::paletteTooMany, {Quoted(path)});
            return false;
        }
        out.push_back(std::move(entry));
    }
    if (kind == Kind::jasc && out.size() != declared) {
        error = KSay(language, KWord::paletteDeclares,
                     {Quoted(path), std::to_string(declared), std::to_string(out.size())});
        return false;
    }
    return true;
}

// The colours of the palette at path, each naming where it stands.
bool ReadPalette(const std::string &path, KLanguage language, std::vector<Entry> &out, std::string &error) {
    std::string bytes, why;
    // Binary or text, read with the map files' bound.
    switch (ktext::ReadBytes(path, kLargest, bytes, why, language)) {
        case ktext::TextRead::text:
        case ktext::TextRead::nul:
        case ktext::TextRead::notUtf8:
            break;
        case ktext::TextRead::unreadable:
            error = KSay(language, KWord::paletteCannotRead, {Quoted(path), why});
            return false;
        case ktext::TextRead::tooLarge:
            error = KSay(language, KWord::paletteTooLarge, {Quoted(path)});
            return false;
    }
    Kind kind;
    // A text palette saved as UTF-16 is read as its UTF-8; a colour table
    // whose first colour happens to look like the mark stays a table.
    std::string utf8;
    if (ktext::FromUtf16(bytes, utf8) && KindOf(path, utf8, true, kind) && kind != Kind::act)
        bytes = std::move(utf8);
    ktext::TextCheck check;
    check.Add(bytes);
    const ktext::TextCheck::Verdict verdict = check.End();
    // Text with a NUL byte is no palette of any kind; one in another
    // character set is one this cannot read.
    if (!KindOf(path, bytes, verdict == ktext::TextCheck::text, kind) ||
        (kind != Kind::act && verdict == ktext::TextCheck::nul)) {
        error = KSay(language, KWord::notPalette, {Quoted(path)});
        return false;
    }
    if (kind != Kind::act && verdict != ktext::TextCheck::text) {
        error = KSay(language, KWord::paletteNotUtf8, {Quoted(path)});
        return false;
    }
    if (kind != Kind::act) return ReadTextPalette(path, bytes, kind, language, out, error);
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    size_t count = kMostColours;
    // The count that may follow, big-endian; the transparent index after it
    // marks no colour of its own.
    if (bytes.size() > 3 * kMostColours) count = size_t{byte(768)} << 8 | byte(769);
    if (count > kMostColours) {
        error = KSay(language, KWord::paletteTooMany, {Quoted(path)});
        return false;
    }
    for (size_t k = 0; k < count; ++k) {
        Entry entry;
        for (size_t i = 0; i < 3; ++i) entry.rgb[i] = byte(3 * k + i);
        entry.where = KSay(language, KWord::paletteEntry, {Quoted(path), std::to_string(k)});
        out.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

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

bool ReadPalettes(const std::string &oldPath, const std::string &newPath, KLanguage language,
                  std::vector<Given> &out, std::string &error) {
    std::vector<Entry> from, to;
    if (!ReadPalette(oldPath, language, from, error) || !ReadPalette(newPath, language, to, error))
        return false;
    if (from.size() != to.size()) {
        error =
            KSay(language, KWord::paletteLengths,
                 {Quoted(oldPath), Quoted(newPath), std::to_string(from.size()), std::to_string(to.size())});
        return false;
    }
    std::vector<Given> found;
    for (size_t k = 0; k < from.size(); ++k) {
        // A colour met before goes where it went then, or nowhere else.
        size_t first = 0;
        while (first < k && !SameColour(from[first].rgb, from[k].rgb)) ++first;
        if (first < k) {
            if (SameColour(to[first].rgb, to[k].rgb)) continue;
            error = KSay(
                language, KWord::paletteTwoTargets,
                {from[k].where, Hex(from[k].rgb), Hex(to[k].rgb), from[first].where, Hex(to[first].rgb)});
            return false;
        }
        if (SameColour(from[k].rgb, to[k].rgb)) continue;
        Given change;
        std::copy(from[k].rgb, from[k].rgb + 3, change.typed.from);
        std::copy(to[k].rgb, to[k].rgb + 3, change.typed.to);
        change.label = Hex(from[k].rgb);
        change.where = from[k].where;
        found.push_back(std::move(change));
    }
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

std::string SamePalettes(const std::string &oldPath, const std::string &newPath, KLanguage language) {
    return KSay(language, KWord::paletteSame, {Quoted(oldPath), Quoted(newPath)});
}

bool LoadPalettes(const std::string &oldPath, const std::string &newPath, KLanguage language, ChangeList &out,
                  std::string &error) {
    std::vector<Given> given;
    if (!ReadPalettes(oldPath, newPath, language, given, error)) return false;
    if (given.empty()) {
        error = SamePalettes(oldPath, newPath, language);
        return false;
    }
    return MakeList(given, language, out, error);
}

}  // namespace kchanges
