// Internal to the engine: the hot loops over whole rows, each built for
// several instruction sets; the best one the processor runs is chosen once,
// on first use.
#pragma once

#include <cstdint>
#include <span>

#include "ColourLookup.h"

namespace kpix {

// Stored B, G, R bytes of one row into the three planes' rows.
void UnpackBgr(const unsigned char *in, unsigned char *r, unsigned char *g, unsigned char *b, int32_t width);

// The planes' rows into stored B, G, R bytes.
void PackBgr(const unsigned char *r, const unsigned char *g, const unsigned char *b, unsigned char *out,
             int32_t width);

// Palette indexes into the planes' rows; packed[i] holds entry i as
// red | green << 8 | blue << 16.
void UnpackIndexed(const unsigned char *index, const uint32_t *packed, unsigned char *r, unsigned char *g,
                   unsigned char *b, int32_t width);

// A colour to look for and what the other colour becomes; `active` is false
// when the colour has a component outside 0..255 and so can never match.
struct SwapColour {
    unsigned char r, g, b;
    bool active;
};

// A colour as the user gave it: each value clamped to 0..255 for writing;
// active only when no value had to be clamped, since a value outside 0..255
// can never equal a channel byte.
inline SwapColour ColourOf(int r, int g, int b) {
    auto clamp = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    auto inRange = [](int v) { return v >= 0 && v <= 255; };
    return {clamp(r), clamp(g), clamp(b), inRange(r) && inRange(g) && inRange(b)};
}

// Pixels equal to c1 become c2 and pixels equal to c2 become c1, each pixel
// tested once.
void SwapRow(unsigned char *r, unsigned char *g, unsigned char *b, int32_t width, SwapColour c1,
             SwapColour c2);

// Each pixel whose colour lookup holds becomes to[its index], packed as
// Pack makes it; every other pixel stays. to has 256 entries. The cost per
// pixel does not grow with the number of colours.
void ChangeRow(unsigned char *r, unsigned char *g, unsigned char *b, int32_t width,
               const ColourLookup &lookup, const uint32_t *to);

// One build of every row loop above for one instruction set. The rows a
// function reads and the rows it writes must not overlap.
struct RowKernels {
    const char *name;  // "baseline", "ssse3", "avx2"
    void (*unpackBgr)(const unsigned char *in, unsigned char *r, unsigned char *g, unsigned char *b,
                      int32_t width);
    void (*packBgr)(const unsigned char *r, const unsigned char *g, const unsigned char *b,
                    unsigned char *out, int32_t width);
    void (*unpackIndexed)(const unsigned char *index, const uint32_t *packed, unsigned char *r,
                          unsigned char *g, unsigned char *b, int32_t width);
    void (*swapRow)(unsigned char *r, unsigned char *g, unsigned char *b, int32_t width, SwapColour c1,
                    SwapColour c2);
};

// Every build this processor can execute, the plainest first; the free
// functions above use the last. Lets the tests hold each build to the same
// results.
std::span<const RowKernels> RunnableKernels();

}  // namespace kpix
