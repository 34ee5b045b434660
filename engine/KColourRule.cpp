/*
 * Turns a list of typed colour changes, or a pair of colours to exchange, into a rule that rows of
 * pixels can be run through. Make and Swap fill the list of changes, then Index derives from it
 * the shared look-up, the packed colours to write and two compiled matchers, so it has to run
 * after the last change is added. ApplyRow then rewrites the planes in place while CountRow only
 * reads them and adds to per-change counts. Everything is tied together by a change's position in
 * the list: look-up values, colours to write and counts all use that same index.
 */
#include "KColourRule.h"

#include "RowMatch.h"

namespace {
KColourRule::Rgb RgbOf(kpix::SwapColour c) {
    return {c.r, c.g, c.b};
}

// Prints the values as typed, before any clamping, so a refusal can show 300,0,0 rather than a
// colour the user never gave.
std::string Text(const int (&c)[3]) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}
}  // namespace

KColourRule::Counts KColourRule::Counts::Of(const std::vector<uint64_t> &each) {
    Counts counts;
    for (size_t i = 0; i < each.size(); ++i) counts.Add(i, each[i]);
    return counts;
}

void KColourRule::Counts::Add(size_t i, uint64_t n) {
    if (i == 0) {
        first += n;
    } else if (i == 1) {
        second += n;
    } else {
        // Change i lives at more[i - 2], so i - 1 slots are needed: i = 4 grows the vector to 3
        // and adds to slot 2. Skipped changes in between read as zero.
        if (more.size() < i - 1) more.resize(i - 1);
        more[i - 2] += n;
    }
}

std::vector<uint64_t> KColourRule::Counts::Each(size_t n) const {
    std::vector<uint64_t> each(n);
    for (size_t i = 0; i < n; ++i) each[i] = At(i);
    return each;
}

uint64_t KColourRule::Counts::total() const {
    uint64_t n = first + second;
    for (uint64_t m : more) n += m;
    return n;
}

// The two sides may hold different numbers of changes; the shorter is padded with zeros, so no
// count is lost.
KColourRule::Counts &KColourRule::Counts::operator+=(const Counts &other) {
    first += other.first;
    second += other.second;
    if (more.size() < other.more.size()) more.resize(other.more.size());
    for (size_t i = 0; i < other.more.size(); ++i) more[i] += other.more[i];
    return *this;
}

void KColourRule::Index() {
    auto lookup = std::make_shared<kpix::ColourLookup>();
    to_.clear();
    for (size_t i = 0; i < changes_.size(); ++i) {
        const Change &change = changes_[i];
        // Stored even for a change that cannot match, so that to_[i] stays in step with the index
        // i the look-up returns.
        to_.push_back(kpix::Pack(change.to.r, change.to.g, change.to.b));
        if (change.matches)
            lookup->Add(kpix::Pack(change.from.r, change.from.g, change.from.b), static_cast<uint8_t>(i));
    }
    to_.resize(kMaxChanges);  // the row kernel reads an entry for every pixel
    // Must be set before Compile runs, which falls back on lookup_ when a matcher needs no look-up
    // of its own.
    lookup_ = std::move(lookup);
    changing_ = Compile(false);
    matching_ = Compile(true);
}

// matching: a change that finds its pixels and leaves them is on too.
KColourRule::Matcher KColourRule::Compile(bool matching) const {
    Matcher m;
    std::shared_ptr<kpix::ColourLookup> own;
    for (size_t i = 0; i < changes_.size(); ++i) {
        const Change &change = changes_[i];
        const Target t{matching ? change.matches : change.Changes(), change.from, change.to};
        if (i == 0)
            m.first_ = t;
        else if (i == 1)
            m.second_ = t;
        else
            m.more_.push_back(t);
        m.any_ |= t.on;
        // A change that matches and is off needs a look-up without it.
        if (change.matches && !t.on && !own) {
            // Every earlier matching change is on, or own would already exist, so all of them are
            // copied. With A to B, C to C, D to E and matching false, own starts at C with A as 0
            // and later gains D as 2; C itself is not found.
            own = std::make_shared<kpix::ColourLookup>();
            for (size_t k = 0; k < i; ++k)
                if (changes_[k].matches)
                    own->Add(kpix::Pack(changes_[k].from.r, changes_[k].from.g, changes_[k].from.b),
                             static_cast<uint8_t>(k));
        } else if (own && t.on) {
            own->Add(kpix::Pack(t.from.r, t.from.g, t.from.b), static_cast<uint8_t>(i));
        }
    }
    m.lookup_ = own ? std::move(own) : lookup_;
    return m;
}

bool KColourRule::Make(const std::vector<Typed> &changes, KColourRule &out, std::string &error) {
    Refusal refusal;
    if (Make(changes, out, refusal)) return true;
    if (refusal.kind == Refusal::tooMany) {
        error = std::to_string(changes.size()) + " changes given; at most " + std::to_string(kMaxChanges) +
                " can be made at once";
        return false;
    }
    error = "change " + std::to_string(refusal.index + 1) + ": colour " + Text(changes[refusal.index].from);
    if (refusal.kind == Refusal::outside)
        error += " has a value outside 0..255, so no pixel can be of that colour";
    else
        error += " is already changed by change " + std::to_string(refusal.earlier + 1) +
                 "; a colour can be changed only once";
    return false;
}

// Works on a local rule and assigns out only on success, so a refused list leaves the caller's
// rule as it was. An empty list is accepted and gives a rule that matches nothing.
bool KColourRule::Make(const std::vector<Typed> &changes, KColourRule &out, Refusal &refusal) {
    refusal = {};
    if (changes.size() > kMaxChanges) {
        refusal.kind = Refusal::tooMany;
        return false;
    }
    KColourRule rule;
    kpix::ColourLookup seen;
    for (size_t i = 0; i < changes.size(); ++i) {
        const Typed &typed = changes[i];
        const kpix::SwapColour from = kpix::ColourOf(typed.from[0], typed.from[1], typed.from[2]);
        const kpix::SwapColour to = kpix::ColourOf(typed.to[0], typed.to[1], typed.to[2]);
        refusal.index = i;
        if (!from.active) {
            refusal.kind = Refusal::outside;
            return false;
        }
        // Compares only the colours to change. One change may write a colour that another changes,
        // as in A to B with B to C, because each pixel is looked up once.
        const int earlier = seen.Find(kpix::Pack(from.r, from.g, from.b));
        if (earlier >= 0) {
            refusal.kind = Refusal::twice;
            refusal.earlier = static_cast<size_t>(earlier);
            return false;
        }
        seen.Add(kpix::Pack(from.r, from.g, from.b), static_cast<uint8_t>(i));
        rule.changes_.push_back({RgbOf(from), RgbOf(to), true});
    }
    rule.Index();
    // One colour changed, or two exchanged: the two-colour kernel does it.
    const auto &c = rule.changes_;
    auto colour = [](Rgb v, bool active) { return kpix::SwapColour{v.r, v.g, v.b, active}; };
    if (c.size() == 1) {
        rule.swap_ = true;
        rule.first_ = colour(c[0].from, true);
        // Inactive, so pixels that already have the target colour are not turned back into the
        // first.
        rule.second_ = colour(c[0].to, false);
    } else if (c.size() == 2 && c[0].to == c[1].from && c[1].to == c[0].from) {
        rule.swap_ = true;
        rule.first_ = colour(c[0].from, true);
        rule.second_ = colour(c[1].from, true);
    }
    out = std::move(rule);
    return true;
}

KColourRule KColourRule::Swap(int r1, int g1, int b1, int r2, int g2, int b2) {
    return Swap(kpix::ColourOf(r1, g1, b1), kpix::ColourOf(r2, g2, b2));
}

KColourRule KColourRule::Swap(kpix::SwapColour c1, kpix::SwapColour c2) {
    KColourRule rule;
    rule.swap_ = true;
    rule.first_ = c1;
    rule.second_ = c2;
    const Change first{RgbOf(rule.first_), RgbOf(rule.second_), rule.first_.active};
    const Change second{RgbOf(rule.second_), RgbOf(rule.first_), rule.second_.active};
    rule.changes_.push_back(first);
    // A colour that matches takes the first change it equals.
    if (!(first.matches && second.matches && first.from == second.from)) rule.changes_.push_back(second);
    rule.Index();
    return rule;
}

bool KColourRule::ChangesAnything() const {
    for (const Change &change : changes_)
        if (change.Changes()) return true;
    return false;
}

void KColourRule::ApplyRow(unsigned char *r, unsigned char *g, unsigned char *b, int32_t width) const {
    if (!MayMatch()) return;
    if (swap_)
        kpix::SwapRow(r, g, b, width, first_, second_);
    else
        kpix::ChangeRow(r, g, b, width, *lookup_, to_.data());
}

void KColourRule::CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b,
                           int32_t width, Counts &counts) const {
    // The last callback does nothing, as the planes are only read here. The row's counts are added
    // to what counts already holds, so one object can gather a whole picture.
    counts += kmatch::Row<false>(
        width, Counted(),
        [r, g, b](size_t x) {
            return Rgb{r[x], g[x], b[x]};
        },
        [](size_t, int) {});
}
