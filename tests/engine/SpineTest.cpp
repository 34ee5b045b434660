// The 24-bit path end to end: header validation, row layout, the colour swap
// rules and the safe in-place write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <climits>
#include <csignal>
#include <filesystem>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// Components are not masked here, so each must already lie in 0 to 255; a larger one would spill
// into its neighbour. Rgb(0, 10, 10) gives 0x000A0A.
uint32_t Rgb(int r, int g, int b) {
    return (r << 16) | (g << 8) | b;
}

// A 24-bit picture whose pixel (x, y) is (x, y, x ^ y) plus an offset, so any
// misplaced byte shows.
uint32_t Pattern(int x, int y) {
    // Pixel (1, 2) gives red 11, green 102 and blue 7 + 26 = 33. The unequal factors in blue make
    // swapped coordinates show: pixel (2, 1) has blue 27.
    return Rgb((10 + x) & 0xFF, (100 + y) & 0xFF, (x * 7 + y * 13) & 0xFF);
}

// Builds the same visible picture in either storage order, with y counted from the top. Only the
// sign of the height and the order of the stored rows differ, so one check serves both.
BmpBuilder Picture24(int width, int height, bool topDown = false) {
    BmpBuilder b;
    b.width = width;
    b.height = topDown ? -height : height;
    for (int stored = 0; stored < height; ++stored) {
        // With three bottom-up rows, stored row 0 holds y = 2 and stored row 2 holds y = 0.
        const int y = topDown ? stored : height - 1 - stored;
        std::vector<uint32_t> px;
        for (int x = 0; x < width; ++x) px.push_back(Pattern(x, y));
        b.rows.push_back(Row24(px));
    }
    return b;
}

// The size checks come first because the loops index the planes by the expected size. A failed
// ASSERT leaves only this helper, so the calling test runs on.
void ExpectPattern(const KRgb &img, int width, int height) {
    ASSERT_EQ(img.width, width);
    ASSERT_EQ(img.height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t p = Pattern(x, y);
            // Pattern leaves the top byte zero, so the red part needs no mask after the shift.
            ASSERT_EQ(img.red[y][x], p >> 16) << x << "," << y;
            ASSERT_EQ(img.green[y][x], (p >> 8) & 0xFF) << x << "," << y;
            ASSERT_EQ(img.blue[y][x], p & 0xFF) << x << "," << y;
        }
}

// Hands back what Load returns, which the tests take as 1 for success. The file name is the same
// on each call, so a loop can share one folder.
int LoadBytes(KRgb &img, const TempDir &dir, const Bytes &bytes) {
    const std::string path = dir / "in.bmp";
    WriteAll(path, bytes);
    return img.Load(path.c_str());
}

// The written file's pixel (x, y) as 0xRRGGBB, read straight from the bytes.
uint32_t WrittenPixel(const Bytes &file, int width, int height, int x, int y) {
    // Valid only for bottom-up 24-bit files with 54 header bytes: row y = 0 is the last one
    // stored. In a 3 x 2 picture with 12-byte rows, pixel (1, 0) starts at 54 + 12 + 3 = 69.
    const size_t at = 54 + Stride(24, width) * (height - 1 - y) + 3 * x;
    // The bytes are stored blue, green, red, hence the descending offsets. at() throws if the file
    // is too short instead of reading past its end.
    return Rgb(file.at(at + 2), file.at(at + 1), file.at(at));
}

}  // namespace

TEST(BmpLayout, StrideAndPaddingForWidthsOneToFive) {
    TempDir dir;
    // These widths cover each possible padding: 1, 2, 3, 0 and 1 bytes per row.
    for (int width = 1; width <= 5; ++width) {
        SCOPED_TRACE(width);
        const int height = 3;
        KRgb img;
        ASSERT_EQ(LoadBytes(img, dir, Picture24(width, height).Build()), 1);
        EXPECT_EQ(img.depth, 24);
        ExpectPattern(img, width, height);

        // Writing gives stride x height pixel bytes with zero padding.
        const std::string out = dir / "out.bmp";
        ASSERT_EQ(SaveBmp24(img, out.c_str()), 1);
        const Bytes file = ReadAll(out);
        // Rounds the row up to a multiple of four: width 5 has 15 pixel bytes, and 18 / 4 * 4
        // gives 16. It is worked out here, apart from the Stride helper, so the two do not share a
        // mistake.
        const size_t stride = (3 * width + 3) / 4 * 4;
        ASSERT_EQ(file.size(), 54 + stride * height);
        for (int row = 0; row < height; ++row)
            for (size_t pad = 3 * width; pad < stride; ++pad) EXPECT_EQ(file[54 + row * stride + pad], 0);
        // A separate image reads the result back, so nothing still held in img can make the
        // comparison pass.
        KRgb back;
        ASSERT_EQ(back.Load(out.c_str()), 1);
        ExpectPattern(back, width, height);
    }
}

TEST(BmpLayout, RowOrderFollowsTheSignOfTheHeight) {
    TempDir dir;
    // Both files must load to the same picture, since row 0 of the planes is the top row whichever
    // way the file stores it.
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown);
        KRgb img;
        ASSERT_EQ(LoadBytes(img, dir, Picture24(3, 4, topDown).Build()), 1);
        ExpectPattern(img, 3, 4);
    }
}

TEST(BmpLayout, HeaderFieldsThatDoNotMatterAreIgnored) {
    TempDir dir;
    struct Case {
        const char *what;
        void (*tweak)(BmpBuilder &);
    } cases[] = {
        {"biSizeImage 0", [](BmpBuilder &b) { b.sizeImage = 0; }},
        {"biSizeImage wrong", [](BmpBuilder &b) { b.sizeImage = 0x7FFFFFF0; }},
        {"compression 1 at 24 bits", [](BmpBuilder &b) { b.compression = 1; }},
        {"pixels start beyond the header", [](BmpBuilder &b) { b.offBits = 54 + 37; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new picture, so one tweak does not carry over into the next.
        BmpBuilder b = Picture24(5, 2);
        c.tweak(b);
        Bytes bytes = b.Build();
        // Fills the 37 bytes between the headers and the pixels. A reader that ignored the offset
        // would take 0xEE, 238, for the first red value, where the pattern has 10 to 14.
        if (b.offBits > 54) std::fill(bytes.begin() + 54, bytes.begin() + b.offBits, 0xEE);
        KRgb img;
        ASSERT_EQ(LoadBytes(img, dir, bytes), 1);
        ExpectPattern(img, 5, 2);
    }
}

TEST(BmpLayout, ReadInt32LEIsTwosComplement) {
    TempDir dir;
    const std::string path = dir / "ints";
    // Three little-endian numbers in a row: all ones is -1, a lone top bit is INT32_MIN, and 0x39
    // 0x30 is 0x3039, or 12345. The reads below rely on each call moving on by four bytes.
    WriteAll(path, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80, 0x39, 0x30, 0x00, 0x00});
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadInt32LE(f), -1);
    EXPECT_EQ(ReadInt32LE(f), INT32_MIN);
    EXPECT_EQ(ReadInt32LE(f), 12345);
    std::fclose(f);
}

// Every refused file makes Load fail with its reason and stays byte for byte
// as it was after SwapColorsInFile.
TEST(BmpRefusal, BadFilesAreRefusedAndLeftUntouched) {
    auto withHeader = [](void (*tweak)(BmpBuilder &)) {
        BmpBuilder b = Picture24(4, 3);
        tweak(b);
        return b.Build();
    };
    Bytes good = Picture24(4, 3).Build();
    // Four pixels fill 12 bytes exactly, with no padding, so the byte dropped belongs to a pixel.
    Bytes truncatedRows(good.begin(), good.end() - 1);
    // Cuts inside the info header: 14 bytes of file header and only 26 of its 40 bytes remain.
    Bytes truncatedHeader(good.begin(), good.begin() + 40);
    Bytes hugeClaim = withHeader([](BmpBuilder &b) {
        b.width = INT32_MAX;
        b.height = INT32_MAX;
    });
    // INT32_MIN has no positive counterpart in 32 bits, so it cannot be turned into a row count by
    // negation.
    Bytes heightMin = withHeader([](BmpBuilder &b) { b.height = INT32_MIN; });
    Bytes offPastEnd = good;
    // Byte 10 holds the offset of the pixels; the whole file is only 54 + 36 = 90 bytes long.
    PutU32(offPastEnd, 10, 1000);
    // The signature decides between two reasons: "BM" alone is a picture cut short, while "B" or
    // nothing at all is not an image.
    struct Case {
        const char *what;
        Bytes bytes;
        KFailure why;
    } cases[] = {
        {"info header 20", withHeader([](BmpBuilder &b) { b.infoSize = 20; }), kfBmpHeader},
        {"info header 66", withHeader([](BmpBuilder &b) { b.infoSize = 66; }), kfBmpHeader},
        {"info header 128", withHeader([](BmpBuilder &b) { b.infoSize = 128; }), kfBmpHeader},
        {"2 bits per pixel", withHeader([](BmpBuilder &b) { b.bitCount = 2; }), kfBitDepth},
        {"64 bits per pixel", withHeader([](BmpBuilder &b) { b.bitCount = 64; }), kfBitDepth},
        {"width 0", withHeader([](BmpBuilder &b) { b.width = 0; }), kfDimensions},
        {"negative width", withHeader([](BmpBuilder &b) { b.width = -4; }), kfDimensions},
        {"height 0", withHeader([](BmpBuilder &b) { b.height = 0; }), kfDimensions},
        {"height INT32_MIN", heightMin, kfDimensions},
        {"gigantic claim in a small file", hugeClaim, kfTooLarge},
        {"last row cut short", truncatedRows, kfTruncated},
        {"header cut short", truncatedHeader, kfTruncated},
        {"pixels start past the end", offPastEnd, kfTruncated},
        {"just the signature", FromString("BM"), kfTruncated},
        {"text file", FromString("hello, this is not a picture\n"), kfNotImage},
        {"empty file", Bytes{}, kfNotImage},
        {"one byte", FromString("B"), kfNotImage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.bytes, c.why);
    }
}

TEST(BmpRefusal, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
    TempDir dir;
    struct Case {
        std::string path;
        KFailure why;
    };
#ifdef _WIN32
    // No FIFOs here: devices, by their reserved names, instead.
    const std::vector<Case> cases = {
        {dir / "missing.bmp", kfNotFound}, {dir.path(), kfIsFolder},     {"NUL", kfNotRegular},
        {dir / "con.bmp", kfNotRegular},   {"\\\\.\\NUL", kfNotRegular}, {"COM1", kfNotRegular}};
#else
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here,
    // so a plain open would hang the test. /dev/zero would never reach an end.
    const std::string fifo = dir / "pipe.bmp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<Case> cases = {{dir / "missing.bmp", kfNotFound},
                                     {dir.path(), kfIsFolder},
                                     {fifo, kfNotRegular},
                                     {"/dev/zero", kfNotRegular}};
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Success is 0 and failure 1 here, the reverse of Load. The colours play no part, as the
        // path is refused.
        EXPECT_EQ(SwapColorsInFile(c.path.c_str(), 1, 2, 3, 4, 5, 6), 1);
        EXPECT_EQ(KLastFailure(), c.why);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.bmp"));
}

TEST(ColourSwap, RulesOnEveryPixel) {
    const uint32_t black = 0, white = Rgb(255, 255, 255), red = Rgb(255, 0, 0), teal = Rgb(0, 10, 10),
                   other = Rgb(1, 2, 3);
    struct Case {
        const char *what;
        // Red, green and blue of colour 1, then of colour 2, as plain ints so that values outside
        // 0 to 255 can be passed.
        int c[6];
        std::vector<uint32_t> before, after;
    } cases[] = {
        {"exchanges both ways", {255, 255, 255, 0, 0, 0}, {white, black, other}, {black, white, other}},
        {"colour 1 equal to colour 2 changes nothing", {1, 2, 3, 1, 2, 3}, {other, black}, {other, black}},
        {"colour 1 out of range never matches; black takes its clamped form",
         {300, 0, 0, 0, 0, 0},
         {black, red, other},
         {red, red, other}},
        {"colour 2 out of range never matches; colour 1 becomes it clamped",
         {1, 2, 3, -5, 10, 10},
         {other, teal},
         {teal, teal}},
        {"clamping both ways",
         {1, 2, 3, 999, -1, 128},
         {other, Rgb(255, 0, 128)},
         {Rgb(255, 0, 128), Rgb(255, 0, 128)}},
        {"huge values", {INT_MIN, 0, 0, INT_MAX, 0, 0}, {black, other}, {black, other}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BmpBuilder b;
        b.width = static_cast<int>(c.before.size());
        b.height = 1;
        b.rows = {Row24(c.before)};
        const std::string path = dir / "swap.bmp";
        // The swap rewrites the file in place, so each case must lay down its own pixels first.
        WriteAll(path, b.Build());
        // A swap that changes no pixel still counts as success, as the case with two equal colours
        // requires.
        ASSERT_EQ(SwapColorsInFile(path.c_str(), c.c[0], c.c[1], c.c[2], c.c[3], c.c[4], c.c[5]), 0);
        const Bytes out = ReadAll(path);
        for (size_t x = 0; x < c.after.size(); ++x)
            EXPECT_EQ(WrittenPixel(out, b.width, 1, static_cast<int>(x), 0), c.after[x]) << "pixel " << x;
    }
}
