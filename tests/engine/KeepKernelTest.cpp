// Keep mode's pure parts: the encodings held to the readers themselves (a
// colour is holdable exactly when the reader gives it back), the table swap,
// the row loops against per-pixel rules, and the block-wise copy that hands
// out pieces of rows and copies every other byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "KFile.h"
#include "KRgb.h"
#include "Keep.h"
#include "KeepCopy.h"
#include "LastOutcome.h"
#include "SystemFiles.h"
#include "TestFiles.h"
#include "bmp/BmpMasked.h"
#include "os/KWriter.h"
#include "pnm/PnmSamples.h"

using namespace testfiles;
using kkeep::Rgb;
using Rules = KColourRule::Matcher;

// Channels go through int because a char-sized channel would otherwise stream as a raw character
// and make failure messages unreadable.
std::ostream &operator<<(std::ostream &out, const Rgb &c) {
    return out << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

namespace {

// Takes channels that are already in byte range, so the rules built here have no out-of-range
// colours. KeepRules calls KColourRule::Swap directly when it needs values such as 300 or -5.
KColourRule SwapOf(Rgb c1, Rgb c2) {
    return KColourRule::Swap(c1.r, c1.g, c1.b, c2.r, c2.g, c2.b);
}

Rules RulesFor(Rgb c1, Rgb c2) {
    return SwapOf(c1, c2).Changing();
}

// ---- Masks, held to the BMP reader

struct MaskSet {
    const char *name;
    int bits;
    bool fromFile;  // false: compression 0, the default masks
    ColorMasks masks;
    uint32_t alpha = 0;  // bits outside the colour masks that mean something
};

// The last two sets are deliberately awkward. 0x1F800 reaches bit 16, one past a 16-bit word, so
// no pixel can set that field's top bit. In the shared set red and green use the same five bits,
// so neither can be written without the other.
const MaskSet kMaskSets[] = {
    {"default 5-5-5", 16, false, {0x7C00, 0x03E0, 0x001F}, 0x8000},
    {"default 8-8-8", 32, false, {0x00FF0000, 0x0000FF00, 0x000000FF}, 0xFF000000},
    {"5-6-5", 16, true, {0xF800, 0x07E0, 0x001F}},
    {"2-3-1", 16, true, {0x0030, 0x000E, 0x0001}},
    {"4-4-4 with alpha", 16, true, {0x0F00, 0x00F0, 0x000F}, 0xF000},
    {"10-10-10 with alpha", 32, true, {0x3FF00000, 0x000FFC00, 0x000003FF}, 0xC0000000},
    {"16-bit fields", 32, true, {0xFFFF0000, 0x0000FFFF, 0}},
    {"one-bit field", 32, true, {0x00000001, 0x0000FF00, 0x00FF0000}},
    {"field past the word", 16, true, {0x1F800, 0x07E0, 0x001F}},
    {"fields sharing bits", 16, true, {0xF800, 0xF800, 0x001F}},
};

// The colours the reader gives for these words of a one-row picture.
std::vector<Rgb> ReaderDecodes(const MaskSet &set, const std::vector<uint32_t> &words) {
    // Turns the words into a real one-row BMP on disk and loads it with KRgb, so the expected
    // colours come from the reader itself and not from a second copy of its arithmetic in this
    // test.
    BmpBuilder bmp;
    bmp.width = static_cast<int32_t>(words.size());
    bmp.bitCount = static_cast<uint16_t>(set.bits);
    // Sets with default masks leave the compression as the builder has it. The others need
    // compression 3, which tells a BMP reader to take the masks from the file.
    if (set.fromFile) {
        bmp.compression = 3;
        bmp.masks = {set.masks.red, set.masks.green, set.masks.blue};
    }
    Bytes row;
    // BMP words are little-endian, so the low byte goes first. For 16-bit sets two bytes per word
    // are written and anything above them is dropped.
    for (uint32_t w : words)
        for (int i = 0; i < set.bits / 8; ++i) row.push_back(static_cast<uint8_t>(w >> (8 * i)));
    // BMP rows are padded to a multiple of four bytes: three 16-bit words take 6 bytes and would
    // be padded to 8.
    row.resize(Stride(set.bits, bmp.width), 0);
    bmp.rows = {row};
    TempDir dir;
    WriteAll(dir / "m.bmp", bmp.Build());
    KRgb image;
    std::vector<Rgb> colours;
    // A refused picture gives an empty vector. The callers compare its size with the number of
    // words and stop there, before they index it.
    if (!image.Load((dir / "m.bmp").c_str())) {
        ADD_FAILURE() << set.name << ": the reader refused the test picture";
        return colours;
    }
    for (size_t x = 0; x < words.size(); ++x)
        colours.push_back({image.red[0][x], image.green[0][x], image.blue[0][x]});
    return colours;
}

TEST(KeepMasks, DecodeAsTheReaderDoes) {
    std::mt19937 rng(7);
    for (const MaskSet &set : kMaskSets) {
        const kbmp::MaskCodec codec(set.masks, set.bits);
        std::vector<uint32_t> words = {0, 0xFFFFFFFF};
        for (int i = 0; i < 500; ++i) words.push_back(rng());
        for (uint32_t &w : words)
            if (set.bits == 16) w &= 0xFFFF;
        const std::vector<Rgb> read = ReaderDecodes(set, words);
        ASSERT_EQ(read.size(), words.size()) << set.name;
        for (size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(codec.Decode(words[i]), read[i]) << set.name << ", word 0x" << std::hex << words[i];
    }
}

// Holds(c) must say exactly whether a pixel written with Encode(c) reads
// back as c, for every value of every channel and every grey; and the
// nearest colour named for a refusal must itself be holdable.
TEST(KeepMasks, HoldExactlyTheColoursTheReaderGivesBack) {
    for (const MaskSet &set : kMaskSets) {
        const kbmp::MaskCodec codec(set.masks, set.bits);
        std::vector<Rgb> colours;
        for (int v = 0; v < 256; ++v) {
            const auto u = static_cast<unsigned char>(v);
            colours.insert(colours.end(), {{u, 0, 0}, {0, u, 0}, {0, 0, u}, {u, u, u}});
        }
        std::vector<uint32_t> words;
        for (const Rgb &c : colours) words.push_back(codec.Encode(c));
        const std::vector<Rgb> read = ReaderDecodes(set, words);
        ASSERT_EQ(read.size(), colours.size()) << set.name;
        int held = 0;
        for (size_t i = 0; i < colours.size(); ++i) {
            const Rgb c = colours[i];
            EXPECT_EQ(codec.Holds(c), read[i] == c) << set.name << ": " << c;
            EXPECT_EQ(words[i] & codec.Kept(), 0u)
                << set.name << ": encoding reaches outside the colour masks";
            const Rgb nearest = codec.Nearest(c);
            EXPECT_TRUE(codec.Holds(nearest)) << set.name << ": nearest to " << c << " is " << nearest;
            if (codec.Holds(c)) {
                EXPECT_EQ(nearest, c) << set.name;
            }
            held += codec.Holds(c);
        }
        EXPECT_GT(held, 0) << set.name;
    }
}

TEST(KeepMasks, EncodeTheDocumentedLayouts) {
    struct Case {
        const char *what;
        ColorMasks masks;
        int bits;
        Rgb colour;
        bool held;
        uint32_t word;  // when held
        Rgb nearest;
    } cases[] = {
        {"5-5-5 magenta", {0x7C00, 0x03E0, 0x001F}, 16, {248, 0, 248}, true, 0x7C1F, {248, 0, 248}},
        {"5-5-5 full magenta", {0x7C00, 0x03E0, 0x001F}, 16, {255, 0, 255}, false, 0, {248, 0, 248}},
        {"5-6-5", {0xF800, 0x07E0, 0x001F}, 16, {250, 130, 7}, false, 0, {248, 128, 8}},
        {"5-6-5 held", {0xF800, 0x07E0, 0x001F}, 16, {8, 4, 16}, true, 0x0822, {8, 4, 16}},
        {"10-bit fields repeat the top bits",
         {0x3FF00000, 0x000FFC00, 0x000003FF},
         32,
         {0xAB, 0x01, 0xFF},
         true,
         (0x2AEu << 20) | (0x004u << 10) | 0x3FFu,
         {0xAB, 0x01, 0xFF}},
        {"16-bit field", {0xFFFF0000, 0x0000FF00, 0}, 32, {0x12, 0x34, 0}, true, 0x12123400, {0x12, 0x34, 0}},
        {"2-3-1", {0x0030, 0x000E, 0x0001}, 16, {192, 224, 128}, true, 0x003F, {192, 224, 128}},
        {"2-3-1 refused", {0x0030, 0x000E, 0x0001}, 16, {200, 100, 0}, false, 0, {192, 96, 0}},
        {"no blue mask", {0xFF0000, 0xFF00, 0}, 32, {1, 2, 3}, false, 0, {1, 2, 0}},
        {"red above a 16-bit word", {0xFF0000, 0xF0, 0x0F}, 16, {1, 0, 0}, false, 0, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        const kbmp::MaskCodec codec(c.masks, c.bits);
        EXPECT_EQ(codec.Holds(c.colour), c.held) << c.what;
        if (c.held) {
            EXPECT_EQ(codec.Encode(c.colour), c.word) << c.what;
        }
        EXPECT_EQ(codec.Nearest(c.colour), c.nearest) << c.what;
    }
}

// Changed pixels read back as the rule's target and keep every bit outside
// the colour masks; every other pixel, and the bytes after the row, keep
// their bytes; a scan counts the same pixels and changes nothing.
TEST(KeepMasks, RowsRewriteOnlyTheColourBitsOfChangedPixels) {
    std::mt19937 rng(11);
    for (const MaskSet &set : kMaskSets) {
        const kbmp::MaskCodec codec(set.masks, set.bits);
        // Colours the file holds, so the rules may be applied.
        const Rgb c1 = codec.Decode(codec.Encode({255, 0, 255}));
        const Rgb c2 = codec.Decode(codec.Encode({0, 255, 0}));
        if (c1 == c2) continue;
        const Rules rules = RulesFor(c1, c2);
        const int bytes = set.bits / 8;
        for (int32_t width : {1, 3, 17, 64}) {
            Bytes row(static_cast<size_t>(width * bytes) + 8);
            for (auto &b : row) b = static_cast<uint8_t>(rng());
            for (int32_t x = 0; x < width; ++x) {
                // A third each: colour 1, colour 2, anything, always with
                // random bits outside the colour masks.
                uint32_t w = static_cast<uint32_t>(rng());
                const int pick = x % 3;
                if (pick < 2) w = (w & codec.Kept()) | codec.Encode(pick == 0 ? c1 : c2);
                for (int i = 0; i < bytes; ++i) row[x * bytes + i] = static_cast<uint8_t>(w >> (8 * i));
            }
            const Bytes before = row;
            const kkeep::Counts scanned = kbmp::ScanMaskedRow(row.data(), width, codec, rules);
            EXPECT_EQ(row, before) << set.name << ": a scan wrote";
            const kkeep::Counts swapped = kbmp::SwapMaskedRow(row.data(), width, codec, rules);
            EXPECT_EQ(scanned.first, swapped.first);
            EXPECT_EQ(scanned.second, swapped.second);
            uint64_t first = 0, second = 0;
            auto word = [&](const Bytes &b, int32_t x) {
                uint32_t w = 0;
                for (int i = 0; i < bytes; ++i) w |= uint32_t{b[x * bytes + i]} << (8 * i);
                return w;
            };
            for (int32_t x = 0; x < width; ++x) {
                const Rgb was = codec.Decode(word(before, x));
                const Rgb now = codec.Decode(word(row, x));
                if (was == c1 || was == c2) {
                    (was == c1 ? first : second) += 1;
                    EXPECT_EQ(now, was == c1 ? c2 : c1) << set.name << " pixel " << x;
                    EXPECT_EQ(word(row, x) & codec.Kept(), word(before, x) & codec.Kept()) << set.name;
                } else {
                    EXPECT_EQ(word(row, x), word(before, x)) << set.name << " pixel " << x;
                }
            }
            EXPECT_EQ(swapped.first, first) << set.name;
            EXPECT_EQ(swapped.second, second) << set.name;
            for (size_t i = static_cast<size_t>(width * bytes); i < row.size(); ++i)
                EXPECT_EQ(row[i], before[i]) << set.name << ": byte after the row";
        }
    }
}

// ---- PNM samples, held to the PNM readers

// What the reader makes of every sample value at this maxval: a one-row
// picture of the samples 0..255 (those above maxval included).
std::vector<unsigned char> ReaderScale(int maxval, bool grey) {
    std::string text = std::string(grey ? "P5" : "P6") + "\n256 1\n" + std::to_string(maxval) + "\n";
    Bytes file = FromString(text);
    // A P6 pixel repeats the sample in its three channels, so reading back the red channel is
    // enough for both formats.
    for (int s = 0; s < 256; ++s)
        for (int i = 0; i < (grey ? 1 : 3); ++i) file.push_back(static_cast<uint8_t>(s));
    TempDir dir;
    WriteAll(dir / "p.pnm", file);
    KRgb image;
    // An empty result marks a refused file. Callers that go on to index 256 entries have to check
    // the size first.
    if (!image.Load((dir / "p.pnm").c_str())) return {};
    return std::vector<unsigned char>(image.red[0], image.red[0] + 256);
}

TEST(KeepPnm, InvertsTheReadersScalingAndNeverWritesAboveMaxval) {
    for (bool grey : {false, true}) {
        for (int maxval = 1; maxval <= 255; ++maxval) {
            const std::vector<unsigned char> read = ReaderScale(maxval, grey);
            ASSERT_EQ(read.size(), 256u) << "maxval " << maxval;
            unsigned char forward[256];
            std::copy(read.begin(), read.end(), forward);
            const kpnm::PnmCodec codec(forward, maxval, grey ? 1 : 3);
            int held = 0;
            for (int v = 0; v < 256; ++v) {
                const auto u = static_cast<unsigned char>(v);
                bool readable = false;
                for (int s = 0; s <= maxval; ++s) readable |= forward[s] == u;
                ASSERT_EQ(codec.Holds({u, u, u}), readable) << "maxval " << maxval << ", value " << v;
                if (!readable) continue;
                ++held;
                EXPECT_LE(codec.SampleOf(u), maxval);
                EXPECT_EQ(forward[codec.SampleOf(u)], u) << "maxval " << maxval;
            }
            // One-to-one: as many values are held as there are samples.
            EXPECT_EQ(held, maxval + 1);
        }
    }
}

TEST(KeepPnm, HoldOnlyWhatTheFormatCanAndNameTheNearest) {
    auto scale = [](int maxval) {
        std::vector<unsigned char> read = ReaderScale(maxval, true);
        std::vector<unsigned char> out(256);
        std::copy(read.begin(), read.end(), out.begin());
        return out;
    };
    struct Case {
        const char *what;
        int maxval, channels;
        Rgb colour;
        bool held;
        Rgb nearest;
    } cases[] = {
        {"PPM 255 holds anything", 255, 3, {255, 0, 250}, true, {255, 0, 250}},
        {"PGM holds greys", 255, 1, {77, 77, 77}, true, {77, 77, 77}},
        {"PGM refuses colours", 255, 1, {255, 0, 255}, false, {170, 170, 170}},
        {"maxval 15 holds multiples of 17", 15, 3, {255, 0, 238}, true, {255, 0, 238}},
        {"maxval 15 refuses others", 15, 3, {250, 100, 1}, false, {255, 102, 0}},
        {"maxval 1", 1, 1, {128, 128, 128}, false, {255, 255, 255}},
    };
    for (const Case &c : cases) {
        const std::vector<unsigned char> forward = scale(c.maxval);
        unsigned char table[256];
        std::copy(forward.begin(), forward.end(), table);
        const kpnm::PnmCodec codec(table, c.maxval, c.channels);
        EXPECT_EQ(codec.Holds(c.colour), c.held) << c.what;
        EXPECT_EQ(codec.Nearest(c.colour), c.nearest) << c.what;
    }
}

TEST(KeepPnm, RowsWriteTheOneSampleThatReadsBack) {
    const std::vector<unsigned char> read = ReaderScale(15, false);
    ASSERT_EQ(read.size(), 256u);
    unsigned char forward[256];
    std::copy(read.begin(), read.end(), forward);
    const kpnm::PnmCodec ppm(forward, 15, 3), pgm(forward, 15, 1);
    // Samples 15 and 200 both read as 255: both change, and become 0.
    Bytes rgb = {15, 15, 15, 200, 200, 200, 0, 0, 0, 15, 0, 15, 9};
    const Rules rules = RulesFor({255, 255, 255}, {0, 0, 0});
    const kkeep::Counts n = kpnm::SwapPnmRow(rgb.data(), 4, ppm, rules);
    EXPECT_EQ(n.first, 2u);
    EXPECT_EQ(n.second, 1u);
    EXPECT_EQ(rgb, (Bytes{0, 0, 0, 0, 0, 0, 15, 15, 15, 15, 0, 15, 9}));
    Bytes grey = {15, 200, 0, 7, 1};
    const kkeep::Counts g = kpnm::SwapPnmRow(grey.data(), 4, pgm, rules);
    EXPECT_EQ(g.first + g.second, 3u);
    EXPECT_EQ(grey, (Bytes{0, 0, 15, 7, 1}));
}

// ---- The 24-bit rows

TEST(KeepBgr, RowsRewriteTheThreeBytesOfChangedPixelsOnly) {
    std::mt19937 rng(3);
    // The colour named other differs from c1 by one in blue alone, so a comparison that skipped or
    // masked a byte would wrongly take it for a match.
    const Rgb c1{255, 0, 255}, c2{1, 2, 3}, other{255, 0, 254};
    const Rules rules = RulesFor(c1, c2);
    // Pixels of random kinds, and runs of one kind (whole 16-pixel groups of
    // one colour are written at once, and groups of neither are skipped).
    for (const auto &[width, run] : std::vector<std::pair<int32_t, int>>{
             {1, 1}, {2, 1}, {3, 1}, {5, 1}, {31, 1}, {4099, 1}, {17, 17}, {64, 32}, {4099, 40}}) {
        Bytes row(Stride(24, width));
        for (auto &b : row) b = static_cast<uint8_t>(rng());  // padding too
        std::vector<int> kind(width);
        for (int32_t x = 0; x < width; ++x) {
            // A new kind is drawn at the start of each run and copied along it. Pixel 0 starts a
            // run for any run length, so kind[x - 1] is never read before the vector. Width 17
            // with runs of 17 gives one full group of 16 and a single leftover pixel.
            kind[x] = x % run != 0 ? kind[x - 1] : static_cast<int>(rng() % 4);
            const Rgb c = kind[x] == 0 ? c1 : kind[x] == 1 ? c2 : kind[x] == 2 ? other : Rgb{9, 9, 9};
            row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
        }
        const Bytes before = row;
        const kkeep::Counts scanned = kkeep::ScanBgrRow(row.data(), width, rules);
        EXPECT_EQ(row, before);
        const kkeep::Counts swapped = kkeep::SwapBgrRow(row.data(), width, rules);
        // The expected row is built from the recorded kinds, independently of any byte comparison.
        // It starts as a copy of the old row, padding included, so a write into the padding fails
        // the check as well.
        Bytes want = before;
        uint64_t first = 0, second = 0;
        for (int32_t x = 0; x < width; ++x) {
            if (kind[x] > 1) continue;
            const Rgb to = kind[x] == 0 ? c2 : c1;
            (kind[x] == 0 ? first : second) += 1;
            want[3 * x] = to.b, want[3 * x + 1] = to.g, want[3 * x + 2] = to.r;
        }
        EXPECT_EQ(row, want) << "width " << width << ", runs of " << run;
        EXPECT_EQ(swapped.first, first);
        EXPECT_EQ(swapped.second, second);
        EXPECT_EQ(scanned.first, first);
        EXPECT_EQ(scanned.second, second);
    }
}

TEST(KeepRules, FollowTheSwapsMatchingAndClamping) {
    struct Case {
        const char *what;
        int c1[3], c2[3];
        bool first, second;
        Rgb firstTo, secondTo;
    } cases[] = {
        {"distinct", {10, 20, 30}, {40, 50, 60}, true, true, {40, 50, 60}, {10, 20, 30}},
        {"equal: nothing changes", {7, 8, 9}, {7, 8, 9}, false, false, {}, {}},
        {"colour 1 out of range never matches", {300, 0, 0}, {0, 0, 0}, false, true, {}, {255, 0, 0}},
        {"colour 2 clamped where written", {0, 10, 10}, {-5, 10, 10}, false, false, {}, {}},
        {"colour 2 clamped, differs", {9, 10, 10}, {-5, 10, 10}, true, false, {0, 10, 10}, {}},
        {"out of range, equal once clamped", {255, 0, 0}, {300, 0, 0}, false, false, {}, {}},
    };
    for (const Case &c : cases) {
        const Rules r = KColourRule::Swap(c.c1[0], c.c1[1], c.c1[2], c.c2[0], c.c2[1], c.c2[2]).Changing();
        EXPECT_EQ(r.First().on, c.first) << c.what;
        EXPECT_EQ(r.Second().on, c.second) << c.what;
        if (c.first) {
            EXPECT_EQ(r.First().to, c.firstTo) << c.what;
        }
        if (c.second) {
            EXPECT_EQ(r.Second().to, c.secondTo) << c.what;
        }
    }
}

// ---- One matcher, every encoding

// The rules a file can be given, each held to a plain mapping: a pixel takes
// the first change of its colour, and is counted when that change alters it
// (or, for a colour swapped with itself, whenever it is found).
TEST(KeepMatchers, PlanesBytesAndTableEntriesCountAndChangeTheSamePixels) {
    const Rgb a{255, 0, 255}, b{0, 0, 0}, c{1, 2, 3}, d{9, 9, 9};
    auto make = [](const std::vector<std::pair<Rgb, Rgb>> &changes) {
        std::vector<KColourRule::Typed> typed;
        for (const auto &[from, to] : changes)
            typed.push_back({{from.r, from.g, from.b}, {to.r, to.g, to.b}});
        KColourRule rule;
        std::string error;
        EXPECT_TRUE(KColourRule::Make(typed, rule, error)) << error;
        return rule;
    };
    std::vector<std::pair<Rgb, Rgb>> many;
    for (int i = 0; i < 40; ++i) many.push_back({Rgb{7, 7, static_cast<unsigned char>(i)}, a});
    many.push_back({a, b});
    const struct {
        const char *what;
        KColourRule rule;
    } cases[] = {
        {"a swap", SwapOf(a, b)},
        {"one change", make({{c, a}})},
        {"a colour swapped with itself", SwapOf(d, d)},
        {"a rotation of three", make({{a, b}, {b, c}, {c, a}})},
        {"a change into itself among others", make({{a, b}, {d, d}, {b, a}})},
        {"many changes", make(many)},
    };
    // Pixels drawn from a palette that holds every colour above and more.
    std::vector<Rgb> palette = {a, b, c, d, {255, 0, 254}};
    for (int i = 0; i < 40; i += 3) palette.push_back({7, 7, static_cast<unsigned char>(i)});
    std::mt19937 rng(13);
    std::vector<uint8_t> index(1000);
    for (size_t x = 0; x < index.size(); ++x)
        index[x] = static_cast<uint8_t>(x % 50 < 20 ? 0 : rng() % palette.size());  // runs and scatter
    const auto width = static_cast<int32_t>(index.size());

    for (const auto &[what, rule] : cases) {
        const auto &changes = rule.Changes();
        std::vector<uint64_t> want(changes.size());
        Bytes bgr, swapped;
        for (uint8_t i : index) {
            const Rgb p = palette[i];
            Rgb out = p;
            for (size_t k = 0; k < changes.size(); ++k) {
                if (!(changes[k].from == p)) continue;
                want[k] += changes[k].Changes() || rule.Same();
                out = changes[k].to;
                break;
            }
            bgr.insert(bgr.end(), {p.b, p.g, p.r});
            swapped.insert(swapped.end(), {out.b, out.g, out.r});
        }
        // The planes.
        Bytes r, g, bl;
        for (uint8_t i : index) {
            r.push_back(palette[i].r);
            g.push_back(palette[i].g);
            bl.push_back(palette[i].b);
        }
        KColourRule::Counts planes;
        rule.CountRow(r.data(), g.data(), bl.data(), width, planes);
        EXPECT_EQ(planes.Each(changes.size()), want) << what << ": planes";
        rule.ApplyRow(r.data(), g.data(), bl.data(), width);
        for (int32_t x = 0; x < width; ++x)
            ASSERT_EQ((Rgb{r[x], g[x], bl[x]}), (Rgb{swapped[3 * x + 2], swapped[3 * x + 1], swapped[3 * x]}))
                << what << ": planes, pixel " << x;
        // Stored B, G, R bytes.
        EXPECT_EQ(kkeep::ScanBgrRow(bgr.data(), width, rule.Counted()).Each(changes.size()), want)
            << what << ": bytes";
        Bytes row = bgr;
        kkeep::SwapBgrRow(row.data(), width, rule.Changing());
        EXPECT_EQ(row, swapped) << what << ": bytes";
        // Table entries, and the pixels that index them.
        Bytes entries;
        for (const Rgb &p : palette) entries.insert(entries.end(), {p.b, p.g, p.r, 0});
        uint64_t hist[256] = {};
        for (uint8_t i : index) ++hist[i];
        const kkeep::Counts pixels = kkeep::EntryPixels(entries.data(), palette.size(), 4,
                                                        kkeep::EntryOrder::bgr, hist, 256, rule.Counted());
        EXPECT_EQ(pixels.Each(changes.size()), want) << what << ": table entries";
    }
}

// Pixels outside a table read as black: they count for a change of black,
// and an index that shows no colour counts for none.
TEST(KeepMatchers, TablePixelsOutsideTheTableAreBlackAndASkippedIndexIsNot) {
    const Bytes entries = {10, 20, 30, 0, 0, 0};  // red, green, blue order
    uint64_t hist[256] = {};
    hist[0] = 5;    // 10,20,30
    hist[1] = 7;    // black, skipped
    hist[2] = 11;   // outside
    hist[200] = 2;  // outside
    uint64_t outside = 0;
    const KColourRule black = SwapOf({0, 0, 0}, {0, 0, 0});
    const kkeep::Counts found = kkeep::EntryPixels(entries.data(), 2, 3, kkeep::EntryOrder::rgb, hist, 256,
                                                   black.Counted(), 1, &outside);
    EXPECT_EQ(outside, 13u);
    EXPECT_EQ(found.first, 13u);
    // A table reaching only four indexes has no pixels at 200.
    const KColourRule colour = SwapOf({10, 20, 30}, {1, 1, 1});
    const kkeep::Counts some = kkeep::EntryPixels(entries.data(), 2, 3, kkeep::EntryOrder::rgb, hist, 4,
                                                  colour.Counted(), -1, &outside);
    EXPECT_EQ(outside, 11u);
    EXPECT_EQ(some.first, 5u);
    EXPECT_EQ(some.second, 0u);
}

// ---- Colour tables and indexes

TEST(KeepTables, SwapEveryMatchingEntryAndKeepEveryOtherByte) {
    const Rgb c1{255, 0, 255}, c2{0, 0, 0};
    // Entries as B, G, R, reserved: colour 1 twice (duplicates), colour 2,
    // a near miss, and reserved bytes that must stay.
    Bytes table = {255, 0, 255, 0x11, 0, 0, 0, 0x22, 255, 0, 255, 0x33, 254, 0, 255, 0x44, 0, 0, 0, 0x55};
    Bytes want = {0, 0, 0, 0x11, 255, 0, 255, 0x22, 0, 0, 0, 0x33, 254, 0, 255, 0x44, 255, 0, 255, 0x55};
    uint16_t ruleOf[5];
    const kkeep::Counts n = kkeep::SwapTableEntries(table.data(), 5, 4, RulesFor(c1, c2), ruleOf);
    EXPECT_EQ(table, want);
    EXPECT_EQ(n.first, 2u);
    EXPECT_EQ(n.second, 2u);
    EXPECT_EQ(std::vector<uint16_t>(ruleOf, ruleOf + 5), (std::vector<uint16_t>{1, 2, 1, 0, 2}));

    // Three-byte entries of the old core header.
    Bytes core = {255, 0, 255, 0, 0, 0, 1, 1, 1};
    kkeep::SwapTableEntries(core.data(), 3, 3, RulesFor(c1, c2));
    EXPECT_EQ(core, (Bytes{0, 0, 0, 255, 0, 255, 1, 1, 1}));

    // Equal colours change nothing.
    Bytes same = table;
    EXPECT_EQ(kkeep::SwapTableEntries(same.data(), 5, 4, RulesFor(c1, c1)).total(), 0u);
    EXPECT_EQ(same, table);
}

TEST(KeepTables, CountIndexesOfThePixelsOnly) {
    std::mt19937 rng(5);
    for (int bits : {1, 4, 8}) {
        // Widths 1 to 19 end at different places within a byte, so for 1-bit and 4-bit pixels the
        // unused low bits of the last byte are tested as well as the whole padding bytes.
        for (int32_t width = 1; width <= 19; ++width) {
            Bytes row(Stride(bits, width));
            for (auto &b : row) b = static_cast<uint8_t>(rng());  // padding is not pixels
            uint64_t hist[256] = {};
            kkeep::CountIndexes(row.data(), width, bits, hist);
            uint64_t want[256] = {};
            for (int32_t x = 0; x < width; ++x) {
                const int bit = x * bits;
                // The leftmost pixel sits in the high bits of its byte. For 4-bit pixel 3, bit is
                // 12, so the byte is 1 and the shift is 8 - 4 - 4 = 0, the low half. For 1-bit
                // pixel 9 the shift is 8 - 1 - 1 = 6.
                const int shift = 8 - bits - bit % 8;
                ++want[(row[bit / 8] >> shift) & ((1 << bits) - 1)];
            }
            for (int i = 0; i < 256; ++i) ASSERT_EQ(hist[i], want[i]) << bits << " bits, width " << width;
        }
    }
}

TEST(KeepTables, RefuseOnlyWhenBlackMustChangeInPixelsOutsideTheTable) {
    uint64_t hist[256] = {};
    hist[3] = 5;    // inside a table of 101 entries
    hist[200] = 1;  // outside it
    const Rgb black{}, white{255, 255, 255}, red{255, 0, 0};
    // The pixel with index 200 has no entry in a table of 101 and counts as black. No table entry
    // can be edited to recolour it, so a swap that changes black, in either position, has to be
    // reported.
    EXPECT_TRUE(kkeep::OutOfRangeBlackChanges(hist, 101, SwapOf(black, white)));
    EXPECT_TRUE(kkeep::OutOfRangeBlackChanges(hist, 101, SwapOf(white, black)));
    EXPECT_FALSE(kkeep::OutOfRangeBlackChanges(hist, 101, SwapOf(white, red)));
    // Black is named here but swapped with itself, so the pixels outside the table need no change.
    EXPECT_FALSE(kkeep::OutOfRangeBlackChanges(hist, 101, SwapOf(black, black)));
    // 201 entries have indexes 0 to 200, so index 200 is now the last one inside. This pins the
    // boundary against an off-by-one.
    EXPECT_FALSE(kkeep::OutOfRangeBlackChanges(hist, 201, SwapOf(black, white)));
    EXPECT_FALSE(kkeep::OutOfRangeBlackChanges(hist, 256, SwapOf(black, white)));
}

// ---- The block-wise copy

// Bytes written through a BlockWriter into a temporary file.
class Output {
public:
    // The members depend on their declaration order: dir_ must exist before path_ is formed, and
    // path_ before the file is created. On destruction the descriptor is closed first and the
    // directory goes last.
    Output() : path_(dir_ / "out"), fd_(CreateOutput(path_)) {}
    ~Output() { CloseOutput(fd_); }
    int fd() const { return fd_; }
    // Reads the file back by its path, so the test calls it after BlockWriter::Finish has
    // succeeded.
    Bytes Content() const { return ReadAll(path_); }

private:
    TempDir dir_;
    std::string path_;
    int fd_;
};

struct Input {
    TempDir dir;
    FILE *file = nullptr;
    explicit Input(const Bytes &bytes) {
        WriteAll(dir / "in", bytes);
        file = std::fopen((dir / "in").c_str(), "rb");
    }
    // Runs before the dir member is destroyed, so the stream is closed while its directory still
    // exists.
    ~Input() { std::fclose(file); }
};

// Every pixel of every row is handed out exactly once, in order, with its
// place; the edit lands where it was made; headers, padding and trailing
// bytes are copied, for rows that fit a block many times over and for rows
// wider than a block.
TEST(KeepCopy, HandsOutEveryPixelOnceAndCopiesEverythingElse) {
    struct Case {
        const char *what;
        int32_t width;
        // groupPixels pixels share groupBytes bytes. A 1-bit row of 13 pixels therefore takes 2
        // bytes, and the 4-bit row of 2100001 pixels takes 1050001.
        uint32_t groupBytes, groupPixels;
        uint64_t rows;
    } cases[] = {
        {"24-bit, odd width", 5, 3, 1, 7},
        {"1-bit, 8 pixels a byte", 13, 1, 8, 3},
        {"24-bit rows wider than a block", 500001, 3, 1, 2},
        {"4-bit rows wider than a block", 2100001, 1, 2, 2},
    };
    std::mt19937 rng(9);
    for (const Case &c : cases) {
        kkeep::RowStretch s;
        s.width = c.width;
        s.groupBytes = c.groupBytes;
        s.groupPixels = c.groupPixels;
        s.rows = c.rows;
        // Rounds up to a multiple of four and adds four more. Five 24-bit pixels take 15 bytes,
        // which rounds to 16 and gives a stride of 20.
        s.stride = (s.PixelBytes() + 3) / 4 * 4 + 4;  // always some padding
        s.offset = 37;
        const uint64_t length = s.End() + 11;  // trailing bytes
        Bytes original(length);
        for (auto &b : original) b = static_cast<uint8_t>(rng());
        Input in(original);
        Output out;

        Bytes want = original;
        std::vector<uint64_t> seen(c.rows, 0);
        bool ordered = true;
        kfile::BlockWriter writer(out.fd());
        const bool copied = kkeep::CopyEditing(
            in.file, length, s,
            [&](const kkeep::Piece &p) {
                // A piece must start exactly where the previous one of its row stopped, which
                // rules out gaps, repeats and pieces out of order within the row.
                ordered &= p.first == static_cast<int32_t>(seen[p.row]);
                seen[p.row] += static_cast<uint64_t>(p.pixels);
                // Mark the piece's first and last byte, here and in the expectation.
                const uint64_t at = s.offset + p.row * s.stride +
                                    static_cast<uint64_t>(p.first) / c.groupPixels * c.groupBytes;
                // Rounds up so that a partly filled last group counts as a whole byte or pixel: 13
                // one-bit pixels give (13 + 7) / 8 = 2 bytes.
                const uint64_t bytes =
                    (static_cast<uint64_t>(p.pixels) + c.groupPixels - 1) / c.groupPixels * c.groupBytes;
                p.bytes[0] ^= 0xFF;
                // The two marks differ so that a piece of a single byte still changes. 0xFF
                // followed by 0x0F flips 0xF0, while two equal marks would cancel out.
                p.bytes[bytes - 1] ^= 0x0F;
                // The same marks go to a position computed from the row and first pixel alone, so
                // a piece that came with the wrong place or the wrong bytes makes the files
                // differ.
                want[at] ^= 0xFF;
                want[at + bytes - 1] ^= 0x0F;
            },
            writer);
        ASSERT_TRUE(copied) << c.what << ": " << KLastFailureText();
        ASSERT_TRUE(writer.Finish());
        EXPECT_TRUE(ordered) << c.what;
        for (uint64_t r = 0; r < c.rows; ++r) EXPECT_EQ(seen[r], static_cast<uint64_t>(c.width)) << c.what;
        EXPECT_TRUE(out.Content() == want) << c.what;

        // A scan sees the same pieces and can stop at any of them.
        int pieces = 0;
        // The callback returns false on its second call, and each case has at least two rows, so
        // there is a second piece to stop at. Stopping early is not a failure and still returns 1.
        // The stream is not rewound here, so the scan has to find the first row itself.
        ASSERT_EQ(kkeep::ScanRows(in.file, s, [&](const kkeep::Piece &) { return ++pieces < 2; }), 1);
        EXPECT_EQ(pieces, 2) << c.what;
    }
}

TEST(KeepCopy, AFileShorterThanItsRowsIsNeitherScannedNorCopied) {
    kkeep::RowStretch s;
    s.width = 4;
    s.groupBytes = 3;
    s.stride = 12;
    s.rows = 3;
    s.offset = 10;
    // The rows end at 10 + 3 * 12 = 46. With 40 bytes the third row starts at 34 and has only 6 of
    // its 12 bytes.
    Input in(Bytes(40, 1));  // the rows need 46
    EXPECT_EQ(kkeep::ScanRows(in.file, s, [](const kkeep::Piece &) { return true; }), 0);
    // Checked straight after the scan, before the copy below can fail and record a failure of its
    // own.
    EXPECT_EQ(KLastFailure(), kfTruncated);  // a short read is the file ending, not a change
    Output out;
    kfile::BlockWriter writer(out.fd());
    // The length passed is the file's true size, so the refusal has to come from the rows reaching
    // past it.
    EXPECT_FALSE(kkeep::CopyEditing(
        in.file, 40, s, [](const kkeep::Piece &) {}, writer));
}

}  // namespace
