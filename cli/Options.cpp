/*
 * Turns the command line's arguments into Options, or into an error worded for the user. ParseArgs
 * goes through the arguments once, sending options to LongOption or ShortOptions and keeping the
 * rest as operands. Both look the option up in kOptions and call its handler, which writes to
 * Options. A handler's result other than Parsed::run ends the parse at once; otherwise Operands
 * sorts out colours and files at the end. Errors are worded in options.language, so the caller
 * must set it beforehand.
 */
#include "Options.h"

#include <charconv>

#include "KChangeList.h"
#include "ShownName.h"
#include "SwapTool.h"
#include "Terminal.h"

namespace swapcli {

namespace {

// Takes a whole decimal number with an optional sign. from_chars does not accept a leading '+', so
// that is removed first: "+4" gives 4, and a lone "+" fails because nothing is left.
bool ParseInt32(std::string_view text, int32_t &value) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars would take the '-' of "+-1".
        if (!text.empty() && text.front() == '-') return false;
    }
    const char *end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The first test refuses text without digits and numbers too large for 32 bits, the second
    // refuses anything after the number, as in "4x".
    return ec == std::errc() && ptr == end;
}

}  // namespace

// colour is written only on success, so a failed parse leaves the caller's value as it was.
bool ParseColour(std::string_view text, Colour &colour) {
    int32_t rgb[3];
    if (!kchanges::ParseColour(text, rgb)) return false;
    colour = {rgb[0], rgb[1], rgb[2]};
    return true;
}

namespace {

// What an option does with its value (empty for one that takes none);
// Parsed::run to go on with the arguments.
using Apply = Parsed (*)(Options &options, const std::string &value, std::string &error);

enum class Takes {
    nothing,
    value,     // after '=', or the next argument
    optional,  // only after '='
};

struct OptionEntry {
    const char *name;  // the long form
    char letter;       // the short form; 0 for none
    Takes takes;
    // Used only when a Takes::value option finds no value; in the other rows it just fills the
    // field.
    Msg needs;  // what a missing value is called
    Apply apply;
};

// The member is a template argument, so each flag gets a plain function that fits Apply.
template <bool Options::*flag>
Parsed Set(Options &options, const std::string &, std::string &) {
    options.*flag = true;
    return Parsed::run;
}

Parsed Help(Options &, const std::string &, std::string &) {
    return Parsed::help;
}

Parsed Version(Options &, const std::string &, std::string &) {
    return Parsed::version;
}

// -c gives false and -m gives true. Both add to the same list, so their order on the command line
// is kept. The value is stored as text and not parsed here.
template <bool map>
Parsed AddChange(Options &options, const std::string &value, std::string &) {
    options.changes.push_back({map, value});
    return Parsed::run;
}

// An empty string stands for a palette not yet given, both here and in Operands.
template <std::string Options::*palette>
Parsed Palette(Options &options, const std::string &value, std::string &error) {
    // A second one would silently drop the first.
    if (!(options.*palette).empty()) {
        error = Say(options.language, Msg::paletteTwice,
                    {palette == &Options::fromPalette ? "--from-palette" : "--to-palette"});
        return Parsed::usageError;
    }
    options.*palette = value;
    return Parsed::run;
}

Parsed Jobs(Options &options, const std::string &value, std::string &error) {
    int32_t n;
    // The order matters: n is set only when ParseInt32 succeeds, so n < 1 must be tested last.
    // "0", "-2" and "4x" are refused, "+4" gives 4.
    if (value.empty() || value[0] == '-' || !ParseInt32(value, n) || n < 1) {
        error = Say(options.language, Msg::notJobs, {Quoted(value)});
        return Parsed::usageError;
    }
    options.jobs = static_cast<unsigned>(n);
    return Parsed::run;
}

// --backup alone keeps the default suffix; --backup=SUFFIX names its own.
Parsed Backup(Options &options, const std::string &value, std::string &error) {
    options.backup = true;
    if (value.empty()) return Parsed::run;
    options.backupSuffix = value;
    // The backup lies beside its file, under a name of its own.
    if (value.find_first_of(terminal::kPathSeparators) != std::string::npos) {
        error = Say(options.language, Msg::notBackupSuffix, {Quoted(value)});
        return Parsed::usageError;
    }
    return Parsed::run;
}

// "--backup=", an empty suffix, is told from "--backup" by the '='.
Parsed EmptyBackup(Options &options, const std::string &, std::string &error) {
    error = Say(options.language, Msg::notBackupSuffix, {Quoted("")});
    return Parsed::usageError;
}

// Letters and names must be unique: LongOption takes the first match, ShortOptions the last.
// --backup has no letter, and ShortOptions has no case for Takes::optional: such an option would
// get an empty value there, with the rest of the cluster read as more letters.
const OptionEntry kOptions[] = {
    {"--help", 'h', Takes::nothing, Msg::needsValue, Help},
    {"--version", 0, Takes::nothing, Msg::needsValue, Version},
    {"--quiet", 'q', Takes::nothing, Msg::needsValue, Set<&Options::quiet>},
    {"--dry-run", 'n', Takes::nothing, Msg::needsValue, Set<&Options::dryRun>},
    {"--verbose", 'v', Takes::nothing, Msg::needsValue, Set<&Options::verbose>},
    {"--keep-format", 'k', Takes::nothing, Msg::needsValue, Set<&Options::keep>},
    {"--recursive", 'r', Takes::nothing, Msg::needsValue, Set<&Options::recursive>},
    {"--json", 0, Takes::nothing, Msg::needsValue, Set<&Options::json>},
    {"--backup", 0, Takes::optional, Msg::needsValue, Backup},
    {"--change", 'c', Takes::value, Msg::needsValue, AddChange<false>},
    {"--map", 'm', Takes::value, Msg::needsValue, AddChange<true>},
    {"--jobs", 'j', Takes::value, Msg::needsNumber, Jobs},
    {"--from-palette", 0, Takes::value, Msg::needsValue, Palette<&Options::fromPalette>},
    {"--to-palette", 0, Takes::value, Msg::needsValue, Palette<&Options::toPalette>},
};

std::string NeedsValue(const Options &options, const std::string &name, const OptionEntry &entry) {
    return Say(options.language, entry.needs, {name});
}

// A lone "-" is an operand. "--" does count as an option here, and ParseArgs deals with it.
bool IsOptionLike(const std::string &arg) {
    // "-5,10,10" is a colour, not an option: no option starts with a digit.
    return arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

// The arguments left once the options are taken, and where they stand.
struct Cursor {
    // A reference, so the arguments must outlive the cursor.
    const std::vector<std::string> &args;
    size_t i = 0;
    // The argument after the current one, taken as a value.
    bool Next(std::string &value) {
        // Takes the next argument whatever it looks like: "-j -q" gives Jobs the value "-q", which
        // it refuses. When there is none, i stays where it is.
        if (i + 1 >= args.size()) return false;
        value = args[++i];
        return true;
    }
};

// A long option, whole ("--jobs") or with its value ("--jobs=4").
Parsed LongOption(const std::string &arg, Cursor &at, Options &options, std::string &error) {
    for (const OptionEntry &entry : kOptions) {
        const std::string name = entry.name;
        const bool whole = arg == name;
        // The '=' is part of the comparison, so only full names match. "--quiet=1" matches neither
        // way, as --quiet takes no value, and ends as an unknown option.
        const bool withValue = entry.takes != Takes::nothing && arg.rfind(name + "=", 0) == 0;
        if (!whole && !withValue) continue;
        std::string value;
        if (withValue) {
            value = arg.substr(name.size() + 1);
            // Only an empty value for an optional one is caught here. "--jobs=" passes its empty
            // value on to Jobs, which refuses it, and does not take the next argument instead.
            if (entry.takes == Takes::optional && value.empty()) return EmptyBackup(options, value, error);
        } else if (entry.takes == Takes::value && !at.Next(value)) {
            error = NeedsValue(options, name, entry);
            return Parsed::usageError;
        }
        return entry.apply(options, value, error);
    }
    error = Say(options.language, Msg::unknownOption, {Quoted(arg)});
    return Parsed::usageError;
}

// A cluster of short options, e.g. "-q", "-j4", "-qj 4": a letter that
// takes a value takes the rest of the cluster, or the next argument.
Parsed ShortOptions(const std::string &arg, Cursor &at, Options &options, std::string &error) {
    // Starts after the '-'. In "-qj4", q sets its flag and the loop goes on, then j takes "4" and
    // ends it.
    for (size_t k = 1; k < arg.size(); ++k) {
        const OptionEntry *found = nullptr;
        for (const OptionEntry &entry : kOptions)
            if (entry.letter == arg[k]) found = &entry;
        if (!found) {
            error = Say(options.language, Msg::unknownOption, {Quoted(std::string("-") + arg[k])});
            // Names the cluster as well when the letter was not alone: "-qx" reports -x in -qx,
            // while "-x" reports just itself.
            if (arg.size() > 2) error = Say(options.language, Msg::inCluster, {error, Quoted(arg)});
            return Parsed::usageError;
        }
        std::string value;
        if (found->takes == Takes::value && k + 1 < arg.size()) {
            // The rest is taken as it stands, with no '=' removed: "-j=4" gives Jobs "=4", which
            // it refuses.
            value = arg.substr(k + 1);
        } else if (found->takes == Takes::value && !at.Next(value)) {
            error = NeedsValue(options, std::string("-") + arg[k], *found);
            return Parsed::usageError;
        }
        const Parsed parsed = found->apply(options, value, error);
        // After an option with a value nothing of the cluster is left to read, so the loop must
        // stop even on success.
        if (parsed != Parsed::run || found->takes == Takes::value) return parsed;
    }
    return Parsed::run;
}

// The operands: COLOUR1 COLOUR2 FILE..., or with -c, -m or palettes only
// FILE....
Parsed Operands(std::vector<std::string> positional, Options &options, std::string &error) {
    const bool palettes = !options.fromPalette.empty() || !options.toPalette.empty();
    // One palette without the other is an error that names the one given and the one it needs.
    if (palettes && (options.fromPalette.empty() || options.toPalette.empty())) {
        const bool from = !options.fromPalette.empty();
        error = Say(options.language, Msg::paletteAlone,
                    {from ? "--from-palette" : "--to-palette", from ? "--to-palette" : "--from-palette"});
        return Parsed::usageError;
    }
    if (!options.changes.empty() || palettes) {
        Colour colour;
        // A first operand that reads as a colour most likely means the COLOUR1 COLOUR2 form, so it
        // is refused rather than taken as a file name. Writing ./ before the name gets such a file
        // through, as it then no longer reads as a colour.
        if (!positional.empty() && ParseColour(positional[0], colour)) {
            error = Say(options.language,
                        options.changes.empty() ? Msg::coloursWithPalettes : Msg::coloursWithChanges,
                        {Quoted(positional[0]), positional[0]});
            return Parsed::usageError;
        }
        if (positional.empty()) {
            error = Say(options.language, Msg::missing, {"FILE"});
            return Parsed::usageError;
        }
        options.files = std::move(positional);
        return Parsed::run;
    }
    const char *names[] = {"COLOUR1", "COLOUR2"};
    Colour *colours[] = {&options.c1, &options.c2};
    // Checks presence and form one operand at a time, so the error names the first problem from
    // the left: with only "1,2,3" given, COLOUR2 is reported missing.
    for (size_t k = 0; k < 2; ++k) {
        if (positional.size() <= k) {
            error = Say(options.language, Msg::missing, {names[k]});
            return Parsed::usageError;
        }
        if (!ParseColour(positional[k], *colours[k])) {
            error = Say(options.language, Msg::notColour, {Quoted(positional[k]), names[k]});
            return Parsed::usageError;
        }
    }
    // Both colours are there by now, so fewer than three operands means no file.
    if (positional.size() < 3) {
        error = Say(options.language, Msg::missing, {"FILE"});
        return Parsed::usageError;
    }
    options.files.assign(positional.begin() + 2, positional.end());
    return Parsed::run;
}

}  // namespace

Parsed ParseArgs(const std::vector<std::string> &args, Options &options, std::string &error) {
    std::vector<std::string> positional;
    bool endOfOptions = false;
    // LongOption and ShortOptions move at.i onto a value they take from the next argument, and the
    // loop's own step then passes it.
    for (Cursor at{args}; at.i < args.size(); ++at.i) {
        const std::string &arg = args[at.i];
        Parsed parsed = Parsed::run;
        // endOfOptions comes first, so after "--" everything is an operand, even a second "--".
        // The test for "--" itself must stand before the one on arg[1], or LongOption would report
        // it as unknown.
        if (endOfOptions || !IsOptionLike(arg))
            positional.push_back(arg);
        else if (arg == "--")
            endOfOptions = true;
        else if (arg[1] == '-')
            parsed = LongOption(arg, at, options, error);
        else
            parsed = ShortOptions(arg, at, options, error);
        // Stops at the first result that is not run, so --help works without operands and hides
        // mistakes after it, but not those before it. Options may be partly filled by then.
        if (parsed != Parsed::run) return parsed;
    }
    return Operands(std::move(positional), options, error);
}

}  // namespace swapcli
