#include "KColourRule.h"

namespace {
KColourRule::Rgb RgbOf(kpix::SwapColour c) {
    return {c.r, c.g, c.b};
}
}  // namespace

KColourRule KColourRule::Swap(int r1, int g1, int b1, int r2, int g2, int b2) {
    return Swap(kpix::ColourOf(r1, g1, b1), kpix::ColourOf(r2, g2, b2));
}

KColourRule KColourRule::Swap(kpix::SwapColour c1, kpix::SwapColour c2) {
    KColourRule rule;
    rule.first_ = c1;
    rule.second_ = c2;
    const Change first{RgbOf(rule.first_), RgbOf(rule.second_), rule.first_.active};
    const Change second{RgbOf(rule.second_), RgbOf(rule.first_), rule.second_.active};
    rule.changes_.push_back(first);
    // A colour that matches takes the first change it equals.
    if (!(first.matches && second.matches && first.from == second.from)) rule.changes_.push_back(second);
    return rule;
}

const KColourRule::Change *KColourRule::Find(Rgb c) const {
    for (const Change &change : changes_)
        if (change.matches && change.from == c) return &change;
    return nullptr;
}

bool KColourRule::ChangesAnything() const {
    for (const Change &change : changes_)
        if (change.Changes()) return true;
    return false;
}
