// Palette (1, 4, 8 bits) and bit-field (16, 32 bits) BMP decoding: bit and
// nibble order, palette choice, masks from the file and their narrowing, and
// the files these depths must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"
#include "bmp/BmpMasks.h"

using namespace testfiles;

namespace {

uint32_t Rgb(int r, int g, int b) {
    return (r << 16) | (g << 8) | b;
}

int LoadBytes(KRgb &img, const Bytes &bytes) {
    TempDir dir;
    const std::string path = dir / "in.bmp";
    WriteAll(path, bytes);
    return img.Load(path.c_str());
}

void ExpectPixel(const KRgb &img, int x, int y, uint32_t rgb) {
    EXPECT_EQ(img.red[y][x], rgb >> 16) << x << "," << y;
    EXPECT_EQ(img.green[y][x], (rgb >> 8) & 0xFF) << x << "," << y;
    EXPECT_EQ(img.blue[y][x], rgb & 0xFF) << x << "," << y;
}

// Packs palette indices most significant bits first into a stored row. Bits
// past the last pixel and the padding are ones, so a decoder that reads them
// shows it.
Bytes PackIndices(const std::vector<unsigned> &indices, int bitCount) {
    Bytes row(Stride(bitCount, static_cast<int>(indices.size())), 0xFF);
    for (size_t x = 0; x < indices.size(); ++x) {
        const size_t bit = x * bitCount;
        const int shift = 8 - bitCount - static_cast<int>(bit % 8);
        const unsigned field = (1u << bitCount) - 1;
        row[bit / 8] =
            static_cast<uint8_t>((row[bit / 8] & ~(field << shift)) | ((indices[x] & field) << shift));
    }
    return row;
}

// One pixel word per stored row entry, little-endian, padded with ones.
Bytes PackWords(const std::vector<uint32_t> &words, int bitCount) {
    Bytes row(Stride(bitCount, static_cast<int>(words.size())), 0xFF);
    for (size_t x = 0; x < words.size(); ++x)
        for (int i = 0; i < bitCount / 8; ++i) row[x * (bitCount / 8) + i] = (words[x] >> (8 * i)) & 0xFF;
    return row;
}

// Builds a file of the given depth from image rows (row 0 at the top).
BmpBuilder Picture(int bitCount, const std::vector<std::vector<uint32_t>> &rows, bool topDown) {
    BmpBuilder b;
    b.bitCount = static_cast<uint16_t>(bitCount);
    b.width = static_cast<int32_t>(rows[0].size());
    const int height = static_cast<int>(rows.size());
    b.height = topDown ? -height : height;
    for (int stored = 0; stored < height; ++stored) {
        const auto &r = rows[topDown ? stored : height - 1 - stored];
        if (bitCount <= 8) {
            b.rows.push_back(PackIndices(std::vector<unsigned>(r.begin(), r.end()), bitCount));
        } else {
            b.rows.push_back(PackWords(r, bitCount));
        }
    }
    return b;
}

uint32_t PaletteColour(unsigned i) {
    return Rgb((3 * i + 1) & 0xFF, 255 - (i & 0xFF), (7 * i) & 0xFF);
}

}  // namespace

TEST(BitHelpers, CountLowestHighestContiguous) {
    struct Case {
        uint32_t mask;
        int count, lowest, highest;
        bool contiguous;
    } cases[] = {
        {0, 0, 255, 255, true},        {0x1, 1, 0, 0, true},           {0x80000000, 1, 31, 31, true},
        {0xFFFFFFFF, 32, 0, 31, true}, {0x7C00, 5, 10, 14, true},      {0x3FF, 10, 0, 9, true},
        {0xFF000000, 8, 24, 31, true}, {0x0F0F, 8, 0, 11, false},      {0x5, 2, 0, 2, false},
        {0x80000001, 2, 0, 31, false}, {0x00FF00FF, 16, 0, 23, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask);
        EXPECT_EQ(CountBits(c.mask), c.count);
        EXPECT_EQ(LowestBit(c.mask), c.lowest);
        EXPECT_EQ(HighestBit(c.mask), c.highest);
        EXPECT_EQ(IsContiguousMask(c.mask), c.contiguous);
    }
}

// Every palette depth, widths that end mid-byte, both row orders, palettes
// shorter and longer than the depth allows: each pixel gets the entry its
// index names, and an index past the declared entries gives black.
TEST(PaletteDecode, IndexedRowsAtEveryDepthWidthAndOrder) {
    struct Palette {
        int bitCount;
        uint32_t clrUsed;
    } palettes[] = {{1, 0}, {1, 1}, {4, 0}, {4, 12}, {8, 0}, {8, 16}, {8, 300}};
    for (const Palette &p : palettes) {
        const unsigned declared = p.clrUsed ? p.clrUsed : 1u << p.bitCount;
        for (int width : {1, 2, 3, 7, 8, 9, 10, 33}) {
            for (bool topDown : {false, true}) {
                SCOPED_TRACE(testing::Message() << p.bitCount << " bits, clrUsed " << p.clrUsed << ", width "
                                                << width << (topDown ? ", top-down" : ", bottom-up"));
                const int height = 3;
                std::vector<std::vector<uint32_t>> indices(height, std::vector<uint32_t>(width));
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        indices[y][x] = static_cast<uint32_t>(x * 5 + y * 3 + x * y) % (1u << p.bitCount);
                BmpBuilder b = Picture(p.bitCount, indices, topDown);
                b.clrUsed = p.clrUsed;
                for (unsigned i = 0; i < declared; ++i) b.palette.push_back(PaletteColour(i));
                // Top-down files also get a gap before the pixels, which must be skipped.
                const size_t tables = 54 + 4 * b.palette.size();
                if (topDown) b.offBits = static_cast<int64_t>(tables + 6);
                Bytes bytes = b.Build();
                std::fill(bytes.begin() + tables, bytes.begin() + (topDown ? tables + 6 : tables), 0xEE);

                KRgb img;
                ASSERT_EQ(LoadBytes(img, bytes), 1) << KFailureText(KLastFailure());
                EXPECT_EQ(img.depth, p.bitCount);
                ASSERT_EQ(img.width, width);
                ASSERT_EQ(img.height, height);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const unsigned i = indices[y][x];
                        ExpectPixel(img, x, y, i < declared ? PaletteColour(i) : 0);
                    }
            }
        }
    }
}

TEST(PaletteDecode, BitAndNibbleOrderOfStoredBytes) {
    std::vector<uint32_t> pal;
    for (unsigned i = 0; i < 16; ++i) pal.push_back(PaletteColour(i));
    struct Case {
        const char *what;
        int bitCount, width;
        uint32_t compression;
        Bytes row;
        std::vector<unsigned> indices;
    } cases[] = {
        {"1 bit, 10 wide", 1, 10, 0, {0xB2, 0x40, 0x00, 0x00}, {1, 0, 1, 1, 0, 0, 1, 0, 0, 1}},
        {"1 bit read plainly with compression 3", 1, 3, 3, {0xA0, 0, 0, 0}, {1, 0, 1}},
        {"4 bits, 3 wide", 4, 3, 0, {0x12, 0x30, 0x00, 0x00}, {1, 2, 3}},
        {"8 bits, 3 wide", 8, 3, 0, {0x0F, 0x00, 0x07, 0x00}, {15, 0, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BmpBuilder b;
        b.bitCount = static_cast<uint16_t>(c.bitCount);
        b.width = c.width;
        b.compression = c.compression;
        b.palette.assign(pal.begin(), pal.begin() + (c.bitCount == 1 ? 2 : 16));
        b.clrUsed = static_cast<uint32_t>(b.palette.size());
        b.rows = {c.row};
        KRgb img;
        ASSERT_EQ(LoadBytes(img, b.Build()), 1) << KFailureText(KLastFailure());
        for (int x = 0; x < c.width; ++x) ExpectPixel(img, x, 0, pal[c.indices[x]]);
    }
}

// Words split by the default masks or by masks from the file, with the exact
// channel values of shifting (not scaling) and of narrowing wide masks.
TEST(MaskDecode, WordsSplitByDefaultAndFileMasks) {
    struct Case {
        const char *what;
        int bitCount;
        std::vector<uint32_t> masks;  // empty: compression 0, default masks
        uint32_t word;
        uint32_t rgb;
    } cases[] = {
        {"16 default white", 16, {}, 0x7FFF, Rgb(248, 248, 248)},
        {"16 default red", 16, {}, 0x7C00, Rgb(248, 0, 0)},
        {"16 default top bit ignored", 16, {}, 0x8000 | 0x03E0 | 0x0001, Rgb(0, 248, 8)},
        {"16 5-6-5", 16, {0xF800, 0x07E0, 0x001F}, 0xFFFF, Rgb(248, 252, 248)},
        {"16 5-6-5 green", 16, {0xF800, 0x07E0, 0x001F}, 0x0020, Rgb(0, 4, 0)},
        {"16 4-4-4", 16, {0x0F00, 0x00F0, 0x000F}, 0x0ABC, Rgb(0xA0, 0xB0, 0xC0)},
        {"16 one-bit and zero masks", 16, {0x0001, 0, 0x0002}, 0xFFFF, Rgb(128, 0, 128)},
        {"16 3-10-3 green narrowed", 16, {0xE000, 0x1FF8, 0x0007}, 0x1FF8, Rgb(0, 255, 0)},
        {"16 3-10-3 dropped low bits", 16, {0xE000, 0x1FF8, 0x0007}, 0xE018 | 0x0007, Rgb(224, 0, 224)},
        {"16 3-10-3 lowest kept bit", 16, {0xE000, 0x1FF8, 0x0007}, 0x0020, Rgb(0, 1, 0)},
        {"32 default, top byte ignored", 32, {}, 0x80112233, Rgb(0x11, 0x22, 0x33)},
        {"32 bytes from the top",
         32,
         {0xFF000000, 0x00FF0000, 0x0000FF00},
         0xAABBCCDD,
         Rgb(0xAA, 0xBB, 0xCC)},
        {"32 unusual order", 32, {0xFF000000, 0x00000FF0, 0x00FF0000}, 0x12345678, Rgb(0x12, 0x67, 0x34)},
        {"32 11-11-10 narrowed", 32, {0xFFE00000, 0x001FFC00, 0x000003FF}, 0x01002004, Rgb(1, 1, 1)},
        {"32 11-11-10 low bits dropped", 32, {0xFFE00000, 0x001FFC00, 0x000003FF}, 0x00E01C03, Rgb(0, 0, 0)},
        {"32 one-bit mask", 32, {0x00000001, 0, 0x80000000}, 0x80000001, Rgb(128, 0, 128)},
        {"32 full-width mask", 32, {0xFFFFFFFF, 0, 0}, 0xAB000000, Rgb(0xAB, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BmpBuilder b = Picture(c.bitCount, {{c.word, 0}}, false);
        b.compression = c.masks.empty() ? 0 : 3;
        b.masks = c.masks;
        KRgb img;
        ASSERT_EQ(LoadBytes(img, b.Build()), 1) << KFailureText(KLastFailure());
        EXPECT_EQ(img.depth, c.bitCount);
        ExpectPixel(img, 0, 0, c.rgb);
        ExpectPixel(img, 1, 0, 0);
    }
}

// A mask-layout picture wide enough to go through the decoders' main loops.
TEST(MaskDecode, WideRowsInBothRowOrders) {
    for (int bitCount : {16, 32}) {
        for (bool defaults : {true, false}) {
            for (bool topDown : {false, true}) {
                SCOPED_TRACE(testing::Message() << bitCount << (defaults ? " default" : " 4-4-4 / 8-8-8 file")
                                                << (topDown ? " top-down" : " bottom-up"));
                const int width = 37, height = 4;
                std::vector<std::vector<uint32_t>> words(height, std::vector<uint32_t>(width));
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        words[y][x] = static_cast<uint32_t>(x * 2654435761u + y * 40503u);
                BmpBuilder b = Picture(bitCount, words, topDown);
                if (!defaults) {
                    b.compression = 3;
                    b.masks = bitCount == 16 ? std::vector<uint32_t>{0x0F00, 0x00F0, 0x000F}
                                             : std::vector<uint32_t>{0x0000FF00, 0x00FF0000, 0xFF000000};
                }
                KRgb img;
                ASSERT_EQ(LoadBytes(img, b.Build()), 1) << KFailureText(KLastFailure());
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const uint32_t w = words[y][x];
                        uint32_t expect;
                        if (bitCount == 16 && defaults)
                            expect = Rgb(((w >> 10) & 31) << 3, ((w >> 5) & 31) << 3, (w & 31) << 3);
                        else if (bitCount == 16)
                            expect = Rgb(((w >> 8) & 15) << 4, ((w >> 4) & 15) << 4, (w & 15) << 4);
                        else if (defaults)
                            expect = w & 0xFFFFFF;
                        else
                            expect = Rgb((w >> 8) & 0xFF, (w >> 16) & 0xFF, w >> 24);
                        ExpectPixel(img, x, y, expect);
                    }
            }
        }
    }
}

// Refusals of these depths come before any plane exists and leave the file
// byte for byte as it was.
TEST(DepthRefusal, RefusedBeforePlanesAndLeftUntouched) {
    auto rows8 = [] {
        BmpBuilder b = Picture(8, {{1, 2, 3}}, false);
        b.palette = {0x000000, 0x111111, 0x222222, 0x333333};
        b.clrUsed = 4;
        return b;
    };
    auto masked = [](int bitCount, std::vector<uint32_t> masks) {
        BmpBuilder b = Picture(bitCount, {{0x1234, 0x5678}}, false);
        b.compression = masks.empty() ? 2 : 3;
        b.masks = std::move(masks);
        return b.Build();
    };
    auto tweaked = [&](void (*tweak)(BmpBuilder &)) {
        BmpBuilder b = rows8();
        tweak(b);
        return b.Build();
    };
    BmpBuilder hugePalette = rows8();
    hugePalette.clrUsed = 0x12345678;
    BmpBuilder defaultPalettePastEnd = rows8();
    defaultPalettePastEnd.clrUsed = 0;  // 256 entries declared, 4 present
    // The header places the pixels after a whole mask table; the file ends
    // inside the table.
    Bytes masksCut = masked(16, {0xF800, 0x07E0, 0x001F});
    masksCut.resize(54 + 8);

    struct Case {
        const char *what;
        Bytes bytes;
        KFailure why;
    } cases[] = {
        {"8 bits with RLE4 coding", tweaked([](BmpBuilder &b) { b.compression = 2; }), kfRle},
        {"4 bits with RLE8 coding", tweaked([](BmpBuilder &b) { b.bitCount = 4, b.compression = 1; }), kfRle},
        {"1 bit with RLE8 coding", tweaked([](BmpBuilder &b) { b.bitCount = 1, b.compression = 1; }), kfRle},
        {"16 bits with RLE4 coding", masked(16, {}), kfRle},
        {"RLE8 stored top-down", tweaked([](BmpBuilder &b) { b.compression = 1, b.height = -1; }), kfRle},
        {"8 bits with compression 3", tweaked([](BmpBuilder &b) { b.compression = 3; }), kfCompression},
        {"4 bits with compression 6", tweaked([](BmpBuilder &b) { b.bitCount = 4, b.compression = 6; }),
         kfCompression},
        {"8 bits holding a JPEG", tweaked([](BmpBuilder &b) { b.compression = 4; }), kfEmbedded},
        {"24 bits holding a PNG", tweaked([](BmpBuilder &b) { b.bitCount = 24, b.compression = 5; }),
         kfEmbedded},
        {"16-bit mask 0x0F0F", masked(16, {0x0F0F, 0x00F0, 0x000F}), kfMasks},
        {"32-bit mask with a hole", masked(32, {0x00FF0000, 0x0000FF00, 0x000000F5}), kfMasks},
        {"masks past the end", masksCut, kfTruncated},
        {"palette of 0x12345678 entries", hugePalette.Build(), kfMalformed},
        {"default palette running into the pixels", defaultPalettePastEnd.Build(), kfMalformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefused(c.bytes, c.why);
    }
}

// Every depth goes through the swap and comes out as a 24-bit BMP with the
// two colours exchanged and everything else kept.
TEST(DepthSwap, EveryDepthComesOutAs24BitWithColoursSwapped) {
    const uint32_t a = Rgb(248, 0, 0), b = Rgb(0, 0, 248), c = Rgb(8, 16, 24);  // exact in 5-5-5
    const std::vector<std::vector<uint32_t>> colours = {{a, b, c}, {c, a, a}};
    for (int bitCount : {1, 4, 8, 16, 32}) {
        SCOPED_TRACE(bitCount);
        std::vector<uint32_t> palette = {a, b, c};
        if (bitCount == 1) palette.pop_back();
        std::vector<std::vector<uint32_t>> stored = colours;
        for (auto &row : stored)
            for (uint32_t &p : row) {
                if (bitCount <= 8) {
                    const auto it = std::find(palette.begin(), palette.end(), p);
                    p = it == palette.end() ? 0 : static_cast<uint32_t>(it - palette.begin());
                } else if (bitCount == 16) {
                    p = ((p >> 19) & 31) << 10 | ((p >> 11) & 31) << 5 | ((p >> 3) & 31);
                }
            }
        BmpBuilder builder = Picture(bitCount, stored, false);
        if (bitCount <= 8) {
            builder.palette = palette;
            builder.clrUsed = static_cast<uint32_t>(palette.size());
        }
        TempDir dir;
        const std::string path = dir / "in.bmp";
        WriteAll(path, builder.Build());
        ASSERT_EQ(SwapColorsInFile(path.c_str(), 248, 0, 0, 0, 0, 248), 0) << KFailureText(KLastFailure());
        const Bytes out = ReadAll(path);
        ASSERT_GE(out.size(), 54u);
        EXPECT_EQ(GetU16(out, 28), 24);
        EXPECT_EQ(GetU32(out, 30), 0u);
        KRgb img;
        ASSERT_EQ(img.Load(path.c_str()), 1);
        EXPECT_EQ(img.depth, 24);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                uint32_t want = colours[y][x];
                if (bitCount == 1 && want == c) want = a;  // index 0 in a two-entry palette
                want = want == a ? b : want == b ? a : want;
                ExpectPixel(img, x, y, want);
            }
    }
}

// A file cut short anywhere, in the headers, the palette, the masks or the
// last row's padding, is refused rather than completed with invented pixels.
TEST(DepthRefusal, EveryCutOfAValidFileIsRefused) {
    const std::vector<std::vector<uint32_t>> indices = {{1, 0, 1}, {0, 1, 1}};
    std::vector<BmpBuilder> files;
    for (int bitCount : {1, 4, 8}) {
        BmpBuilder b = Picture(bitCount, indices, false);
        b.palette = {0x102030, 0x405060};
        b.clrUsed = 2;
        files.push_back(b);
    }
    for (int bitCount : {16, 32}) {
        files.push_back(Picture(bitCount, indices, true));
        BmpBuilder masked = Picture(bitCount, indices, false);
        masked.compression = 3;
        masked.masks = {0x0F00, 0x00F0, 0x000F};
        files.push_back(masked);
    }
    for (const BmpBuilder &b : files) {
        SCOPED_TRACE(testing::Message() << b.bitCount << " bits, compression " << b.compression);
        ExpectEveryCutRefused(b.Build());
    }
}

// Colour masks that are not really there: a table the pixels overlap (the
// compression says masks, but the pixels start before the table would end),
// or three zero masks. Taken as masks, such bytes would turn the picture into
// noise or into flat black, so the file is refused and kept as it was.
TEST(MaskRefusal, MissingOrZeroMasksRefusedAndFileUntouched) {
    // Words whose first bytes, read as a table, make plausible masks.
    const std::vector<uint32_t> maskLike = {0xF800, 0, 0x07E0, 0, 0x001F, 0, 0x1234, 0x5678};
    auto file = [](int bitCount, const std::vector<uint32_t> &words, std::vector<uint32_t> masks,
                   int64_t offBits) {
        BmpBuilder b = Picture(bitCount, {words, words}, false);
        b.compression = 3;
        b.masks = std::move(masks);
        b.offBits = offBits;
        return b.Build();
    };
    const std::vector<uint32_t> zeros(8, 0), grey(8, 0x4210);
    struct Case {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"16 bits, no table, pixels at 54 that read as zero masks", file(16, zeros, {}, 54)},
        {"16 bits, no table, pixels at 54 that read as usable masks", file(16, maskLike, {}, 54)},
        {"32 bits, no table, pixels at 54", file(32, maskLike, {}, 54)},
        {"16 bits, table cut by pixels at 62", file(16, {0x001F, 0, 0x4210, 0x4210}, {0xF800, 0x07E0}, 62)},
        {"16 bits, all three masks zero", file(16, grey, {0, 0, 0}, -1)},
        {"32 bits, all three masks zero", file(32, grey, {0, 0, 0}, -1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The masks the bytes would give lie inside the file: only the layout
        // can tell they are not masks.
        ASSERT_GE(c.bytes.size(), 66u);
        ExpectRefused(c.bytes, kfMasks);
    }
    EXPECT_STREQ(KFailureText(kfMasks), "colour masks missing or not contiguous");
}

// The limits of that refusal: a table that ends exactly where the pixels
// begin, a gap after it, and a single zero mask are all read.
TEST(MaskRefusal, WholeTableBeforeThePixelsStillReads) {
    struct Case {
        const char *what;
        int bitCount;
        std::vector<uint32_t> masks;
        int64_t offBits;
        uint32_t word, rgb;
    } cases[] = {
        {"16 bits, pixels at 66", 16, {0xF800, 0x07E0, 0x001F}, 66, 0xF81F, Rgb(248, 0, 248)},
        {"16 bits, gap after the table", 16, {0x0F00, 0x00F0, 0x000F}, 80, 0x0ABC, Rgb(0xA0, 0xB0, 0xC0)},
        {"32 bits, pixels at 66", 32, {0xFF0000, 0xFF00, 0xFF}, 66, 0x00102030, Rgb(0x10, 0x20, 0x30)},
        {"16 bits, green mask zero", 16, {0xF800, 0, 0x001F}, 66, 0xFFFF, Rgb(248, 0, 248)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BmpBuilder b = Picture(c.bitCount, {{c.word, 0}}, false);
        b.compression = 3;
        b.masks = c.masks;
        b.offBits = c.offBits;
        KRgb img;
        ASSERT_EQ(LoadBytes(img, b.Build()), 1) << KFailureText(KLastFailure());
        ExpectPixel(img, 0, 0, c.rgb);
        ExpectPixel(img, 1, 0, 0);
    }
}

// The header's size is judged before the rest of the header is demanded: a
// short file with a header of a size not read is of a kind not read, while a
// header that is read, cut short, is a file that ends early.
TEST(HeaderRefusal, OtherHeaderKindsInShortFilesAreUnsupportedNotCut) {
    auto header = [](uint32_t infoSize, size_t length) {
        Bytes b(length, 0);
        b[0] = 'B';
        b[1] = 'M';
        PutU32(b, 2, static_cast<uint32_t>(length));
        PutU32(b, 10, static_cast<uint32_t>(std::min<size_t>(length, 14 + infoSize)));
        PutU32(b, 14, infoSize);
        if (infoSize == 12 && length >= 26) {  // OS/2: 16-bit width, height, planes, depth
            PutU16(b, 18, 1);
            PutU16(b, 20, 1);
            PutU16(b, 22, 1);
            PutU16(b, 24, 24);
        }
        b.resize(length);  // the fields above may have reached past it
        return b;
    };
    struct Case {
        uint32_t infoSize;
        size_t length;
        KFailure why;
    } cases[] = {
        {20, 18, kfBmpHeader},  {20, 30, kfBmpHeader}, {66, 40, kfBmpHeader}, {100, 53, kfBmpHeader},
        {128, 20, kfBmpHeader}, {12, 18, kfTruncated}, {12, 25, kfTruncated}, {16, 29, kfTruncated},
        {40, 30, kfTruncated},  {40, 53, kfTruncated}, {64, 40, kfTruncated}, {108, 53, kfTruncated},
        {124, 20, kfTruncated}, {12, 17, kfTruncated},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.infoSize << "-byte header, " << c.length << " bytes");
        ExpectRefused(header(c.infoSize, c.length), c.why);
    }
    // A 12-byte header and one 24-bit pixel: whole, it loads.
    Bytes whole = header(12, 30);
    whole[26] = 0x30;
    ExpectEveryCutRefused(whole);
}
