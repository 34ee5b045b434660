// Internal to the engine: the colours of one file gathered as they are read.
// Memory grows with the colours the pixels show, never with the picture's
// declared size: colours arrive in runs, are sorted a block at a time and
// merged into one sorted run-length list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KColourList.h"

namespace kcolours {

class Collector {
public:
    // n pixels of colour 0xRRGGBB.
    void Add(uint32_t colour, uint64_t n) {
        if (!pending_.empty() && pending_.back().colour == colour) {
            pending_.back().pixels += n;
            return;
        }
        if (pending_.size() >= Block()) Flush();
        pending_.push_back({colour, n});
    }
    // A row of planes.
    void Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, size_t width);
    void Unmatched(uint64_t n) { unmatched_ += n; }
    // Everything added, each colour once.
    KUsedColours Take();

private:
    // A block as long as the list merged so far keeps the merges' cost in
    // proportion to the colours added.
    size_t Block() const { return merged_.size() > kLeast ? merged_.size() : kLeast; }
    void Flush();

    static constexpr size_t kLeast = size_t{1} << 16;
    std::vector<KColourUse> pending_, merged_;
    uint64_t unmatched_ = 0;
};

}  // namespace kcolours
