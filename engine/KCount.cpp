// The dry run: what a swap would change and whether its write would be
// refused, with nothing written.

#include "KFile.h"
#include "KRgb.h"
#include "Pixels.h"
#include "Replace.h"

namespace {

uint64_t CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width,
                  kpix::SwapColour c) {
    uint64_t n = 0;
    for (int32_t x = 0; x < width; ++x) n += (r[x] == c.r) & (g[x] == c.g) & (b[x] == c.b);
    return n;
}

}  // namespace

int CountColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &count) {
    count = KSwapCount{};
    KRgb image;
    if (!image.Load(path)) return 1;

    // The swap's own matching rule.
    const kpix::SwapColour c1 = kpix::ColourOf(r1, g1, b1);
    const kpix::SwapColour c2 = kpix::ColourOf(r2, g2, b2);
    // Equal colours: a pixel of it is taken as colour 1 and becomes itself.
    count.same = c1.active && c2.active && c1.r == c2.r && c1.g == c2.g && c1.b == c2.b;
    for (int32_t y = 0; y < image.height; ++y) {
        if (c1.active) count.first += CountRow(image.red[y], image.green[y], image.blue[y], image.width, c1);
        if (c2.active && !count.same)
            count.second += CountRow(image.red[y], image.green[y], image.blue[y], image.width, c2);
    }
    // The very checks the write makes before it touches anything.
    kreplace::Target target;
    kfile::ClearFailure();
    count.writeRefused = target.ResolveForSave(path) && target.CheckWritable(image.width, image.height)
                             ? kfNone
                             : KLastFailure();
    kfile::ClearFailure();
    return 0;
}
