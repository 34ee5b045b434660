// Binary PPM and PGM reading: the header forms the reader accepts, the
// maximum sample value, and every header or body it must refuse untouched.
#include <gtest/gtest.h>

#include <string>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// Pixel bytes that a reader skipping whitespace or comments after the header
// would misplace: a line feed, a blank, a "#" and a carriage return lead.
Bytes Samples(size_t count) {
    // The six leading bytes are fixed and the rest follow 17 * i + 3 cut to eight bits, so index 6
    // gives 105 and index 15 gives 258, stored as 2. Neighbouring samples differ, which makes a
    // shift by one byte or a swapped channel show up.
    Bytes data = {'\n', ' ', '#', '\r', 0, 255};
    for (size_t i = data.size(); i < count; ++i) data.push_back(static_cast<uint8_t>(17 * i + 3));
    // The loop only lengthens the data; this cuts it back when count is below the six fixed bytes.
    data.resize(count);
    return data;
}

Bytes Concat(const std::string &header, const Bytes &data) {
    Bytes b = FromString(header);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Load takes a path, so the bytes pass through a file in a directory that lives only for this
// call. The result is Load's own, 1 on success, and callers look at nothing but img afterwards.
int LoadBytes(KRgb &img, const Bytes &bytes) {
    TempDir dir;
    const std::string path = dir / "in.pnm";
    WriteAll(path, bytes);
    return img.Load(path.c_str());
}

}  // namespace

TEST(PnmHeader, AcceptedFormsReadTheSamePicture) {
    // The line holds 302 characters before its line feed. Read in pieces of 255, the first piece
    // has the leading "#" and the remaining 47 characters have the closing one, so both count as
    // comment.
    const std::string longComment = "#" + std::string(300, 'x') + "#\n";
    // Only the first two characters of the token select the format; the 5000 that follow must be
    // passed over without upsetting the width that comes next.
    const std::string longToken = "P6" + std::string(5000, 'z');
    struct Case {
        const char *name;
        std::string header;
    } cases[] = {
        {"comment after signature", "P6\n# made by hand\n4 2\n255\n"},
        {"single line", "P6 4 2 255\n"},
        {"separate lines", "P6\n4\n2\n255\n"},
        {"comment before maxval", "P6\n4 2\n# between\n255\n"},
        {"hash inside a line", "P6\n  text # not at the start\n4 2\n255\n"},
        {"several comments", "P6\n#a\n#b\n4 2\n#c\n#d\n255\n"},
        {"CR LF everywhere", "P6\r\n4 2\r\n255\r\n"},
        {"tabs and blanks", "P6\t 4 \t2\n  255  \n"},
        {"comment longer than 255 with a hash in each piece", "P6\n" + longComment + "4 2\n255\n"},
        {"very long signature token", longToken + "\n4 2\n255\n"},
    };
    // Exactly one 4 by 2 colour picture. Its first pixel is line feed, blank, "#", so a reader
    // that goes on skipping after the line feed behind the maxval loses real samples.
    const Bytes data = Samples(4 * 2 * 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KRgb img;
        ASSERT_EQ(LoadBytes(img, Concat(c.header, data)), 1) << KFailureText(KLastFailure());
        EXPECT_EQ(img.depth, 24);
        // The size checks are ASSERTs because the loops below index the planes with these fixed
        // bounds.
        ASSERT_EQ(img.width, 4);
        ASSERT_EQ(img.height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) {
                // Samples are interleaved row by row from the top: x = 1, y = 1 starts at 3 * (4 +
                // 1) = 15, with green at 16 and blue at 17.
                const size_t at = 3 * (4 * y + x);
                EXPECT_EQ(img.red[y][x], data[at]) << x << "," << y;
                EXPECT_EQ(img.green[y][x], data[at + 1]) << x << "," << y;
                EXPECT_EQ(img.blue[y][x], data[at + 2]) << x << "," << y;
            }
    }
}

TEST(PnmHeader, GreyMapFillsAllThreePlanesAndIsWrittenAsGreyBmp) {
    const Bytes data = Samples(3 * 2);
    const Bytes file = Concat("P5\n3 2\n255\n", data);
    KRgb img;
    ASSERT_EQ(LoadBytes(img, file), 1);
    EXPECT_EQ(img.depth, 8);
    ASSERT_EQ(img.width, 3);
    ASSERT_EQ(img.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(img.red[y][x], data[3 * y + x]);
            EXPECT_EQ(img.green[y][x], data[3 * y + x]);
            EXPECT_EQ(img.blue[y][x], data[3 * y + x]);
        }

    // Swapping a colour that no grey pixel has still rewrites it as BMP.
    TempDir dir;
    const std::string path = dir / "grey.pgm";
    WriteAll(path, file);
    // A grey pixel has three equal components, so neither 1,2,3 nor 4,5,6 can match. The call
    // still returns 0 and replaces the file under its old name.
    ASSERT_EQ(SwapColorsInFile(path.c_str(), 1, 2, 3, 4, 5, 6), 0);
    const Bytes out = ReadAll(path);
    // A row is 3 pixels of 3 bytes, 9 in all, padded to 12 because BMP rows are multiples of four;
    // with the 54 header bytes that makes 78.
    ASSERT_EQ(out.size(), 54u + 12u * 2u);
    // Offset 28 holds the bits per pixel: the output has 24 although the picture was loaded with
    // depth 8.
    EXPECT_EQ(GetU16(out, 28), 24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const size_t at = 54 + 12 * (1 - y) + 3 * x;  // bottom-up rows
            EXPECT_EQ(out[at], data[3 * y + x]);
            EXPECT_EQ(out[at + 1], data[3 * y + x]);
            EXPECT_EQ(out[at + 2], data[3 * y + x]);
        }
}

TEST(PnmHeader, PixmapSwapsColoursAndComesOutAsBmp) {
    TempDir dir;
    const std::string path = dir / "p.ppm";
    // Two pixels of colour 1, one of colour 2, one of neither.
    WriteAll(path, Concat("P6\n2 2\n255\n", {10, 20, 30, 40, 50, 60, 10, 20, 30, 1, 2, 3}));
    // The exchange works both ways in one pass: 10,20,30 becomes 40,50,60 and the reverse. Two
    // replacements in a row would merge the colours, which the second pixel would reveal.
    ASSERT_EQ(SwapColorsInFile(path.c_str(), 10, 20, 30, 40, 50, 60), 0);
    KRgb img;
    ASSERT_EQ(img.Load(path.c_str()), 1);
    EXPECT_EQ(img.depth, 24);
    const int expect[4][3] = {{40, 50, 60}, {10, 20, 30}, {40, 50, 60}, {1, 2, 3}};
    for (int i = 0; i < 4; ++i) {
        const int x = i % 2, y = i / 2;
        EXPECT_EQ(img.red[y][x], expect[i][0]) << i;
        EXPECT_EQ(img.green[y][x], expect[i][1]) << i;
        EXPECT_EQ(img.blue[y][x], expect[i][2]) << i;
    }
}

// The expected value is sample * 255 / maxval rounded to nearest, halves upwards: 50 of 100 is
// 127.5 and gives 128, 99 of 100 is 252.45 and gives 252. For 200 of 100 the result 510 is capped
// at 255, where eight bits alone would leave 254.
TEST(PnmMaxval, SamplesBelowAMaximumUnder255AreStretchedAndRounded) {
    struct Case {
        int maxval;
        uint8_t sample, expected;
    } cases[] = {
        {255, 0, 0},     {255, 77, 77},   {255, 255, 255}, {1, 0, 0},       {1, 1, 255},
        {100, 1, 3},     {100, 50, 128},  {100, 99, 252},  {100, 100, 255}, {15, 7, 119},
        {254, 127, 128}, {254, 128, 129}, {100, 200, 255},  // beyond the maximum: full intensity, never
                                                            // wrapped
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "max " << c.maxval << " sample " << int(c.sample));
        const std::string maxLine = std::to_string(c.maxval) + "\n";
        KRgb grey;
        ASSERT_EQ(LoadBytes(grey, Concat("P5\n1 1\n" + maxLine, {c.sample})), 1);
        EXPECT_EQ(grey.red[0][0], c.expected);
        EXPECT_EQ(grey.blue[0][0], c.expected);
        KRgb colour;
        // The zeros between the samples must stay zero at every maxval, and the last byte of the
        // row is checked too, so scaling has to reach each channel up to the end.
        ASSERT_EQ(LoadBytes(colour, Concat("P6\n2 1\n" + maxLine, {c.sample, 0, c.sample, 0, 0, c.sample})),
                  1);
        EXPECT_EQ(colour.red[0][0], c.expected);
        EXPECT_EQ(colour.green[0][0], 0);
        EXPECT_EQ(colour.blue[0][0], c.expected);
        EXPECT_EQ(colour.blue[0][1], c.expected);
    }
}

TEST(PnmRefusal, BadHeadersAndShortFilesAreRefusedUntouched) {
    // Enough samples for a 4 by 2 colour picture, so the cases using it with that size fail for
    // their header and not for a short body.
    const Bytes data = Samples(4 * 2 * 3);
    const std::string longPiece = "#" + std::string(300, 'x') + "\n";  // second piece has no "#"
    // The reason matters as much as the refusal. 4294967300 is 2^32 + 4 and would pass as width 4
    // if cut to 32 bits. 2147483647 still fits, so that picture is refused for its missing data,
    // although its byte count exceeds a signed 64-bit integer. The fuzzed width counts as too
    // large despite the "!" behind it. A comment may stand before the width or the maxval, but not
    // between width and height.
    struct Case {
        const char *name;
        Bytes bytes;
        KFailure why;
    } cases[] = {
        {"16-bit samples", Concat("P6\n4 2\n65535\n", Samples(48)), kfMaxval},
        {"maxval 256", Concat("P6\n4 2\n256\n", data), kfMaxval},
        {"maxval 0", Concat("P6\n4 2\n0\n", data), kfMaxval},
        {"maxval not a number", Concat("P6\n4 2\nabc\n", data), kfMaxval},
        {"maxval with junk", Concat("P6\n4 2\n25x\n", data), kfMaxval},
        {"maxval negative", Concat("P6\n4 2\n-255\n", data), kfMaxval},
        {"width zero", Concat("P6\n0 2\n255\n", data), kfDimensions},
        {"height zero", Concat("P6\n4 0\n255\n", data), kfDimensions},
        {"width negative", Concat("P6\n-4 2\n255\n", data), kfDimensions},
        {"height negative", Concat("P5\n4 -2\n255\n", data), kfDimensions},
        {"width not a number", Concat("P6\nfour 2\n255\n", data), kfDimensions},
        {"comment between width and height", Concat("P6\n4\n# h\n2\n255\n", data), kfDimensions},
        {"width beyond 32 bits", Concat("P6\n4294967300 2\n255\n", data), kfTooLarge},
        {"width just beyond int32", Concat("P5\n2147483648 1\n255\n", data), kfTooLarge},
        {"long comment read in pieces", Concat("P6\n" + longPiece + "4 2\n255\n", data), kfDimensions},
        {"fuzzed signature and width", FromString("P632 3588888886332!\n"), kfTooLarge},
        {"huge picture in a tiny file", Concat("P6\n2147483647 2147483647\n255\n", data), kfTruncated},
        {"P6 one byte short", Concat("P6\n4 2\n255\n", Samples(23)), kfTruncated},
        {"P5 one byte short", Concat("P5\n4 2\n255\n", Samples(7)), kfTruncated},
        {"P5 without data", FromString("P5\n4 2\n255\n"), kfTruncated},
        {"signature only", FromString("P6"), kfTruncated},
        {"signature and line feed", FromString("P6\n"), kfTruncated},
        {"width only", FromString("P6\n4"), kfTruncated},
        {"no maxval", FromString("P6\n4 2\n"), kfTruncated},
        {"maxval without line feed", FromString("P6\n4 2\n255"), kfTruncated},
        {"comment up to the end", FromString("P6\n# nothing else"), kfTruncated},
        {"plain-text pixmap", FromString("P3\n1 1\n255\n0 0 0\n"), kfNotImage},
        {"plain-text grey map", FromString("P2\n1 1\n255\n0\n"), kfNotImage},
        {"binary bitmap", Concat("P4\n8 1\n", {0xAA}), kfNotImage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefused(c.bytes, c.why);
    }
}

// Cut anywhere, in the header or the samples, a file is refused.
TEST(PnmRefusal, EveryCutOfAValidFileIsRefused) {
    // Both bodies have exactly the bytes needed, 3 * 2 * 3 = 18 and 3 * 2 = 6, so losing just the
    // last byte already leaves the picture short. The first header adds comments and a CR LF
    // ending, which puts cuts inside a comment and between the two line-end bytes.
    for (const Bytes &whole :
         {Concat("P6\n# c\n3 2\n# d\n200\r\n", Samples(18)), Concat("P5 3 2 255\n", Samples(6))})
        ExpectEveryCutRefused(whole);
}
