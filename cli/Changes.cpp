#include "Changes.h"

#include <algorithm>
#include <string_view>

#include "SwapTool.h"
#include "TextFile.h"

namespace swapcli {

namespace {

// One change as it was given, and where.
struct GivenChange {
    std::string from, to;
    std::string where;  // "-c '...'", "map.txt: line 3"
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// FROM=TO, or with blanks between (allowed only in a map file).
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
    Colour colour;
    return ParseColour(from, colour) && ParseColour(to, colour);
}

// The whole of a map file as text; false with error for one that cannot be
// read or is not text.
bool ReadMapText(const std::string &path, Language language, std::string &text, std::string &error) {
    constexpr size_t kLargest = size_t{1} << 22;  // far more than 256 changes need
    std::string why;
    // Read with the bound: /dev/zero or an endless pipe costs no more than
    // a file of the largest size.
    const std::string named = Quoted(path);
    switch (ReadText(path, kLargest, text, why, language)) {
        case TextRead::text:
            return true;
        case TextRead::unreadable:
            error = Say(language, Msg::mapCannotRead, {named, why});
            break;
        case TextRead::tooLarge:
            error = Say(language, Msg::mapTooLarge, {named});
            break;
        case TextRead::nul:
            error = Say(language, Msg::mapNul, {named});
            break;
        case TextRead::notUtf8:
            error = Say(language, Msg::mapNotUtf8, {named});
            break;
    }
    return false;
}

// A map file's changes, each naming its line. False with error for a file
// that is not text, a line that is not a change, or a file with none.
bool ReadMap(const std::string &path, Language language, std::vector<GivenChange> &out, std::string &error) {
    std::string text;
    if (!ReadMapText(path, language, text, error)) return false;
    const size_t before = out.size();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a byte order mark some editors add
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view content = Trimmed(line);
        if (content.empty()) continue;
        if (content[0] == '#' && (content.size() == 1 || IsBlank(content[1]))) continue;  // a comment
        GivenChange change;
        change.where = Say(language, Msg::mapLine, {Quoted(path), std::to_string(number)});
        if (!SplitChange(content, true, change.from, change.to)) {
            error = Say(language, Msg::mapNotChange, {change.where, Quoted(std::string(line))});
            return false;
        }
        out.push_back(std::move(change));
    }
    // Most likely the wrong file: a run that would change nothing is not
    // what was asked for.
    if (out.size() == before) {
        error = Say(language, Msg::mapNoChange, {Quoted(path)});
        return false;
    }
    return true;
}

// Every -c and -m in argument order, as given.
bool GatherChanges(const Options &options, std::vector<GivenChange> &given, std::string &error) {
    for (const ChangeSource &source : options.changes) {
        if (source.map) {
            if (!ReadMap(source.value, options.language, given, error)) return false;
            continue;
        }
        GivenChange change;
        change.where = "-c " + Quoted(source.value);
        if (!SplitChange(source.value, false, change.from, change.to)) {
            error = Say(options.language, Msg::notChangeForC, {Quoted(source.value)});
            return false;
        }
        given.push_back(std::move(change));
    }
    if (given.empty()) {
        error = Say(options.language, Msg::noChange);
        return false;
    }
    return true;
}

// The rule's refusal in the command line's words, naming where the change
// at fault was given.
std::string Refused(const KColourRule::Refusal &refusal, const std::vector<GivenChange> &given,
                    Language language) {
    if (refusal.kind == KColourRule::Refusal::tooMany)
        return Say(language, Msg::tooManyChanges,
                   {std::to_string(given.size()), std::to_string(KColourRule::kMaxChanges)});
    const GivenChange &change = given[refusal.index];
    if (refusal.kind == KColourRule::Refusal::outside)
        return Say(language, Msg::fromOutside, {change.where, Quoted(change.from)});
    return Say(language, Msg::fromTwice, {change.where, Quoted(change.from), given[refusal.earlier].where});
}

}  // namespace

bool MakeChanges(const Options &options, ChangeSet &set, std::string &error) {
    if (options.changes.empty()) {
        const Colour &a = options.c1, &b = options.c2;
        set.rule = KColourRule::Swap(a.red, a.green, a.blue, b.red, b.green, b.blue);
        set.typed = {{{a.red, a.green, a.blue}, {b.red, b.green, b.blue}},
                     {{b.red, b.green, b.blue}, {a.red, a.green, a.blue}}};
        set.typed.resize(set.rule.Changes().size());
        return true;
    }
    std::vector<GivenChange> given;
    if (!GatherChanges(options, given, error)) return false;
    for (const GivenChange &change : given) {
        Colour from, to;
        ParseColour(change.from, from);
        ParseColour(change.to, to);
        set.typed.push_back({{from.red, from.green, from.blue}, {to.red, to.green, to.blue}});
        set.labels.push_back(change.from);
    }
    KColourRule::Refusal refusal;
    if (KColourRule::Make(set.typed, set.rule, refusal)) return true;
    error = Refused(refusal, given, options.language);
    return false;
}

}  // namespace swapcli
