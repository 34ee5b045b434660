/*
 * Turns the command line's colours into the one set of changes a run makes. Two plain colours
 * become an exchange directly; otherwise every option's changes are gathered into one list first,
 * which is then checked and made into a rule as a whole. The first error ends the work and leaves
 * its message in error.
 */
#include "Changes.h"

#include "SwapTool.h"

namespace swapcli {

namespace {

// Every -c and -m in argument order, as given, then the palettes' changes.
bool GatherChanges(const Options &options, std::vector<kchanges::Given> &given, std::string &error) {
    for (const ChangeSource &source : options.changes) {
        if (source.map) {
            if (!kchanges::ReadMap(source.value, options.language, given, error)) return false;
            continue;
        }
        kchanges::Given change;
        change.where = "-c " + Quoted(source.value);
        std::string to;
        if (!kchanges::SplitChange(source.value, false, change.label, to)) {
            error = Say(options.language, Msg::notChangeForC, {Quoted(source.value)});
            return false;
        }
        kchanges::ParseColour(change.label, change.typed.from);
        kchanges::ParseColour(to, change.typed.to);
        given.push_back(std::move(change));
    }
    // OLD alone is tested, which is enough only while the options hold both palettes or neither.
    if (!options.fromPalette.empty()) {
        if (!kchanges::ReadPalettes(options.fromPalette, options.toPalette, options.language, given, error))
            return false;
        // Palettes alike and nothing else: most likely the wrong file.
        if (given.empty()) {
            error = kchanges::SamePalettes(options.fromPalette, options.toPalette, options.language);
            return false;
        }
    }
    if (given.empty()) {
        error = Say(options.language, Msg::noChange);
        return false;
    }
    return true;
}

}  // namespace

bool MakeChanges(const Options &options, ChangeSet &set, std::string &error) {
    if (options.changes.empty() && options.fromPalette.empty()) {
        const Colour &a = options.c1, &b = options.c2;
        set.rule = KColourRule::Swap(a.red, a.green, a.blue, b.red, b.green, b.blue);
        set.typed = {{{a.red, a.green, a.blue}, {b.red, b.green, b.blue}},
                     {{b.red, b.green, b.blue}, {a.red, a.green, a.blue}}};
        // Both directions are written down above, A to B and then B to A; the list is then brought
        // to the number of changes the rule holds, so that the two agree in length.
        set.typed.resize(set.rule.Changes().size());
        return true;
    }
    std::vector<kchanges::Given> given;
    return GatherChanges(options, given, error) && kchanges::MakeList(given, options.language, set, error);
}

}  // namespace swapcli
