// The PNG rewrite on its own, for the measurements in png_bench.py: reads a
// file, swaps two colours and writes the result durably (fsync, then
// rename) to another path, as a save would. Prints what it did.
//   png_rewrite IN OUT R,G,B R,G,B
//   png_rewrite IN OUT pick      (the first pixel's colour and the last
//                                 pixel's of another colour, 8 bits each)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "KFile.h"
#include "KRgb.h"
#include "os/KWriter.h"
#include "png/Png.h"

static bool ParseColour(const char *text, int &r, int &g, int &b) {
    return std::sscanf(text, "%d,%d,%d", &r, &g, &b) == 3;
}

static bool Pick(const char *path, int c[6]) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    kpng::Header h;
    bool first = true;
    const int ok = kpng::Decode(f, h, [&](const kpng::Span &s) {
        for (uint32_t i = 0; i < s.count; ++i) {
            const unsigned char *p = s.rgba + 4 * i;
            if (first) {
                c[0] = c[3] = p[0], c[1] = c[4] = p[1], c[2] = c[5] = p[2];
                first = false;
            } else if (p[0] != c[0] || p[1] != c[1] || p[2] != c[2]) {
                c[3] = p[0], c[4] = p[1], c[5] = p[2];
            }
        }
        return true;
    });
    std::fclose(f);
    return ok;
}

int main(int argc, char **argv) {
    // The stages answer 1 or 0; the reason printed is what they recorded here.
    kfile::Recorder recorder{kfile::Recorder::Collecting{}};
    int r1, g1, b1, r2, g2, b2;
    int picked[6];
    if (argc == 4 && std::string(argv[3]) == "pick" && Pick(argv[1], picked)) {
        r1 = picked[0], g1 = picked[1], b1 = picked[2], r2 = picked[3], g2 = picked[4], b2 = picked[5];
    } else if (argc != 5 || !ParseColour(argv[3], r1, g1, b1) || !ParseColour(argv[4], r2, g2, b2)) {
        std::fprintf(stderr, "usage: png_rewrite IN OUT R,G,B R,G,B\n");
        return 2;
    }
    const kpix::SwapColour c1 = kpix::ColourOf(r1, g1, b1), c2 = kpix::ColourOf(r2, g2, b2);
    FILE *in = std::fopen(argv[1], "rb");
    if (!in) return 2;
    kpng::Examination e;
    if (!kpng::Examine(in, KColourRule::Swap(c1, c2), e)) {
        std::printf("refused: %s\n", recorder.Outcome().Text().c_str());
        return 1;
    }
    if (!e.Writes()) {
        std::printf("unchanged\n");
        return 0;
    }
    std::rewind(in);
    const std::string temp = std::string(argv[2]) + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 2;
    bool ok;
    {
        kfile::BlockWriter out(fd);
        ok = kpng::Rewrite(in, KColourRule::Swap(c1, c2), e, out);
    }
    std::fclose(in);
    if (!ok || fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), argv[2]) != 0) {
        std::printf("failed: %s\n", recorder.Outcome().Text().c_str());
        return 1;
    }
    std::printf("changed %llu pixels\n", static_cast<unsigned long long>(e.changed.total()));
    return 0;
}
