// Many changes at once: a rotation and a merge, alone and among fillers up to
// the limit, in every format and mode, held to a plain mapping of the
// decoded pixels; the counts of each change; what the checked factory
// refuses; and the refusals that name the change at fault.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "KRgb.h"
#include "PngFiles.h"
#include "TestFiles.h"

using namespace testfiles;
using Colour = KColourRule::Rgb;
using Typed = KColourRule::Typed;

namespace {

// Seven kinds of pixel (slots) laid out so that each occurs at least twice.
constexpr int kWidth = 8, kHeight = 2;
// Slots 0 and 2 occur three times and the other five twice, 16 pixels in all. The literal counts
// further down, such as {3, 2} for slots 0 and 1, come from this layout, so a change here must be
// carried into them.
constexpr int kSlot[kHeight][kWidth] = {{0, 1, 2, 3, 4, 5, 6, 0}, {1, 2, 3, 4, 5, 6, 0, 2}};
// One more than the highest value in kSlot, because slot values index the arrays of this size
// directly.
constexpr int kSlots = 7;

// Pixels lie row by row, so the pixel at (x, y) is element y * kWidth + x.
struct Picture {
    std::vector<Colour> pixels;        // top row first
    std::vector<unsigned char> alpha;  // empty when opaque
};

// A failed load gives an empty Picture rather than a test failure, so callers check the number of
// pixels before they index into it.
Picture Decode(const std::string &path) {
    KRgb image;
    Picture p;
    if (!image.Load(path.c_str())) return p;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            p.pixels.push_back({image.red[y][x], image.green[y][x], image.blue[y][x]});
            if (image.alpha) p.alpha.push_back(image.alpha[y][x]);
        }
    return p;
}

// Each slot's value as stored: a colour 0xRRGGBB, a palette index, a mask
// word or a grey, as the format takes it.
Bytes Header(const std::string &text) {
    return FromString(text);
}

// Rows are added bottom first, the order in which a BMP of positive height stores them.
Bytes Bmp24(const uint32_t (&c)[kSlots]) {
    BmpBuilder b;
    b.width = kWidth;
    b.height = kHeight;
    for (int y = kHeight; y-- > 0;) {
        std::vector<uint32_t> row;
        for (int x = 0; x < kWidth; ++x) row.push_back(c[kSlot[y][x]]);
        b.rows.push_back(Row24(row));
    }
    return b.Build();
}

// Palette entry i holds slot i's colour, so the slot numbers themselves serve as the stored row
// bytes. With clrUsed at 7 the table has seven entries of four bytes instead of the full 256.
Bytes Bmp8(const uint32_t (&c)[kSlots]) {
    BmpBuilder b;
    b.width = kWidth;
    b.height = kHeight;
    b.bitCount = 8;
    b.palette.assign(c, c + kSlots);
    b.clrUsed = kSlots;
    for (int y = kHeight; y-- > 0;) b.rows.push_back(Bytes(kSlot[y], kSlot[y] + kWidth));
    return b.Build();
}

// Red 5, green 6, blue 5 bits; words with field values (r, g, b).
Bytes Bmp565(const uint32_t (&rgb)[kSlots]) {
    BmpBuilder b;
    b.width = kWidth;
    b.height = kHeight;
    b.bitCount = 16;
    b.compression = 3;
    b.masks = {0xF800, 0x07E0, 0x001F};
    for (int y = kHeight; y-- > 0;) {
        // Eight words make 16 bytes, already a multiple of four, so the row needs no padding.
        Bytes row;
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t v = rgb[kSlot[y][x]];
            const uint32_t word = (v >> 16) << 11 | ((v >> 8) & 0xFF) << 5 | (v & 0xFF);
            // BMP words are little-endian, so the low byte goes first.
            row.push_back(static_cast<uint8_t>(word));
            row.push_back(static_cast<uint8_t>(word >> 8));
        }
        b.rows.push_back(row);
    }
    return b.Build();
}

Bytes Pnm(const uint32_t (&c)[kSlots], bool grey) {
    // The size is written out as text and has to follow kWidth and kHeight by hand. Rows then go
    // top first, unlike in the BMP builders.
    Bytes b = Header(std::string(grey ? "P5" : "P6") + "\n8 2\n255\n");
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t v = c[kSlot[y][x]];
            if (grey) {
                // A grey is a plain number up to 255, so the low byte is the whole value.
                b.push_back(static_cast<uint8_t>(v));
            } else {
                b.push_back(static_cast<uint8_t>(v >> 16));
                b.push_back(static_cast<uint8_t>(v >> 8));
                b.push_back(static_cast<uint8_t>(v));
            }
        }
    return b;
}

// colourType 2 (c as 0xRRGGBB), 3 (c as the palette, indices stored) or 0
// (c as greys, with a tRNS key of slot 0's grey).
Bytes Png(const uint32_t (&c)[kSlots], uint8_t colourType) {
    PngBuilder b;
    b.width = kWidth;
    b.height = kHeight;
    b.colourType = colourType;
    for (int y = 0; y < kHeight; ++y) {
        Bytes row;
        for (int x = 0; x < kWidth; ++x) {
            const int s = kSlot[y][x];
            if (colourType == 2) {
                row.push_back(static_cast<uint8_t>(c[s] >> 16));
                row.push_back(static_cast<uint8_t>(c[s] >> 8));
                row.push_back(static_cast<uint8_t>(c[s]));
            } else {
                // A palette image stores the slot number and leaves the colours to PLTE; a grey
                // image stores the value itself.
                row.push_back(static_cast<uint8_t>(colourType == 3 ? s : c[s]));
            }
        }
        b.rows.push_back(row);
    }
    if (colourType == 3) {
        Bytes plte;
        // PLTE holds three bytes an entry in the order red, green, blue, so seven slots give 21
        // bytes.
        for (uint32_t v : c)
            for (int shift : {16, 8, 0}) plte.push_back(static_cast<uint8_t>(v >> shift));
        b.before = {PngChunk("PLTE", plte)};
    }
    // For grey images tRNS holds one two-byte sample, high byte first, hence the leading 0 at 8
    // bits a sample. Slot 0's three pixels become the transparent ones.
    if (colourType == 0) b.before = {PngChunk("tRNS", Bytes{0, static_cast<uint8_t>(c[0])})};
    return b.Build();
}

// The seven values must differ, or two slots would merge and the expected counts would be wrong.
// Tests below repeat some of them as decimals: slot 3 is 10,20,30, slot 4 is 40,50,60 and slot 5
// is 200,200,200.
const uint32_t kColours[kSlots] = {0xFF0000, 0x00FF00, 0x0000FF, 0x0A141E, 0x28323C, 0xC8C8C8, 0x010203};
// Slot 0's grey doubles as the tRNS key, and the refusal cases use 0, 40, 80 and 240 by value.
const uint32_t kGreys[kSlots] = {0, 40, 80, 120, 160, 200, 240};
// Field values for Bmp565, not colours. The refusal test relies on slot 0's red field of 31 being
// read back as 248.
const uint32_t kFields[kSlots] = {0x1F0000, 0x003F00, 0x00001F, 0x010203, 0x040506, 0x142814, 0x020102};

// The png flag picks the check made on the written file: its leading bytes for a PNG, its size for
// the rest.
struct Format {
    const char *name;
    Bytes bytes;
    bool png;
};

std::vector<Format> Formats() {
    return {
        {"24-bit BMP", Bmp24(kColours), false},
        {"8-bit palette BMP", Bmp8(kColours), false},
        {"16-bit masked BMP", Bmp565(kFields), false},
        {"PPM", Pnm(kColours, false), false},
        {"PGM", Pnm(kGreys, true), false},
        {"RGB PNG", Png(kColours, 2), true},
        {"palette PNG", Png(kColours, 3), true},
        {"grey PNG with a tRNS key", Png(kGreys, 0), true},
    };
}

// Widens the channels to the factory's input type, which also takes values outside 0..255, so that
// decoded colours can be used as changes.
Typed Change(Colour from, Colour to) {
    return {{from.r, from.g, from.b}, {to.r, to.g, to.b}};
}

// Gives each colour its own map key, eight bits a channel: 10,20,30 becomes 0x0A141E.
uint32_t Packed(Colour c) {
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// The slots' colours as the reader gives them back.
std::vector<Colour> SlotColours(const Picture &p) {
    // Needs a full picture of kWidth * kHeight pixels, since it indexes without a check. Pixels of
    // one slot share a colour, so it does not matter which of them is kept.
    std::vector<Colour> c(kSlots);
    for (int y = kHeight; y-- > 0;)
        for (int x = kWidth; x-- > 0;) c[kSlot[y][x]] = p.pixels[static_cast<size_t>(y * kWidth + x)];
    return c;
}

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. After a refusal
// the test is marked failed but carries on with whatever the rule then holds.
KColourRule Made(const std::vector<Typed> &changes) {
    KColourRule rule;
    std::string error;
    EXPECT_TRUE(KColourRule::Make(changes, rule, error)) << error;
    return rule;
}

}  // namespace

TEST(Changes, RotationAndMergeInEveryFormatAndModeMatchAPlainMapping) {
    for (const Format &format : Formats()) {
        TempDir dir;
        const std::string path = dir / "p";
        WriteAll(path, format.bytes);
        const Picture before = Decode(path);
        ASSERT_EQ(before.pixels.size(), size_t{kWidth * kHeight}) << format.name;
        const std::vector<Colour> c = SlotColours(before);
        // 0 -> 1 -> 2 -> 0, 3 and 4 into 5, and 6 into itself (found, unchanged).
        const std::vector<Typed> few = {Change(c[0], c[1]), Change(c[1], c[2]), Change(c[2], c[0]),
                                        Change(c[3], c[5]), Change(c[4], c[5]), Change(c[6], c[6])};
        std::map<uint32_t, bool> present;
        for (const Colour &p : before.pixels) present[Packed(p)] = true;
        // The same among changes of absent colours, up to the limit; their
        // targets need not be colours the file can hold.
        std::vector<Typed> many = few;
        for (int i = 0; many.size() < KColourRule::kMaxChanges; ++i) {
            const Colour from{static_cast<unsigned char>(i), static_cast<unsigned char>(255 - i), 7};
            if (!present[Packed(from)]) many.push_back(Change(from, {3, static_cast<unsigned char>(i), 200}));
        }
        // Two colours exchanged and one colour changed take the two-colour
        // kernels; the others the look-up.
        const std::vector<Typed> pair = {Change(c[0], c[1]), Change(c[1], c[0])}, one = {Change(c[3], c[5])};
        for (const std::vector<Typed> *changes :
             {&pair, &one, &few, static_cast<const std::vector<Typed> *>(&many)}) {
            const KColourRule rule = Made(*changes);
            std::map<uint32_t, Colour> mapping;
            std::vector<uint64_t> want(changes->size());
            for (size_t i = 0; i < changes->size(); ++i) {
                const Typed &t = (*changes)[i];
                const Colour from{static_cast<unsigned char>(t.from[0]),
                                  static_cast<unsigned char>(t.from[1]),
                                  static_cast<unsigned char>(t.from[2])};
                const Colour to{static_cast<unsigned char>(t.to[0]), static_cast<unsigned char>(t.to[1]),
                                static_cast<unsigned char>(t.to[2])};
                mapping[Packed(from)] = to;
                if (!(from == to))
                    for (const Colour &p : before.pixels) want[i] += p == from;
            }
            for (KSwapMode mode : {ksmDefault, ksmKeep}) {
                SCOPED_TRACE(std::string(format.name) + (mode == ksmKeep ? ", keep mode" : ", default mode") +
                             ", " + std::to_string(changes->size()) + " changes");
                WriteAll(path, format.bytes);
                KSwapCount dry;
                ASSERT_TRUE(KCountFile(path.c_str(), rule, mode, dry).Ok());
                EXPECT_EQ(dry.perChange, want);
                EXPECT_EQ(ReadAll(path), format.bytes);
                KSwapCount count;
                const KOutcome outcome = KSwapFile(path.c_str(), rule, mode, &count);
                ASSERT_TRUE(outcome.Ok()) << outcome.Text();
                EXPECT_EQ(count.perChange, want);
                EXPECT_EQ(count.first, want[0]);
                EXPECT_EQ(count.second, want.size() > 1 ? want[1] : 0);
                const Picture after = Decode(path);
                ASSERT_EQ(after.pixels.size(), before.pixels.size());
                for (size_t i = 0; i < before.pixels.size(); ++i) {
                    const auto m = mapping.find(Packed(before.pixels[i]));
                    EXPECT_EQ(after.pixels[i], m == mapping.end() ? before.pixels[i] : m->second)
                        << "pixel " << i;
                }
                // Transparency stays with the pixels: the key followed its colour.
                EXPECT_EQ(after.alpha, before.alpha);
                const Bytes written = ReadAll(path);
                if (format.png)
                    EXPECT_EQ(Bytes(written.begin(), written.begin() + 4),
                              Bytes(format.bytes.begin(), format.bytes.begin() + 4));
                else if (mode == ksmKeep)
                    EXPECT_EQ(written.size(), format.bytes.size());
                else
                    EXPECT_EQ(written.size(), 54u + 24u * kHeight);
            }
        }
    }
}

TEST(Changes, APaletteKeepsItsIndexesWhenTwoEntriesBecomeOneColour) {
    TempDir dir;
    const std::string path = dir / "p.bmp";
    const Bytes original = Bmp8(kColours);
    WriteAll(path, original);
    const Colour c3{0x0A, 0x14, 0x1E}, c4{0x28, 0x32, 0x3C}, c5{0xC8, 0xC8, 0xC8};
    const KColourRule rule = Made({Change(c3, c5), Change(c4, c5)});
    KSwapCount count;
    ASSERT_TRUE(KSwapFile(path.c_str(), rule, ksmKeep, &count).Ok());
    // Slots 3 and 4 each cover two pixels. The counts stay separate although both changes lead to
    // the same colour.
    EXPECT_EQ(count.perChange, (std::vector<uint64_t>{2, 2}));
    // Entries 3 and 4 take entry 5's colour; nothing else in the file moves.
    Bytes want = original;
    // The colour table follows the 14-byte file header and the 40-byte info header. Entries are
    // four bytes in the order blue, green, red, reserved, so entry 3 starts at byte 66; its
    // reserved byte is left alone.
    const size_t table = 14 + 40;
    for (size_t entry : {3, 4}) {
        want[table + 4 * entry] = c5.b;
        want[table + 4 * entry + 1] = c5.g;
        want[table + 4 * entry + 2] = c5.r;
    }
    EXPECT_EQ(ReadAll(path), want);
}

TEST(Changes, TheFactoryRefusesWhatCouldNeverBeMadeAndClampsTargets) {
    std::vector<Typed> tooMany;
    // Makes 257 different source colours, the last being 1,0,0, so that the number of changes is
    // what gets refused and not a repeated colour.
    for (int i = 0; i <= 256; ++i) tooMany.push_back({{i / 256, i % 256, 0}, {0, 0, 0}});
    // Dropping the last one leaves exactly 256, the largest list that is accepted.
    const std::vector<Typed> full(tooMany.begin(), tooMany.end() - 1);
    struct Case {
        const char *what;
        std::vector<Typed> changes;
        const char *words;  // in the error; nullptr when made
    } cases[] = {
        {"a colour changed twice",
         {{{1, 2, 3}, {4, 5, 6}}, {{7, 8, 9}, {1, 1, 1}}, {{1, 2, 3}, {0, 0, 0}}},
         "change 3: colour 1,2,3 is already changed by change 1"},
        {"a value above 255", {{{256, 0, 0}, {0, 0, 0}}}, "colour 256,0,0 has a value outside 0..255"},
        {"a negative value",
         {{{0, 0, 0}, {1, 1, 1}}, {{0, -1, 0}, {0, 0, 0}}},
         "change 2: colour 0,-1,0 has a value outside 0..255"},
        {"more than the limit", tooMany, "257 changes given; at most 256"},
        {"exactly the limit", full, nullptr},
        {"a rotation", {{{1, 1, 1}, {2, 2, 2}}, {{2, 2, 2}, {3, 3, 3}}, {{3, 3, 3}, {1, 1, 1}}}, nullptr},
        {"targets outside 0..255", {{{9, 9, 9}, {300, -4, 0}}}, nullptr},
    };
    for (const Case &c : cases) {
        KColourRule rule;
        std::string error;
        const bool made = KColourRule::Make(c.changes, rule, error);
        // Only the cases without expected words may be made, and those must keep every change
        // given.
        EXPECT_EQ(made, c.words == nullptr) << c.what << ": " << error;
        if (c.words) {
            EXPECT_NE(error.find(c.words), std::string::npos) << c.what << ": " << error;
        } else {
            EXPECT_EQ(rule.Changes().size(), c.changes.size()) << c.what;
        }
    }
    KColourRule clamped;
    std::string error;
    ASSERT_TRUE(KColourRule::Make({{{9, 9, 9}, {300, -4, 0}}}, clamped, error));
    // Targets are clamped channel by channel, 300 to 255 and -4 to 0, whereas a source value
    // outside the range is refused.
    EXPECT_EQ(clamped.Changes()[0].to, (Colour{255, 0, 0}));
}

TEST(Changes, ASwapCountsEachOfItsColoursAsBefore) {
    TempDir dir;
    const std::string path = dir / "p.bmp";
    const struct {
        const char *what;
        KColourRule rule;
        std::vector<uint64_t> perChange;
    } cases[] = {
        {"two colours", KColourRule::Swap(255, 0, 0, 0, 255, 0), {3, 2}},
        {"equal colours: found, not changed", KColourRule::Swap(255, 0, 0, 255, 0, 0), {3}},
        {"colour 1 never matches", KColourRule::Swap(300, 0, 0, 0, 255, 0), {0, 2}},
    };
    for (const auto &c : cases) {
        for (KSwapMode mode : {ksmDefault, ksmKeep}) {
            WriteAll(path, Bmp24(kColours));
            KSwapCount dry, count;
            ASSERT_TRUE(KCountFile(path.c_str(), c.rule, mode, dry).Ok()) << c.what;
            ASSERT_TRUE(KSwapFile(path.c_str(), c.rule, mode, &count).Ok()) << c.what;
            for (const KSwapCount *n : {&dry, &count}) {
                EXPECT_EQ(n->perChange, c.perChange) << c.what;
                EXPECT_EQ(n->first, c.perChange[0]) << c.what;
                EXPECT_EQ(n->second, c.perChange.size() > 1 ? c.perChange[1] : 0) << c.what;
            }
        }
    }
}

TEST(Changes, ARefusalNamesTheFirstChangeAtFaultAndLeavesTheFile) {
    const Colour g0{0, 0, 0}, g40{40, 40, 40}, g240{240, 240, 240};
    struct Case {
        const char *what;
        Bytes file;
        KSwapMode mode;
        std::vector<Typed> changes;
        KFailure reason;
        const char *words;
    } cases[] = {
        // An unholdable target no pixel needs comes first and is passed over.
        {"PGM in keep mode",
         Pnm(kGreys, true),
         ksmKeep,
         {Change({5, 6, 7}, {1, 1, 2}), Change(g40, {10, 20, 30}), Change(g0, {40, 50, 60})},
         kfUnstorable,
         "colour 10,20,30 cannot be stored"},
        {"16-bit masked BMP in keep mode",
         Bmp565(kFields),
         ksmKeep,
         {Change({5, 6, 7}, {1, 1, 1}), Change({248, 0, 0}, {1, 2, 3})},
         kfUnstorable,
         "colour 1,2,3 cannot be stored"},
        {"grey PNG",
         Png(kGreys, 0),
         ksmDefault,
         {Change(g40, g240), Change(g0, {1, 2, 3})},
         kfPngUnstorable,
         "colour 1,2,3"},
        // The key follows black to 240, whose own pixels stay and would turn
        // transparent.
        {"grey PNG whose key meets untouched pixels",
         Png(kGreys, 0),
         ksmKeep,
         {Change(g40, {80, 80, 80}), Change(g0, g240)},
         kfPngTransparency,
         "new transparent colour"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir / "p";
        WriteAll(path, c.file);
        const KColourRule rule = Made(c.changes);
        KSwapCount dry;
        const KOutcome counted = KCountFile(path.c_str(), rule, c.mode, dry);
        const KOutcome swapped = KSwapFile(path.c_str(), rule, c.mode);
        for (const KOutcome *o : {&counted, &swapped}) {
            EXPECT_EQ(o->Reason(), c.reason) << c.what << ": " << o->Text();
            EXPECT_NE(o->Text().find(c.words), std::string::npos) << c.what << ": " << o->Text();
        }
        EXPECT_EQ(ReadAll(path), c.file) << c.what;
    }
}
