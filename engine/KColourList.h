// The colours a file's pixels show, each with the pixels that show it: what
// tavelin-swap --list-colours lists. Colours are taken as a swap matches
// them, by colour alone: a palette's unused entries are not among them,
// every frame of an animation is, a GIF's transparent pixels are not.
#pragma once

#include <cstdint>
#include <vector>

#include "KOutcome.h"

struct KColourUse {
    uint32_t colour = 0;  // 0xRRGGBB
    uint64_t pixels = 0;
};

struct KUsedColours {
    // Each colour once, in ascending order of 0xRRGGBB.
    std::vector<KColourUse> colours;
    // Pixels of a 16-bit PNG with a sample no colour matches (a swap matches
    // the value c only as c x 257): left out, since no change can reach them.
    uint64_t unmatched = 0;
};

// Reads every picture in path with every check a swap makes, writing
// nothing. On failure used holds nothing.
KOutcome KCollectColours(const char *path, KUsedColours &used);
