// Writes small seed files for the fuzzer: one of each BMP depth and mask
// layout, a refused run-length file, and PPM/PGM headers in their several
// forms. Small seeds let the fuzzer reach every reader within seconds.
#include <string>

#include "TestFiles.h"

using namespace testfiles;

namespace {

BmpBuilder Picture(int bitCount, int width, int height) {
    BmpBuilder b;
    b.bitCount = static_cast<uint16_t>(bitCount);
    b.width = width;
    b.height = height;
    const size_t stride = Stride(bitCount, width);
    for (int y = 0; y < (height < 0 ? -height : height); ++y) {
        Bytes row(stride);
        for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(37 * i + 11 * y + 5);
        b.rows.push_back(row);
    }
    return b;
}

Bytes Pnm(const std::string &header, size_t samples) {
    Bytes b = FromString(header);
    for (size_t i = 0; i < samples; ++i) b.push_back(static_cast<uint8_t>(29 * i + 3));
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    auto put = [&](const char *name, const Bytes &bytes) { WriteAll(dir + "/" + name, bytes); };

    BmpBuilder pal1 = Picture(1, 10, 2);
    pal1.palette = {0x000000, 0xFFFFFF};
    put("seed-pal1.bmp", pal1.Build());
    BmpBuilder pal4 = Picture(4, 5, -2);
    pal4.palette = {0x102030, 0x405060, 0x708090};
    pal4.clrUsed = 3;
    put("seed-pal4-topdown.bmp", pal4.Build());
    BmpBuilder pal8 = Picture(8, 3, 3);
    for (uint32_t i = 0; i < 16; ++i) pal8.palette.push_back(i * 0x0F0F0F);
    pal8.clrUsed = 16;
    put("seed-pal8.bmp", pal8.Build());
    BmpBuilder rle8 = pal8;
    rle8.compression = 1;
    put("seed-rle8.bmp", rle8.Build());
    put("seed-rgb16.bmp", Picture(16, 3, 2).Build());
    BmpBuilder rgb565 = Picture(16, 3, 2);
    rgb565.compression = 3;
    rgb565.masks = {0xF800, 0x07E0, 0x001F};
    put("seed-rgb16-565.bmp", rgb565.Build());
    put("seed-rgb24.bmp", Picture(24, 3, 2).Build());
    put("seed-rgb32.bmp", Picture(32, 2, 2).Build());
    BmpBuilder wide = Picture(32, 2, -2);
    wide.compression = 3;
    wide.masks = {0xFFE00000, 0x001FFC00, 0x000003FF};
    put("seed-rgb32-111110.bmp", wide.Build());

    put("seed-p6-comment.ppm", Pnm("P6\n# comment\n4 2\n255\n", 24));
    put("seed-p6-one-line.ppm", Pnm("P6 2 2 255\n", 12));
    put("seed-p6-crlf.ppm", Pnm("P6\r\n2 1\r\n# c\r\n100\r\n", 6));
    put("seed-p5.pgm", Pnm("P5\n3 2\n255\n", 6));
    put("seed-p5-maxval15.pgm", Pnm("P5\n2 2\n15\n", 4));
    return 0;
}
