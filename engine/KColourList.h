// The colours a file's pixels show, each with the pixels that show it: what
// tavelin-swap --list-colours lists. Colours are taken as a swap matches
// them, by colour alone: a palette's unused entries are not among them,
// every frame of an animation is, a GIF's transparent pixels are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "KOutcome.h"

// Counts by colour in pages of the colour cube, each taken when a colour
// first falls in it: a sprite's few colours cost a few pages, and the most
// any picture can cost is 64 MiB of 32-bit counts, whatever its size.
class KUsedColours {
public:
    static constexpr unsigned kPageBits = 12;
    static constexpr uint32_t kPageSize = 1u << kPageBits;

    KUsedColours();

    static uint32_t Rgb(unsigned char r, unsigned char g, unsigned char b) {
        return uint32_t{r} << 16 | uint32_t{g} << 8 | b;
    }
    // n pixels of colour 0xRRGGBB.
    void Add(uint32_t colour, uint64_t n) {
        std::unique_ptr<Page> &page = pages_[colour >> kPageBits];
        if (!page) page = std::make_unique<Page>();
        uint32_t &slot = page->pixels[colour & (kPageSize - 1)];
        if (n <= UINT32_MAX - slot) {
            slot += static_cast<uint32_t>(n);
        } else {
            // Past 2^32 pixels of one colour the rest is held apart; the slot
            // keeps 1 to say the colour is there.
            beyond_[colour] += uint64_t{slot} + n - 1;
            slot = 1;
        }
    }
    // A row of planes.
    void Row(const unsigned char *r, const unsigned char *g, const unsigned char *b, size_t width);
    // Pixels of a 16-bit PNG with a sample no colour matches (a swap matches
    // the value c only as c x 257): left out, since no change can reach them.
    void Unmatched(uint64_t n) { unmatched_ += n; }
    uint64_t Unmatched() const { return unmatched_; }

    // each(colour, pixels) for every colour shown, in ascending order of
    // 0xRRGGBB.
    template <class Each>
    void ForEach(Each each) const {
        for (size_t p = 0; p < pages_.size(); ++p) {
            if (!pages_[p]) continue;
            for (uint32_t at = 0; at < kPageSize; ++at) {
                const uint32_t n = pages_[p]->pixels[at];
                if (n == 0) continue;
                const uint32_t colour = static_cast<uint32_t>(p) << kPageBits | at;
                const auto more = beyond_.empty() ? beyond_.end() : beyond_.find(colour);
                each(colour, n + (more == beyond_.end() ? 0 : more->second));
            }
        }
    }

private:
    struct Page {
        uint32_t pixels[kPageSize] = {};
    };
    std::vector<std::unique_ptr<Page>> pages_;
    std::map<uint32_t, uint64_t> beyond_;
    uint64_t unmatched_ = 0;
};

// Reads every picture in path with every check a swap makes, writing
// nothing. On failure used holds nothing.
KOutcome KCollectColours(const char *path, KUsedColours &used);
