// Keep mode on whole files: one table of small files built here, each with
// the exact bytes the swap must change (every other byte must stay), the
// pixels it counts, or the reason it refuses the file untouched; the BMP
// suite through its manifest's keep column; files with nothing to change
// left alone, inode and times included; tiny run-length files declaring huge
// pictures, which cost what they hold.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "SystemFiles.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

struct Colour {
    int r, g, b;
};

// A change the swap must make: these bytes at this offset.
struct Patch {
    size_t at;
    Bytes bytes;
};

Bytes Le16(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
Bytes Bgr(Colour c) {
    return {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)};
}
Bytes Rgb(Colour c) {
    return {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes Text(const std::string &s) {
    return FromString(s);
}

const Colour kMagenta{255, 0, 255}, kBlack{0, 0, 0}, kWhite{255, 255, 255}, kTeal{10, 20, 30};
const Colour kOther{1, 2, 3}, kRed{255, 0, 0};
const Bytes kTrail = Text("trailing bytes");

struct Case {
    const char *name;
    Bytes file;
    Colour c1, c2;
    KFailure refused;  // kfNone: done
    std::vector<Patch> patches;
    uint64_t first, second;  // pixels changed
    const char *named = "";  // words the refusal must hold
    // The default mode refuses it (RLE with skipped pixels), so there is no
    // picture to compare with.
    bool pictureless = false;
};

// A 40-byte-header BMP whose stored rows (file order) are given; trailing
// bytes after them.
Bytes Bmp(int32_t width, int32_t height, uint16_t bits, std::vector<Bytes> rows, uint32_t compression = 0,
          std::vector<uint32_t> masks = {}, std::vector<uint32_t> palette = {}, uint32_t clrUsed = 0,
          const Bytes &trail = {}) {
    BmpBuilder b;
    b.width = width;
    b.height = height;
    b.bitCount = bits;
    b.compression = compression;
    b.masks = std::move(masks);
    b.palette = std::move(palette);
    b.clrUsed = clrUsed;
    b.rows = std::move(rows);
    Bytes file = b.Build();
    file.insert(file.end(), trail.begin(), trail.end());
    return file;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;

    {  // 24 bits, 3 wide: 3 bytes of padding a row, here not zero.
        const Bytes pad = {0xAB, 0xCD, 0xEF};
        const Bytes row0 = Cat({Bgr(kMagenta), Bgr(kOther), Bgr(kTeal), pad});
        const Bytes row1 = Cat({Bgr(kTeal), Bgr(kMagenta), Bgr(kMagenta), pad});
        cases.push_back(
            {"24 bits, odd width, padding and trailing bytes kept",
             Bmp(3, 2, 24, {row0, row1}, 0, {}, {}, 0, kTrail),
             kMagenta,
             kTeal,
             kfNone,
             {{54, Bgr(kTeal)}, {60, Bgr(kMagenta)}, {66, Bgr(kMagenta)}, {69, Bgr(kTeal)}, {72, Bgr(kTeal)}},
             3,
             2});
        cases.push_back({"24 bits, top-down",
                         Bmp(3, -2, 24, {row0, row1}),
                         kOther,
                         kWhite,
                         kfNone,
                         {{57, Bgr(kWhite)}},
                         1,
                         0});
    }
    {  // Pixel data from offset 0: its one pixel is the bytes "BM" and the low
        // byte of the size, which the reader reads, but rewriting it would
        // rewrite the header.
        Bytes file = Bmp(1, 1, 24, {{0, 0, 0, 0}});
        PutU32(file, 10, 0);
        cases.push_back({"pixels overlapping the headers",
                         file,
                         {0x3A, 0x4D, 0x42},
                         kWhite,
                         kfMalformed,
                         {},
                         0,
                         0,
                         "overlaps the headers"});
    }
    {  // 32 bits, default masks: the fourth byte is not colour.
        const Bytes row = Cat({Bgr(kMagenta), {0x7F}, Bgr(kBlack), {0x01}});
        cases.push_back({"32 bits, default masks, fourth byte kept",
                         Bmp(2, 1, 32, {row}),
                         kMagenta,
                         kBlack,
                         kfNone,
                         {{54, Bgr(kBlack)}, {58, Bgr(kMagenta)}},
                         1,
                         1});
    }
    {  // Alpha in the top byte, outside the colour masks.
        const Bytes row = Cat({Le32(0x80FF00FF), Le32(0x20000000)});
        cases.push_back({"32 bits with an alpha mask",
                         Bmp(2, 1, 32, {row}, 6, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}),
                         kMagenta,
                         kBlack,
                         kfNone,
                         {{70, Le32(0x80000000)}, {74, Le32(0x20FF00FF)}},
                         1,
                         1});
    }
    {  // 10-bit fields under two bits of alpha: c << 2 | c >> 6.
        const uint32_t c1 = (0x2AEu << 20) | (0x004u << 10) | 0x3FF;  // 0xAB, 0x01, 0xFF
        const uint32_t c2 = (0x202u << 20) | (0x101u << 10) | 0x3FF;  // 0x80, 0x40, 0xFF
        const Bytes row = Cat({Le32(0xC0000000 | c1), Le32(0x40000000 | c2), Le32(0x3FD00000)});
        cases.push_back({"10-bit fields",
                         Bmp(3, 1, 32, {row}, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}),
                         {0xAB, 0x01, 0xFF},
                         {0x80, 0x40, 0xFF},
                         kfNone,
                         {{66, Le32(0xC0000000 | c2)}, {70, Le32(0x40000000 | c1)}},
                         1,
                         1});
    }
    {  // 2, 3 and 1 bits; every bit above them is kept.
        const Bytes row = Cat({Le16(0xFFC0 | 0x3F), Le16(0x1240 | 0x12), Le16(0x0009), {0xEE, 0xEE}});
        cases.push_back({"2-3-1 fields",
                         Bmp(3, 1, 16, {row}, 3, {0x30, 0x0E, 0x01}),
                         {192, 224, 128},
                         {64, 32, 0},
                         kfNone,
                         {{66, Le16(0xFFC0 | 0x12)}, {68, Le16(0x1240 | 0x3F)}},
                         1,
                         1});
    }
    {  // 5-5-5 under the unused top bit.
        const Bytes row = Cat({Le16(0x8000 | 0x7C1F), Le16(0x0000), Le16(0x7FFF), {0xEE, 0xEE}});
        const Bytes file = Bmp(3, 1, 16, {row});
        cases.push_back({"5-5-5, top bit kept",
                         file,
                         {248, 0, 248},
                         kBlack,
                         kfNone,
                         {{54, Le16(0x8000)}, {56, Le16(0x7C1F)}},
                         1,
                         1});
        cases.push_back({"5-5-5 cannot hold 255,0,255",
                         file,
                         {248, 0, 248},
                         kMagenta,
                         kfUnstorable,
                         {},
                         0,
                         0,
                         "255,0,255"});
        cases.push_back({"5-5-5, a colour it cannot hold that no pixel needs",
                         file,
                         {1, 2, 3},
                         kMagenta,
                         kfNone,
                         {},
                         0,
                         0});
        // Equal colours change nothing; the pixels found are counted.
        cases.push_back({"5-5-5, equal colours", file, {248, 0, 248}, {248, 0, 248}, kfNone, {}, 1, 0});
    }
    {  // Entries: colour 1, colour 2, colour 1 again, another, colour 2 unused.
        Bytes file = Bmp(4, 2, 8, {{0, 1, 2, 3}, {3, 3, 0, 3}}, 0, {},
                         {0xFF00FF, 0x0A141E, 0xFF00FF, 0x010203, 0x0A141E}, 5, kTrail);
        for (int i = 0; i < 5; ++i) file[54 + 4 * i + 3] = static_cast<uint8_t>(0x11 * (i + 1));
        cases.push_back(
            {"8-bit palette, duplicate and unused entries, reserved bytes and trailing bytes kept",
             file,
             kMagenta,
             kTeal,
             kfNone,
             {{54, Bgr(kTeal)}, {58, Bgr(kMagenta)}, {62, Bgr(kTeal)}, {70, Bgr(kMagenta)}},
             3,
             1});
    }
    {  // 10 pixels a row: two bytes of pixels in a stride of 4.
        const Bytes file = Bmp(10, 1, 1, {{0xF0, 0x40, 0xFF, 0xFF}}, 0, {}, {0x000000, 0xFFFFFF});
        cases.push_back({"1-bit palette, odd width",
                         file,
                         kBlack,
                         kWhite,
                         kfNone,
                         {{54, Bgr(kWhite)}, {58, Bgr(kBlack)}},
                         5,
                         5});
    }
    {  // Index 7 lies outside a table of 2 entries and reads as black.
        const Bytes file = Bmp(3, 1, 8, {{0, 1, 7, 0}}, 0, {}, {0xFF0000, 0xFFFFFF}, 2);
        cases.push_back({"an index outside the table, black to change",
                         file,
                         kBlack,
                         kWhite,
                         kfOutsideTable,
                         {},
                         0,
                         0,
                         "in 1 pixel(s)"});
        cases.push_back({"an index outside the table, black not involved",
                         file,
                         kRed,
                         kWhite,
                         kfNone,
                         {{54, Bgr(kWhite)}, {58, Bgr(kRed)}},
                         1,
                         1});
    }
    {  // 124-byte header: masks inside it (alpha too), a profile after the pixels.
        BmpBuilder b;
        b.infoSize = 124;
        b.width = 2;
        b.bitCount = 32;
        b.compression = 3;
        b.rows = {Cat({Le32(0x40FF00FF), Le32(0x80000000)})};
        Bytes file = b.Build();
        const uint32_t masks[] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        for (int i = 0; i < 4; ++i) PutU32(file, 54 + 4 * i, masks[i]);
        PutU32(file, 14 + 112,
               static_cast<uint32_t>(file.size() - 14));  // profile offset, from the info header
        PutU32(file, 14 + 116, 7);                        // profile size
        file.insert(file.end(), {'p', 'r', 'o', 'f', 'i', 'l', 'e'});
        cases.push_back({"124-byte header, masks with alpha, a profile after the pixels",
                         file,
                         kMagenta,
                         kBlack,
                         kfNone,
                         {{138, Le32(0x40000000)}, {142, Le32(0x80FF00FF)}},
                         1,
                         1});
    }
    {  // RLE8: two pixels of entry 0, a delta that skips five pixels, one of
        // entry 1, end of picture. Only the table may change; the skipped
        // pixels are not counted.
        BmpBuilder b;
        b.width = 4;
        b.height = 2;
        b.bitCount = 8;
        b.compression = 1;
        b.clrUsed = 2;
        b.palette = {0xFF00FF, 0x0A141E};
        b.rows = {{2, 0, 0, 2, 1, 1, 1, 1, 0, 1}};
        Bytes file = b.Build();
        file[57] = 0x5A;  // a reserved byte, kept
        cases.push_back({"RLE8 with skipped pixels",
                         file,
                         kMagenta,
                         kTeal,
                         kfNone,
                         {{54, Bgr(kTeal)}, {58, Bgr(kMagenta)}},
                         2,
                         1,
                         "",
                         true});
    }
    {
        const Bytes header = Text("P6\n# made by hand\n3 1\n# after the size\n255\n");
        const size_t at = header.size();
        cases.push_back({"PPM, comments in the header",
                         Cat({header, Rgb(kMagenta), Rgb(kOther), Rgb(kTeal), kTrail}),
                         kMagenta,
                         kTeal,
                         kfNone,
                         {{at, Rgb(kTeal)}, {at + 6, Rgb(kMagenta)}},
                         1,
                         1});
    }
    {  // maxval 15: sample s reads as 17 s; 200 lies above it and reads as 255.
        const Bytes header = Text("P6 3 1 15\n");
        const size_t at = header.size();
        const Bytes file = Cat({header, {15, 15, 15, 200, 200, 200, 0, 0, 0}});
        cases.push_back({"PPM, maxval 15",
                         file,
                         kWhite,
                         kBlack,
                         kfNone,
                         {{at, {0, 0, 0}}, {at + 3, {0, 0, 0}}, {at + 6, {15, 15, 15}}},
                         2,
                         1});
        cases.push_back({"PPM, maxval 15 cannot hold 100,100,100",
                         file,
                         kBlack,
                         {100, 100, 100},
                         kfUnstorable,
                         {},
                         0,
                         0,
                         "102,102,102"});
    }
    {
        const Bytes header = Text("P5\n2 2\n255\n");
        const size_t at = header.size();
        const Bytes file = Cat({header, {50, 200, 7, 50}});
        cases.push_back({"PGM, greys",
                         file,
                         {50, 50, 50},
                         {200, 200, 200},
                         kfNone,
                         {{at, {200}}, {at + 1, {50}}, {at + 3, {200}}},
                         2,
                         1});
        cases.push_back({"PGM cannot hold a colour",
                         file,
                         {50, 50, 50},
                         kMagenta,
                         kfUnstorable,
                         {},
                         0,
                         0,
                         "170,170,170"});
    }
    return cases;
}

// The picture as the reader gives it, one 0xRRGGBB per pixel, rows from the top.
std::vector<uint32_t> Picture(const std::string &path) {
    KRgb image;
    std::vector<uint32_t> pixels;
    if (!image.Load(path.c_str())) return pixels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            pixels.push_back(uint32_t(image.red[y][x]) << 16 | uint32_t(image.green[y][x]) << 8 |
                             image.blue[y][x]);
    return pixels;
}

// What any swap of these colours makes of a picture.
std::vector<uint32_t> Swapped(std::vector<uint32_t> pixels, Colour c1, Colour c2) {
    const uint32_t a = uint32_t(c1.r) << 16 | uint32_t(c1.g) << 8 | uint32_t(c1.b);
    const uint32_t b = uint32_t(c2.r) << 16 | uint32_t(c2.g) << 8 | uint32_t(c2.b);
    for (uint32_t &p : pixels) p = p == a ? b : p == b ? a : p;
    return pixels;
}

TEST(KeepFiles, ChangeExactlyTheBytesOfTheSwappedColours) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "file", counted = dir / "counted";
        WriteAll(path, c.file);
        WriteAll(counted, c.file);
        const std::vector<uint32_t> before = Picture(path);
        ASSERT_EQ(before.empty(), c.pictureless) << "what the reader makes of the fixture";

        KSwapCount dry;
        const int dryResult =
            CountColorsInFile(path.c_str(), c.c1.r, c.c1.g, c.c1.b, c.c2.r, c.c2.g, c.c2.b, dry, ksmKeep);
        const int result =
            SwapColorsInFile(path.c_str(), c.c1.r, c.c1.g, c.c1.b, c.c2.r, c.c2.g, c.c2.b, ksmKeep);
        const KFailure why = KLastFailure();
        const std::string words = KLastFailureText();
        KSwapCount count;
        const int countedResult = SwapColorsInFileCounted(counted.c_str(), c.c1.r, c.c1.g, c.c1.b, c.c2.r,
                                                          c.c2.g, c.c2.b, count, ksmKeep);

        Bytes want = c.file;
        for (const Patch &p : c.patches) std::copy(p.bytes.begin(), p.bytes.end(), want.begin() + p.at);
        const Bytes got = ReadAll(path);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(int(got[i]), int(want[i]))
                << "byte " << i << (got[i] == c.file[i] ? " kept" : " changed");
        EXPECT_EQ(ReadAll(counted), got);

        if (c.refused != kfNone) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(why, c.refused);
            EXPECT_NE(words.find(c.named), std::string::npos) << words;
            EXPECT_EQ(dryResult, 1) << "the dry run says the file would be refused";
            EXPECT_EQ(countedResult, 1);
            continue;
        }
        EXPECT_EQ(result, 0) << words;
        EXPECT_EQ(dryResult, 0);
        EXPECT_EQ(countedResult, 0);
        if (!c.pictureless) {
            EXPECT_EQ(Picture(path), Swapped(before, c.c1, c.c2)) << "read back as the swap would make it";
        }
        EXPECT_EQ(count.first, c.first);
        EXPECT_EQ(count.second, c.second);
        EXPECT_EQ(dry.first, c.first);
        EXPECT_EQ(dry.second, c.second);
        EXPECT_EQ(dry.writeRefused, kfNone);
        EXPECT_EQ(count.leftAsIs, c.patches.empty());
        EXPECT_EQ(dry.leftAsIs, c.patches.empty());
    }
}

// ---- The BMP suite

std::vector<std::map<std::string, std::string>> Manifest(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::map<std::string, std::string>> rows;
    std::string line;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> columns = SplitTabs(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = SplitTabs(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < columns.size(); ++i) row[columns[i]] = i < fields.size() ? fields[i] : "";
        rows.push_back(row);
    }
    return rows;
}

// Where a keep-mode swap may change a suite file ("table": colour-table
// entries, never their fourth byte; "pixels": the pixel data), or that it
// refuses the file ("refuse"). The two colours are the first two distinct
// colours of the picture, so the file can hold both; after the swap the file
// must read back as the swap makes the picture, and no byte outside the
// named part may differ.
TEST(KeepFiles, SuiteFilesChangeOnlyWhereTheManifestSays) {
    const std::string root = TestData() + "/bmpsuite/";
    int checked = 0;
    for (const auto &row : Manifest(root + "manifest.tsv")) {
        const std::string &name = row.at("path");
        const std::string keep = row.count("keep") ? row.at("keep") : "";
        SCOPED_TRACE(name);
        ASSERT_TRUE(keep == "table" || keep == "pixels" || keep == "refuse")
            << "keep column: '" << keep << "'";
        TempDir dir;
        const std::string path = dir / "file";
        const Bytes original = ReadAll(root + name);
        WriteAll(path, original);
        if (keep == "refuse") {
            EXPECT_EQ(SwapColorsInFile(path.c_str(), 0, 0, 0, 255, 255, 255, ksmKeep), 1);
            EXPECT_EQ(ReadAll(path), original);
            continue;
        }
        const uint32_t offBits = GetU32(original, 10), infoSize = GetU32(original, 14);
        const size_t tableStart = 14 + infoSize, entry = infoSize == 12 ? 3 : 4;
        // The picture, or for a file only this mode reads (RLE with skipped
        // pixels), the colours of its table.
        const std::vector<uint32_t> before = Picture(path);
        std::vector<uint32_t> candidates = before;
        if (before.empty()) {
            ASSERT_EQ(keep, "table");
            for (size_t at = tableStart; at + 3 <= offBits; at += entry)
                candidates.push_back(uint32_t(original[at + 2]) << 16 | uint32_t(original[at + 1]) << 8 |
                                     original[at]);
        }
        // Black only when there is no other choice: pixels outside a colour
        // table read as black.
        std::vector<uint32_t> colours;
        for (uint32_t p : candidates)
            if (p != 0 && std::find(colours.begin(), colours.end(), p) == colours.end() && colours.size() < 2)
                colours.push_back(p);
        if (colours.size() < 2) colours.push_back(0);
        ASSERT_EQ(colours.size(), 2u) << "one colour only";
        const uint32_t a = colours[0], b = colours[1];
        const Colour c1{int(a >> 16), int(a >> 8 & 0xFF), int(a & 0xFF)},
            c2{int(b >> 16), int(b >> 8 & 0xFF), int(b & 0xFF)};
        ASSERT_EQ(SwapColorsInFile(path.c_str(), c1.r, c1.g, c1.b, c2.r, c2.g, c2.b, ksmKeep), 0)
            << KLastFailureText();
        if (!before.empty()) {
            EXPECT_EQ(Picture(path), Swapped(before, c1, c2));
        }
        const Bytes after = ReadAll(path);
        ASSERT_EQ(after.size(), original.size());
        for (size_t i = 0; i < after.size(); ++i) {
            if (after[i] == original[i]) continue;
            if (keep == "table")
                EXPECT_TRUE(i >= tableStart && i < offBits && (i - tableStart) % entry != 3) << "byte " << i;
            else
                EXPECT_GE(i, offBits) << "byte " << i;
        }
        ++checked;
    }
    EXPECT_GT(checked, 20);
}

// A PNG is rewritten as PNG in either mode: keep mode gives it exactly what
// the default mode does, and counts it the same way.
TEST(KeepFiles, APngGoesItsOwnWayInEitherMode) {
    for (const char *name : {"basn3p08.png", "basn2c08.png", "basn0g08.png"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const Bytes original = ReadAll(TestData() + "/pngsuite/" + name);
        WriteAll(dir / "default.png", original);
        WriteAll(dir / "keep.png", original);
        const std::vector<uint32_t> before = Picture(dir / "default.png");
        ASSERT_FALSE(before.empty());
        const Colour c1{int(before[0] >> 16), int(before[0] >> 8 & 0xFF), int(before[0] & 0xFF)};
        KSwapCount dry, plainDry, counted, plainCounted;
        ASSERT_EQ(CountColorsInFile((dir / "keep.png").c_str(), c1.r, c1.g, c1.b, 0, 0, 0, dry, ksmKeep), 0);
        ASSERT_EQ(CountColorsInFile((dir / "default.png").c_str(), c1.r, c1.g, c1.b, 0, 0, 0, plainDry), 0);
        ASSERT_EQ(
            SwapColorsInFileCounted((dir / "keep.png").c_str(), c1.r, c1.g, c1.b, 0, 0, 0, counted, ksmKeep),
            0)
            << KLastFailureText();
        ASSERT_EQ(
            SwapColorsInFileCounted((dir / "default.png").c_str(), c1.r, c1.g, c1.b, 0, 0, 0, plainCounted),
            0);
        EXPECT_EQ(ReadAll(dir / "keep.png"), ReadAll(dir / "default.png"));
        EXPECT_STREQ(counted.writtenAs, "PNG");
        EXPECT_EQ(counted.first, plainCounted.first);
        EXPECT_EQ(counted.second, plainCounted.second);
        EXPECT_EQ(dry.first, plainDry.first);
        EXPECT_EQ(dry.second, plainDry.second);
        EXPECT_GT(counted.first, 0u);
    }
}

// ---- Files left alone

TEST(KeepFiles, AFileWithNothingToChangeOrRefusedKeepsItsInodeAndTimes) {
    const Bytes bmp16 = Bmp(2, 1, 16, {Cat({Le16(0x7C1F), Le16(0x0000)})});
    const Bytes pal8 = Bmp(2, 1, 8, {{0, 1, 0, 0}}, 0, {}, {0xFF00FF, 0x000000}, 2);
    const struct {
        const char *what;
        Bytes file;
        Colour c1, c2;
        int result;
    } cases[] = {
        {"no pixel of either colour", bmp16, {1, 2, 3}, {4, 5, 6}, 0},
        {"equal colours", bmp16, {248, 0, 248}, {248, 0, 248}, 0},
        {"colours that never match", bmp16, {300, 0, 0}, {-1, 0, 0}, 0},
        {"no entry of either colour", pal8, {1, 2, 3}, {4, 5, 6}, 0},
        {"a colour it cannot hold", bmp16, {248, 0, 248}, {255, 0, 255}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "file";
        WriteAll(path, c.file);
        const FileStamp before = StampOf(path);
        ASSERT_NE(before.id, 0u);
        KSwapCount count;
        EXPECT_EQ(SwapColorsInFileCounted(path.c_str(), c.c1.r, c.c1.g, c.c1.b, c.c2.r, c.c2.g, c.c2.b, count,
                                          ksmKeep),
                  c.result);
        if (c.result == 0) {
            EXPECT_TRUE(count.leftAsIs);
            EXPECT_EQ(count.first + count.second, count.same ? count.first : 0u);
        }
        EXPECT_TRUE(StampOf(path) == before) << "inode or times changed";
        EXPECT_EQ(ReadAll(path), c.file);
    }
}

// ---- Tiny run-length files declaring huge pictures

#ifndef _WIN32
// What one call made of a file in a child of its own, and how far the
// child's peak memory grew meanwhile.
// Plain values only: it crosses a pipe as bytes.
struct Outcome {
    int result = -1;
    KFailure why = kfNone;
    uint64_t first = 0, second = 0;
    bool leftAsIs = false;
    long grownKiB = 0;
    double seconds = 0;
};

Outcome InChild(const std::function<int(KSwapCount &)> &call) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        alarm(60);  // a regression fails here rather than running for minutes
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        Outcome o;
        KSwapCount count;
        o.result = call(count);
        o.why = KLastFailure();
        o.first = count.first;
        o.second = count.second;
        o.leftAsIs = count.leftAsIs;
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        getrusage(RUSAGE_SELF, &after);
        o.grownKiB = after.ru_maxrss - before.ru_maxrss;
        _exit(write(pipeFds[1], &o, sizeof o) == sizeof o ? 0 : 1);
    }
    close(pipeFds[1]);
    Outcome o;
    if (child < 0 || read(pipeFds[0], &o, sizeof o) != sizeof o) o = Outcome{};
    close(pipeFds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return o;
}

#endif

// A file of a few dozen bytes whose header declares a picture of a billion
// pixels or more is judged from its bytes in every mode: its rows and pixels
// are never visited or held one by one (they took seconds and gigabytes).
// Each call must stay within 64 MiB of peak memory, sanitizers included, and
// take well under two seconds; a refused file is left as it was.
TEST(KeepFiles, TinyRunLengthFilesDeclaringHugePicturesCostWhatTheyHold) {
#ifdef _WIN32
    GTEST_SKIP() << "each call runs in a forked child whose peak memory is measured";
#else
    const Colour kGrey1{0x0F, 0x0F, 0x0F}, kGrey2{0x1E, 0x1E, 0x1E};
    BmpBuilder cut;  // as the fuzzer found it: 16 greys, data ending inside a code
    cut.width = 637534215;
    cut.height = 2;
    cut.bitCount = 4;
    cut.compression = 2;
    cut.clrUsed = 16;
    for (uint32_t i = 0; i < 16; ++i) cut.palette.push_back(0x0F0F0F * i);
    cut.rows = {{0, 0, 2, 3, 1, 4, 0xAB, 0, 0, 0, 1}};
    BmpBuilder sparse;  // one entry, and the end of the picture at once: 60 bytes
    sparse.width = 2147483632;
    sparse.height = 2;
    sparse.bitCount = 8;
    sparse.compression = 1;
    sparse.clrUsed = 1;
    sparse.palette = {0xFF00FF};
    sparse.rows = {{0, 1}};
    BmpBuilder twoPixels = sparse;  // two pixels of the entry, an end of line, the end
    twoPixels.rows = {{2, 0, 0, 0, 0, 1}};

    // The table entry that keep mode changes, when it takes the file.
    const Patch entry{54, Bgr(kTeal)};
    const struct {
        const char *what;
        Bytes file;
        Colour c1, c2;
        KFailure swapWhy, keepWhy;  // kfNone: done
        uint64_t keepFirst;         // keep mode's count of pixels given colour 1
    } cases[] = {
        {"RLE4, 637534215 x 2, cut short", cut.Build(), kGrey1, kGrey2, kfRleSkipped, kfTruncated, 0},
        {"RLE8, 2147483632 x 2, no pixel", sparse.Build(), kMagenta, kTeal, kfTooLarge, kfNone, 0},
        {"RLE8, 2147483632 x 2, two pixels", twoPixels.Build(), kMagenta, kTeal, kfTooLarge, kfNone, 2},
    };
    ASSERT_EQ(cases[1].file.size(), 60u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "file";
        const int swapResult = c.swapWhy == kfNone ? 0 : 1, keepResult = c.keepWhy == kfNone ? 0 : 1;
        Bytes changed = c.file;
        std::copy(entry.bytes.begin(), entry.bytes.end(), changed.begin() + entry.at);
        const Colour a = c.c1, b = c.c2;
        const struct {
            const char *mode;
            std::function<int(KSwapCount &)> call;
            int result;
            KFailure why;
            const Bytes &after;
            bool counted;  // count holds keep mode's count
        } calls[] = {
            {"swap",
             [&](KSwapCount &) { return SwapColorsInFile(path.c_str(), a.r, a.g, a.b, b.r, b.g, b.b); },
             swapResult, c.swapWhy, c.file, false},
            {"dry run",
             [&](KSwapCount &n) { return CountColorsInFile(path.c_str(), a.r, a.g, a.b, b.r, b.g, b.b, n); },
             swapResult, c.swapWhy, c.file, false},
            {"keep mode's swap",
             [&](KSwapCount &) {
                 return SwapColorsInFile(path.c_str(), a.r, a.g, a.b, b.r, b.g, b.b, ksmKeep);
             },
             keepResult, c.keepWhy, keepResult == 0 ? changed : c.file, false},
            {"keep mode's dry run",
             [&](KSwapCount &n) {
                 return CountColorsInFile(path.c_str(), a.r, a.g, a.b, b.r, b.g, b.b, n, ksmKeep);
             },
             keepResult, c.keepWhy, c.file, keepResult == 0},
            {"whether keep mode would take it (0: it would)",
             [&](KSwapCount &) {
                 return KeepModeWouldTake(path.c_str(), a.r, a.g, a.b, b.r, b.g, b.b) ? 0 : 1;
             },
             keepResult, c.keepWhy, c.file, false},
        };
        for (const auto &call : calls) {
            SCOPED_TRACE(call.mode);
            WriteAll(path, c.file);
            const Outcome o = InChild(call.call);
            EXPECT_EQ(o.result, call.result);
            EXPECT_EQ(o.why, call.why);
            EXPECT_EQ(ReadAll(path), call.after);
            EXPECT_LT(o.grownKiB, 64 * 1024) << "peak KiB grew";
            EXPECT_LT(o.seconds, 2.0);
            if (call.counted) {
                EXPECT_EQ(o.first, c.keepFirst);
                EXPECT_EQ(o.second, 0u);
                EXPECT_FALSE(o.leftAsIs);
            }
        }
    }
#endif
}

}  // namespace
