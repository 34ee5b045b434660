// BMP files beyond the 40-byte header: OS/2 headers, the larger Windows
// headers with their masks and profiles, and run-length coded data, each in a
// small file made here to show one rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineChecks.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"
#include "bmp/BmpRle.h"

using namespace testfiles;

namespace {

uint32_t Rgb(int r, int g, int b) {
    return static_cast<uint32_t>((r << 16) | (g << 8) | b);
}

// The colour of palette entry i in these files.
uint32_t Entry(unsigned i) {
    return Rgb(10 * i + 5, 200 - 7 * i, 3 * i);
}

std::vector<uint32_t> Palette(unsigned n) {
    std::vector<uint32_t> p;
    for (unsigned i = 0; i < n; ++i) p.push_back(Entry(i));
    return p;
}

// Loads bytes from a file; 1 or 0 as Load gives.
int LoadBytes(KRgb &img, const Bytes &bytes) {
    TempDir dir;
    WriteAll(dir / "f.bmp", bytes);
    return img.Load((dir / "f.bmp").c_str());
}

// The picture as rows of 0xRRGGBB, top row first.
std::vector<std::vector<uint32_t>> Picture(const KRgb &img) {
    std::vector<std::vector<uint32_t>> rows(static_cast<size_t>(img.height));
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            rows[y].push_back(Rgb(img.red[y][x], img.green[y][x], img.blue[y][x]));
    return rows;
}

// Rows of palette colours from rows of indexes; an index past the table is black.
std::vector<std::vector<uint32_t>> Coloured(const std::vector<std::vector<unsigned>> &indexes,
                                            unsigned entries) {
    std::vector<std::vector<uint32_t>> rows;
    for (const auto &row : indexes) {
        rows.emplace_back();
        for (unsigned i : row) rows.back().push_back(i < entries ? Entry(i) : 0);
    }
    return rows;
}

// A run-length coded file of the given depth whose data is `data`.
BmpBuilder RunLength(int bits, int32_t width, int32_t height, const Bytes &data) {
    BmpBuilder b;
    b.bitCount = static_cast<uint16_t>(bits);
    b.compression = bits == 8 ? 1 : 2;
    b.width = width;
    b.height = height;
    b.palette = Palette(16);
    b.clrUsed = 16;
    b.rows = {data};
    return b;
}

}  // namespace

// The 12-byte header: 16-bit sizes, 3-byte entries, and as many entries as
// fit before the pixels; an index past them is black.
TEST(Os2Headers, ShortPaletteOfThreeByteEntries) {
    BmpBuilder b;
    b.infoSize = 12;
    b.bitCount = 4;
    b.width = 5;
    b.height = 2;
    b.palette = Palette(3);                                         // pixels at 26 + 9 = 35
    b.rows = {{0x22, 0x00, 0x10, 0x00}, {0x01, 0x25, 0x10, 0x00}};  // bottom row first
    const Bytes bytes = b.Build();
    ASSERT_EQ(GetU32(bytes, 10), 35u);
    KRgb img;
    ASSERT_EQ(LoadBytes(img, bytes), 1) << KLastFailureText();
    EXPECT_EQ(Picture(img), Coloured({{0, 1, 2, 5, 1}, {2, 2, 0, 0, 1}}, 3));
    ExpectEveryCutRefused(bytes);

    // The same at 24 bits, where the header holds no table at all.
    BmpBuilder rgb;
    rgb.infoSize = 12;
    rgb.width = 2;
    rgb.height = 1;
    rgb.rows = {Row24({0x102030, 0x405060})};
    ASSERT_EQ(LoadBytes(img, rgb.Build()), 1) << KLastFailureText();
    EXPECT_EQ(Picture(img), (std::vector<std::vector<uint32_t>>{{0x102030, 0x405060}}));
}

// A 124-byte header whose colour profile lies after the pixels: the masks
// come from the header, the profile is data that is never read, and the
// swap writes the picture as a 24-bit BMP.
TEST(WindowsHeaders, ProfileAfterThePixelsIsNotRead) {
    BmpBuilder b;
    b.infoSize = 124;
    b.bitCount = 32;
    b.compression = 3;
    b.width = 2;
    b.height = 2;
    b.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};  // B, G, R, A from the low byte up
    b.rows = {{0x11, 0x22, 0x33, 0x44, 0x00, 0x55, 0x66, 0x77},
              {0xFF, 0x01, 0x02, 0x03, 0x80, 0x04, 0x05, 0x06}};
    Bytes bytes = b.Build();
    const Bytes profile(40, 0xAB);
    PutU32(bytes, 14 + 56, 0x4D424544);                                 // 'MBED': the profile is in the file
    PutU32(bytes, 14 + 112, static_cast<uint32_t>(bytes.size() - 14));  // counted from the info header
    PutU32(bytes, 14 + 116, static_cast<uint32_t>(profile.size()));
    bytes.insert(bytes.end(), profile.begin(), profile.end());
    // Red from byte 1 of each word, green from byte 2, blue from byte 3.
    const std::vector<std::vector<uint32_t>> picture = {{Rgb(1, 2, 3), Rgb(4, 5, 6)},
                                                        {Rgb(0x22, 0x33, 0x44), Rgb(0x55, 0x66, 0x77)}};
    KRgb img;
    ASSERT_EQ(LoadBytes(img, bytes), 1) << KLastFailureText();
    EXPECT_EQ(Picture(img), picture);
    // Cut inside the profile, the file still holds every pixel.
    ASSERT_EQ(LoadBytes(img, Bytes(bytes.begin(), bytes.end() - 30)), 1) << KLastFailureText();
    EXPECT_EQ(Picture(img), picture);

    TempDir dir;
    const std::string path = dir / "v5.bmp";
    WriteAll(path, bytes);
    ASSERT_EQ(SwapColorsInFile(path.c_str(), 0x22, 0x33, 0x44, 1, 2, 3), 0) << KLastFailureText();
    const Bytes out = ReadAll(path);
    EXPECT_EQ(GetU32(out, 14), 40u);
    EXPECT_EQ(GetU16(out, 28), 24);
    ASSERT_EQ(img.Load(path.c_str()), 1);
    EXPECT_EQ(Picture(img), (std::vector<std::vector<uint32_t>>{{Rgb(0x22, 0x33, 0x44), Rgb(4, 5, 6)},
                                                                {Rgb(1, 2, 3), Rgb(0x55, 0x66, 0x77)}}));
}

// BI_ALPHABITFIELDS: four masks, the fourth alpha, which changes no colour;
// after a 40-byte header the pixels must not start inside the four.
TEST(WindowsHeaders, AlphaBitfieldsIgnoreTheAlphaMask) {
    auto file = [](uint32_t infoSize, int64_t offBits) {
        BmpBuilder b;
        b.infoSize = infoSize;
        b.bitCount = 16;
        b.compression = 6;
        b.width = 2;
        b.height = 1;
        b.masks = {0x7C00, 0x03E0, 0x001F, 0x8000};
        b.offBits = offBits;
        b.rows = {{0x1F, 0xFC, 0x1F, 0x7C}};  // 0xFC1F and 0x7C1F: the same colour, alpha set and clear
        return b.Build();
    };
    for (uint32_t infoSize : {40u, 52u, 56u, 108u}) {
        SCOPED_TRACE(infoSize);
        KRgb img;
        ASSERT_EQ(LoadBytes(img, file(infoSize, -1)), 1) << KLastFailureText();
        EXPECT_EQ(Picture(img), (std::vector<std::vector<uint32_t>>{{Rgb(248, 0, 248), Rgb(248, 0, 248)}}));
    }
    ExpectRefused(file(40, 66), kfMasks);
    ExpectRefused(file(52, 66), kfMasks);
}

// The colour table must end where the pixels begin, at the latest.
TEST(ColourTable, ATableRunningIntoThePixelsIsMalformed) {
    BmpBuilder pal8;
    pal8.bitCount = 8;
    pal8.width = 4;
    pal8.palette = Palette(4);
    pal8.clrUsed = 4;
    pal8.rows = {{0, 1, 2, 3}};
    BmpBuilder overlap = pal8;
    overlap.offBits = 54 + 12;  // the fourth entry would be pixels
    BmpBuilder defaultCount = pal8;
    defaultCount.clrUsed = 0;  // 256 entries declared, 4 written
    BmpBuilder os2 = pal8;
    os2.infoSize = 12;
    os2.clrUsed = 0;
    Bytes os2Bytes = os2.Build();
    PutU32(os2Bytes, 10, 20);  // the pixels would start inside the header
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"clrUsed 4, pixels after 3", overlap.Build()},
        {"no clrUsed, 4 entries before the pixels", defaultCount.Build()},
        {"OS/2, pixels inside the header", os2Bytes},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.bytes, kfMalformed);
    }
    // Ending exactly at the pixels is right; more entries than the depth
    // can index are allowed.
    BmpBuilder exact = pal8;
    exact.palette = Palette(300);
    exact.clrUsed = 300;
    KRgb img;
    ASSERT_EQ(LoadBytes(img, exact.Build()), 1) << KLastFailureText();
    EXPECT_EQ(Picture(img), Coloured({{0, 1, 2, 3}}, 4));
}

// Run-length data: what each code does, at both depths, and which data is
// refused, each in a file of its own. Rows are given top first.
TEST(RunLength, CodesAndRefusals) {
    struct Case {
        const char *what;
        int bits;
        int32_t width, height;
        Bytes data;
        KFailure why;  // kfNone: reads as `rows`
        std::vector<std::vector<unsigned>> rows;
    } cases[] = {
        {"RLE8 runs and an absolute run padded to 16 bits",
         8,
         5,
         2,
         {2, 1, 0, 3, 2, 3, 4, 0, 0, 0, 5, 9, 0, 1},
         kfNone,
         {{9, 9, 9, 9, 9}, {1, 1, 2, 3, 4}}},
        {"RLE4 odd runs: a run of 5 nibbles, an absolute run of 5 padded",
         4,
         7,
         2,
         {3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 7, 0x89, 0, 1},
         kfNone,
         {{8, 9, 8, 9, 8, 9, 8}, {1, 2, 1, 3, 4, 5, 6}}},
        {"RLE4 absolute run of 3 nibbles, no padding needed",
         4,
         3,
         1,
         {0, 3, 0xAB, 0xC0, 0, 1},
         kfNone,
         {{10, 11, 12}}},
        {"a run into the row's padding is dropped", 8, 3, 1, {4, 7, 0, 1}, kfNone, {{7, 7, 7}}},
        {"RLE4 into the padding", 4, 7, 1, {8, 0x21, 0, 1}, kfNone, {{2, 1, 2, 1, 2, 1, 2}}},
        {"the end of picture right after the last pixel",
         8,
         2,
         2,
         {2, 1, 0, 0, 2, 3, 0, 1},
         kfNone,
         {{3, 3}, {1, 1}}},
        {"data complete without an end of picture",
         8,
         2,
         2,
         {2, 1, 0, 0, 2, 3, 0, 0},
         kfNone,
         {{3, 3}, {1, 1}}},
        {"a run past the padded row", 8, 3, 1, {5, 7, 0, 1}, kfMalformed, {}},
        {"an absolute run past the padded row",
         4,
         7,
         1,
         {0, 9, 0x11, 0x11, 0x11, 0x11, 0x10, 0},
         kfMalformed,
         {}},
        {"a run after the last row", 8, 2, 1, {2, 1, 0, 0, 2, 1, 0, 1}, kfMalformed, {}},
        {"an end of line after the last row", 8, 2, 1, {2, 1, 0, 0, 0, 0, 0, 1}, kfMalformed, {}},
        {"a delta past the last row", 8, 2, 2, {0, 2, 0, 2, 0, 1}, kfMalformed, {}},
        {"a delta past the padded row", 8, 2, 1, {0, 2, 5, 0, 0, 1}, kfMalformed, {}},
        {"a delta, which skips pixels", 8, 4, 2, {0, 2, 2, 1, 2, 5, 0, 1}, kfRleSkipped, {}},
        {"an early end of line", 8, 2, 2, {1, 1, 0, 0, 2, 1, 0, 1}, kfRleSkipped, {}},
        {"an early end of picture", 8, 2, 2, {2, 1, 0, 1}, kfRleSkipped, {}},
        {"data ending inside the picture", 8, 2, 2, {2, 1, 0, 0}, kfTruncated, {}},
        {"data ending inside an absolute run", 8, 4, 1, {0, 4, 1, 2}, kfTruncated, {}},
        {"data ending inside a delta", 8, 4, 1, {0, 2, 1}, kfTruncated, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = RunLength(c.bits, c.width, c.height, c.data).Build();
        if (c.why != kfNone) {
            ExpectRefused(bytes, c.why);
            continue;
        }
        KRgb img;
        ASSERT_EQ(LoadBytes(img, bytes), 1) << KLastFailureText();
        EXPECT_EQ(img.depth, c.bits);
        EXPECT_EQ(Picture(img), Coloured(c.rows, 16));
    }
}

// Run-length data only comes bottom-up and at its own depth.
TEST(RunLength, FormsThatCannotBeRefusedBeforeThePixels) {
    const Bytes data = {2, 1, 0, 1};
    BmpBuilder topDown = RunLength(8, 2, -1, data);
    BmpBuilder rle8At4 = RunLength(8, 2, 1, data);
    rle8At4.bitCount = 4;
    BmpBuilder rle4At8 = RunLength(4, 2, 1, data);
    rle4At8.bitCount = 8;
    BmpBuilder rle8At24 = RunLength(8, 2, 1, {});
    rle8At24.bitCount = 24;  // the compression field is not looked at
    rle8At24.palette.clear();
    rle8At24.clrUsed = 0;
    rle8At24.rows = {Row24({0x010203, 0x040506})};
    for (const auto &[what, bytes] :
         {std::pair{"top-down", topDown.Build()}, std::pair{"RLE8 at 4 bits", rle8At4.Build()},
          std::pair{"RLE4 at 8 bits", rle4At8.Build()}}) {
        SCOPED_TRACE(what);
        ExpectRefused(bytes, kfRle);
    }
    KRgb img;
    ASSERT_EQ(LoadBytes(img, rle8At24.Build()), 1) << KLastFailureText();
    EXPECT_EQ(Picture(img), (std::vector<std::vector<uint32_t>>{{0x010203, 0x040506}}));
}

// A tiny file cannot colour a huge picture: it is refused for its real reason
// without its planes.
TEST(RunLength, ShortDataForAHugePictureTakesNoPlanes) {
    BmpBuilder b = RunLength(8, 30000, 30000, {255, 1, 0, 1});
    ExpectRefused(b.Build(), kfRleSkipped);
    b.rows = {{255, 1, 255, 1}};
    ExpectRefused(b.Build(), kfTruncated);
}

namespace {

// Every run the decoder hands over, as "y x n" and "=index" or its indexes,
// and, for a small picture, what the runs make of each of its rows.
struct Collected {
    std::vector<std::string> runs;
    std::vector<std::vector<unsigned>> indexes;  // by picture row
    std::vector<std::vector<bool>> covered;      // by picture row
    static void Run(void *self, const kbmp::RleRun &run) {
        auto &c = *static_cast<Collected *>(self);
        std::string text = std::to_string(run.y) + " " + std::to_string(run.x) + " " + std::to_string(run.n);
        text += run.indexes ? " [" : " =" + std::to_string(run.index);
        for (int32_t i = 0; i < run.n; ++i) {
            const unsigned index = run.indexes ? run.indexes[i] : run.index;
            if (run.indexes) text += (i ? " " : "") + std::to_string(index);
            if (c.indexes.empty()) continue;
            EXPECT_FALSE(c.covered.at(run.y).at(run.x + i)) << "a pixel in two runs";
            c.indexes.at(run.y).at(run.x + i) = index;
            c.covered.at(run.y).at(run.x + i) = true;
        }
        c.runs.push_back(text + (run.indexes ? "]" : ""));
    }
};

int Decode(const std::string &path, kbmp::Skipped skipped, Collected &rows, kbmp::RleResult &result) {
    testfiles::OpenedFile in;
    KHeaders h;
    if (!in.Open(path.c_str()) || !kheaders::Read(in.File(), h)) return -1;
    if (uint64_t(h.width) * uint64_t(h.height) <= 1 << 20) {
        rows.indexes.assign(h.height, std::vector<unsigned>(h.width, 0));
        rows.covered.assign(h.height, std::vector<bool>(h.width, false));
    }
    return kbmp::DecodeRle(in.File(), h, skipped, nullptr, {&rows, Collected::Run}, result);
}

}  // namespace

// The decoder can report skipped pixels instead of refusing them: only the
// pixels the data gives are handed over, the rest counted.
TEST(RunLength, SkippedPixelsCanBeReported) {
    TempDir dir;
    const std::string path = dir / "delta.bmp";
    // A delta (2 right, 1 up) from the first pixel, two pixels, then the end.
    WriteAll(path, RunLength(8, 4, 3, {0, 2, 2, 1, 2, 5, 0, 1}).Build());
    Collected rows;
    kbmp::RleResult result;
    ASSERT_EQ(Decode(path, kbmp::Skipped::report, rows, result), 1) << KLastFailureText();
    EXPECT_EQ(result.skipped, 4u + 2u + 4u);
    EXPECT_EQ(rows.runs, (std::vector<std::string>{"1 2 2 =5"}));
    EXPECT_EQ(rows.indexes[1], (std::vector<unsigned>{0, 0, 5, 5}));
    EXPECT_EQ(rows.covered[1], (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(rows.covered[2], std::vector<bool>(4, false));
    EXPECT_EQ(rows.covered[0], std::vector<bool>(4, false));

    Collected refused;
    EXPECT_EQ(Decode(path, kbmp::Skipped::refuse, refused, result), 0);
    EXPECT_EQ(KLastFailure(), kfRleSkipped);
}

// Runs come as the data gives them, bottom row first: an encoded run as one
// index (at 4 bits when its two nibbles are equal), any other with its
// indexes, cut at the width. Skipped pixels are counted without being
// visited, however many rows and pixels the header declares.
TEST(RunLength, RunsComeAsTheDataGivesThem) {
    struct Case {
        const char *what;
        int bits;
        int32_t width, height;
        Bytes data;
        std::vector<std::string> runs;
        uint64_t skipped;
    } cases[] = {
        {"RLE8 run", 8, 5, 1, {3, 7, 0, 1}, {"0 0 3 =7"}, 2},
        {"RLE8 absolute run", 8, 5, 1, {0, 3, 1, 2, 3, 0, 0, 1}, {"0 0 3 [1 2 3]"}, 2},
        {"RLE4 run of equal nibbles", 4, 5, 1, {4, 0x66, 0, 1}, {"0 0 4 =6"}, 1},
        {"RLE4 run of two nibbles", 4, 5, 1, {3, 0x12, 0, 1}, {"0 0 3 [1 2 1]"}, 2},
        {"RLE4 absolute run", 4, 3, 1, {0, 3, 0xAB, 0xC0, 0, 1}, {"0 0 3 [10 11 12]"}, 0},
        {"a run into the padding", 8, 3, 1, {4, 7, 0, 1}, {"0 0 3 =7"}, 0},
        {"a delta and an end of line between runs",
         8,
         4,
         3,
         {2, 1, 0, 2, 1, 1, 1, 2, 0, 0, 0, 1},
         {"2 0 2 =1", "1 3 1 =2"},
         2 + 3 + 4},
        {"a huge declared picture",
         8,
         2147483632,
         2,
         {2, 5, 0, 2, 0, 1, 0, 1},
         {"1 0 2 =5"},
         2 * 2147483632ull - 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "runs.bmp";
        WriteAll(path, RunLength(c.bits, c.width, c.height, c.data).Build());
        Collected rows;
        kbmp::RleResult result;
        ASSERT_EQ(Decode(path, kbmp::Skipped::report, rows, result), 1) << KLastFailureText();
        EXPECT_EQ(rows.runs, c.runs);
        EXPECT_EQ(result.skipped, c.skipped);
    }
}

// The suite's files with deltas and early ends: every pixel the data gives
// has the colour of the suite's picture; the rest are reported skipped.
TEST(RunLength, SuiteFilesWithSkippedPixelsMatchTheirPictureWhereGiven) {
    struct Case {
        const char *path, *picture;
    } cases[] = {
        {"q/pal8rletrns.bmp", "g/pal8.bmp"},
        {"q/pal8rlecut.bmp", "g/pal8.bmp"},
        {"q/pal4rletrns.bmp", "g/pal4.bmp"},
        {"q/pal4rlecut.bmp", "g/pal4.bmp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = TestData() + "/bmpsuite/" + c.path;
        Collected rows;
        kbmp::RleResult result;
        ASSERT_EQ(Decode(path, kbmp::Skipped::report, rows, result), 1) << KLastFailureText();
        EXPECT_GT(result.skipped, 0u);
        KRgb picture;
        ASSERT_EQ(picture.Load((TestData() + "/bmpsuite/" + c.picture).c_str()), 1);
        BmpPalette palette;
        {
            testfiles::OpenedFile in;
            KHeaders h;
            ASSERT_TRUE(in.Open(path.c_str()) && kheaders::Read(in.File(), h));
            ASSERT_TRUE(kfile::SeekTo(in.File(), h.paletteOffset));
            ASSERT_TRUE(kfile::ReadBytes(in.File(), palette.entries, 4 * h.paletteCount));
        }
        uint64_t given = 0, wrong = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                if (!rows.covered[y][x]) continue;
                ++given;
                const BmpPaletteEntry &e = palette.entries[rows.indexes[y][x]];
                wrong += e.red != picture.red[y][x] || e.green != picture.green[y][x] ||
                         e.blue != picture.blue[y][x];
            }
        EXPECT_EQ(given + result.skipped, uint64_t(picture.width) * picture.height);
        EXPECT_EQ(wrong, 0u);
    }
}

// The engine's public run-length decoders now decode, into planes the
// caller gives, from the headers it passes.
TEST(RunLength, PublicDecodersDecode) {
    TempDir dir;
    const std::string path = dir / "rle.bmp";
    WriteAll(path, RunLength(8, 3, 2, {3, 2, 0, 0, 1, 4, 2, 6, 0, 1}).Build());
    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    BmpFileHeader fh;
    fh.bfType = 0x4D42;
    fh.bfOffBits = 54 + 64;
    BmpInfoHeader ih;
    ih.biSize = 40;
    ih.biWidth = 3;
    ih.biHeight = 2;
    ih.biBitCount = 8;
    ih.biCompression = 1;
    BmpPalette palette;
    palette.count = 16;
    for (unsigned i = 0; i < 16; ++i)
        palette.entries[i] = {uint8_t(Entry(i) & 0xFF), uint8_t(Entry(i) >> 8), uint8_t(Entry(i) >> 16), 0};
    KRgb img;
    img.width = 3;
    img.height = 2;
    ASSERT_EQ(img.AllocPlanes(), 1);
    EXPECT_EQ(img.DecodeRle8(fh, ih, palette, file), 1) << KLastFailureText();
    EXPECT_EQ(Picture(img), Coloured({{4, 6, 6}, {2, 2, 2}}, 16));
    ih.biHeight = -2;
    EXPECT_EQ(img.DecodeRle8(fh, ih, palette, file), 0);
    EXPECT_EQ(KLastFailure(), kfRle);
    std::fclose(file);
}
