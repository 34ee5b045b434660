// The dry run: what a swap would change and whether its write would be
// refused, with nothing written.

#include "KFile.h"
#include "KRgb.h"
#include "Replace.h"

namespace {

bool InByteRange(int v) {
    return v >= 0 && v <= 255;
}

uint64_t CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width,
                  int red, int green, int blue) {
    uint64_t n = 0;
    for (int32_t x = 0; x < width; ++x) n += (r[x] == red) & (g[x] == green) & (b[x] == blue);
    return n;
}

}  // namespace

int CountColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &count) {
    count = KSwapCount{};
    KRgb image;
    if (!image.Load(path)) return 1;

    const bool active1 = InByteRange(r1) && InByteRange(g1) && InByteRange(b1);
    const bool active2 = InByteRange(r2) && InByteRange(g2) && InByteRange(b2);
    // Equal colours: a pixel of it is taken as colour 1 and becomes itself.
    count.same = active1 && active2 && r1 == r2 && g1 == g2 && b1 == b2;
    for (int32_t y = 0; y < image.height; ++y) {
        if (active1)
            count.first += CountRow(image.red[y], image.green[y], image.blue[y], image.width, r1, g1, b1);
        if (active2 && !count.same)
            count.second += CountRow(image.red[y], image.green[y], image.blue[y], image.width, r2, g2, b2);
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
