// The pixel counts of a swap, as the front ends read them.
#include "KSwap.h"

namespace kswap {

void SetCounts(KSwapCount &count, const KColourRule::Counts &counts, const KColourRule &rule) {
    count.same = rule.Same();
    count.perChange = counts.Each(rule.Changes().size());
    count.first = count.perChange.empty() ? 0 : count.perChange[0];
    count.second = count.perChange.size() > 1 ? count.perChange[1] : 0;
}

}  // namespace kswap
