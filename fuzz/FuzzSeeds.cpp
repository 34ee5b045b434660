// Writes small seed files for the fuzzer: one of each BMP depth, mask layout
// and info header size, run-length data with every code at both depths, the
// codings that are refused, and PPM/PGM headers in their several forms.
// Small seeds let the fuzzer reach every reader within seconds.
#include <string>

#include "TestFiles.h"

using namespace testfiles;

namespace {

// A negative height is kept in the builder as the top-down mark, while the row loop takes its
// absolute value: -2 still gives two rows.
BmpBuilder Picture(int bitCount, int width, int height) {
    BmpBuilder b;
    b.bitCount = static_cast<uint16_t>(bitCount);
    b.width = width;
    b.height = height;
    const size_t stride = Stride(bitCount, width);
    for (int y = 0; y < (height < 0 ? -height : height); ++y) {
        Bytes row(stride);
        // Fills the whole stride, padding included, wrapping at 256. The bytes are not fitted to a
        // palette, so indices may lie beyond a short table.
        for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(37 * i + 11 * y + 5);
        b.rows.push_back(row);
    }
    return b;
}

// The caller must pass width * height * channels as samples for the data to match the header, as 4
// * 2 * 3 = 24.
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
    // Greys from 0x000000 to 0xE1E1E1; 15 * 15 = 225 fits a byte, so no channel carries into the
    // next. Row 0 holds 5, 42 and 79, of which only 5 has an entry.
    for (uint32_t i = 0; i < 16; ++i) pal8.palette.push_back(i * 0x0F0F0F);
    pal8.clrUsed = 16;
    put("seed-pal8.bmp", pal8.Build());
    // Run-length data: runs, absolute runs (odd, so padded), end of line,
    // delta, end of picture; into the row padding; at both depths.
    BmpBuilder rle8 = pal8;
    rle8.compression = 1;
    rle8.width = 5;
    rle8.height = 4;
    rle8.rows = {{3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 8, 5, 0, 0, 0, 2, 1, 1, 2, 7, 0, 1}};
    put("seed-rle8.bmp", rle8.Build());
    BmpBuilder rle8Whole = rle8;  // every pixel given, a run into the padding
    rle8Whole.rows = {{5, 1, 0, 0, 8, 2, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 3, 6, 2, 7, 0, 1}};
    put("seed-rle8-whole.bmp", rle8Whole.Build());
    BmpBuilder rle4 = rle8;
    rle4.bitCount = 4;
    rle4.compression = 2;
    rle4.width = 7;
    rle4.height = 2;
    // Counts are pixels, two to a byte: 3, 0x12 gives 1, 2, 1, and the absolute run of 5 takes
    // three bytes plus one of padding.
    rle4.rows = {{3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 7, 0x89, 0, 1}};
    put("seed-rle4.bmp", rle4.Build());
    BmpBuilder rle4Delta = rle4;
    // The delta skips 3 right and 1 line on, so A, B, A, B fill x = 3 to 6 and the first line is
    // never given.
    rle4Delta.rows = {{0, 2, 3, 1, 4, 0xAB, 0, 0, 0, 1}};
    put("seed-rle4-delta.bmp", rle4Delta.Build());
    BmpBuilder rleTopDown = rle8Whole;
    // The BMP format defines run-length data for bottom-up pictures only.
    rleTopDown.height = -4;
    put("seed-rle8-topdown.bmp", rleTopDown.Build());

    // Every info header size read, with its tables where they belong.
    BmpBuilder os2 = Picture(4, 5, 2);
    os2.infoSize = 12;
    // A 12-byte header has no colour count field, so nothing in it tells that 3 of the 16 possible
    // colours are present.
    os2.palette = {0x102030, 0x405060, 0x708090};
    put("seed-os2-12-pal4-short.bmp", os2.Build());
    BmpBuilder os2rgb = Picture(24, 3, 2);
    os2rgb.infoSize = 12;
    put("seed-os2-12-rgb24.bmp", os2rgb.Build());
    BmpBuilder os2v2 = Picture(8, 3, 2);
    os2v2.infoSize = 16;
    for (uint32_t i = 0; i < 256; ++i) os2v2.palette.push_back(i * 0x010101);
    put("seed-os2-16-pal8.bmp", os2v2.Build());
    BmpBuilder os2v2full = Picture(1, 9, 2);
    os2v2full.infoSize = 64;
    os2v2full.palette = {0x000000, 0xFFFFFF};
    put("seed-os2-64-pal1.bmp", os2v2full.Build());
    BmpBuilder huffman = os2v2full;
    // Compression 3 means Huffman coding under the 64-byte header but bit masks under the Windows
    // ones; the pixel bytes stay the plain pattern.
    huffman.compression = 3;
    put("seed-os2-64-huffman.bmp", huffman.Build());
    BmpBuilder rle24 = Picture(24, 2, 2);
    rle24.infoSize = 64;
    rle24.compression = 4;
    put("seed-os2-64-rle24.bmp", rle24.Build());
    BmpBuilder h52 = Picture(32, 2, 2);
    h52.infoSize = 52;
    h52.compression = 3;
    h52.masks = {0xFF000000, 0x0000FF00, 0x000000FF};
    put("seed-v2-52-rgb32.bmp", h52.Build());
    BmpBuilder h56 = h52;
    h56.infoSize = 56;
    // Alpha takes the one byte the three masks of h52 leave free.
    h56.masks.push_back(0x00FF0000);
    put("seed-v3-56-rgba32.bmp", h56.Build());
    BmpBuilder alpha = Picture(16, 3, 2);
    alpha.compression = 6;
    alpha.masks = {0x7C00, 0x03E0, 0x001F, 0x8000};
    put("seed-alphabitfields-rgb16.bmp", alpha.Build());
    BmpBuilder v4 = Picture(8, 3, 2);
    v4.infoSize = 108;
    v4.palette = {0x112233, 0x445566, 0x778899};
    v4.clrUsed = 3;
    put("seed-v4-108-pal8.bmp", v4.Build());
    BmpBuilder v5 = Picture(16, 3, -2);
    v5.infoSize = 124;
    v5.compression = 3;
    v5.masks = {0x0F00, 0x00F0, 0x000F, 0xF000};
    Bytes v5Bytes = v5.Build();
    // The offset counts from the info header, hence the 14 bytes of file header taken off. It must
    // be computed before the insert below, while the size still marks where the profile will
    // start.
    PutU32(v5Bytes, 14 + 112, static_cast<uint32_t>(v5Bytes.size() - 14));  // a profile after the pixels
    PutU32(v5Bytes, 14 + 116, 8);
    v5Bytes.insert(v5Bytes.end(), 8, 0x5A);
    put("seed-v5-124-rgba16-profile.bmp", v5Bytes);
    BmpBuilder jpeg = Picture(24, 2, 1);
    jpeg.infoSize = 124;
    // The same number as in rle24, where it means 24-bit run-length data; the header size tells
    // them apart.
    jpeg.compression = 4;
    put("seed-v5-jpeg.bmp", jpeg.Build());
    put("seed-rgb16.bmp", Picture(16, 3, 2).Build());
    BmpBuilder rgb565 = Picture(16, 3, 2);
    rgb565.compression = 3;
    rgb565.masks = {0xF800, 0x07E0, 0x001F};
    put("seed-rgb16-565.bmp", rgb565.Build());
    put("seed-rgb24.bmp", Picture(24, 3, 2).Build());
    put("seed-rgb32.bmp", Picture(32, 2, 2).Build());
    BmpBuilder wide = Picture(32, 2, -2);
    wide.compression = 3;
    // Fields of 11, 11 and 10 bits, each wider than an 8-bit sample.
    wide.masks = {0xFFE00000, 0x001FFC00, 0x000003FF};
    put("seed-rgb32-111110.bmp", wide.Build());

    put("seed-p6-comment.ppm", Pnm("P6\n# comment\n4 2\n255\n", 24));
    put("seed-p6-one-line.ppm", Pnm("P6 2 2 255\n", 12));
    put("seed-p6-crlf.ppm", Pnm("P6\r\n2 1\r\n# c\r\n100\r\n", 6));
    put("seed-p5.pgm", Pnm("P5\n3 2\n255\n", 6));
    // The samples are 3, 32, 61 and 90: 3 scales to 51, and the others exceed 15 and are held at
    // 255.
    put("seed-p5-maxval15.pgm", Pnm("P5\n2 2\n15\n", 4));
    return 0;
}
