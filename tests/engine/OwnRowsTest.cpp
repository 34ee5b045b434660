// A BMP of uncompressed 16-, 24- or 32-bit rows is swapped in its own rows,
// each rewritten as the writer's; every other one through its planes. Either way the file written and
// the pixels counted are those of the planes: the picture loaded, the rule
// applied to each row, saved as a 24-bit BMP, and the dry run's counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KColourRule.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "TestFiles.h"
#include "bmp/BmpWrite.h"

using namespace testfiles;

namespace {

using Rgb = KColourRule::Rgb;
// WriterLayout picks from these with an index modulo 4, so the list has to keep four entries. The
// rules in the first test name the same values: changing one here without changing it there leaves
// a rule with no pixel to act on.
constexpr Rgb kColours[] = {{200, 10, 30}, {0, 0, 0}, {255, 255, 255}, {7, 8, 9}};

// width x height pixels of the four colours, as the writer lays them out,
// with pad in every padding byte.
Bytes WriterLayout(int32_t width, int32_t height, uint8_t pad) {
    // The rows are appended straight after this header. The edits further down count on them
    // starting at byte 54.
    unsigned char header[kbmp::kHeaderBytes];
    EXPECT_TRUE(kbmp::FillHeader(header, width, height, 24, 0));
    Bytes b(header, header + sizeof header);
    // BMP rows are padded to a multiple of four bytes: 3 pixels take 9 bytes and a stride of 12,
    // 17 take 51 and 52, while 1000 take 3000 and need no padding.
    const size_t stride = Stride(24, width);
    // A fixed seed gives the same picture on every run. The first step yields 3554416254, whose
    // upper half is 54236; modulo 4 that is 0, so the 1 x 1 picture is one pixel of 200, 10, 30.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; ++y) {
        // The whole row starts as pad and the pixels then overwrite its front, which leaves pad in
        // just the bytes past 3 * width.
        Bytes row(stride, pad);
        for (int32_t x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            // The index comes from the upper half of the seed because the lowest two bits of such
            // a generator repeat every four steps, which would lay the colours out in a fixed
            // pattern.
            const Rgb c = kColours[(seed >> 16) % 4];
            row[3 * size_t(x)] = c.b;
            row[3 * size_t(x) + 1] = c.g;
            row[3 * size_t(x) + 2] = c.r;
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Turns a file from WriterLayout into one stored top row first without changing the picture. A
// negative height is BMP's mark for that order, and the rows are exchanged in pairs from the
// outside in: with 5 rows, 0 trades with 4 and 1 with 3, and row 2 stays. Doing only one of the
// two steps would turn the picture upside down.
void TopDown(Bytes &b, int32_t width, int32_t height) {
    const size_t stride = Stride(24, width);
    PutU32(b, 22, static_cast<uint32_t>(-height));
    for (int32_t y = 0; y < height / 2; ++y)
        std::swap_ranges(b.begin() + 54 + long(y * stride), b.begin() + 54 + long((y + 1) * stride),
                         b.begin() + 54 + long((height - 1 - y) * stride));
}

// The planes' result: loaded, each row swapped, saved.
Bytes ThroughPlanes(const std::string &from, const std::string &to, const KColourRule &rule) {
    // ApplyRow works in place on the three planes of a row, so the image saved afterwards is the
    // swapped one. The result goes to a second path, and the input stays as it was for the real
    // swap.
    KRgb image;
    EXPECT_TRUE(image.Load(from.c_str()));
    for (int32_t y = 0; y < image.height; ++y)
        rule.ApplyRow(image.red[y], image.green[y], image.blue[y], image.width);
    EXPECT_TRUE(SaveBmp24(image, to.c_str()));
    return ReadAll(to);
}

// Answers from the headers alone, through the engine's own test for rewritable rows. A file that
// can't be opened or whose headers are refused also gives false.
bool TakesOwnRows(const std::string &path) {
    OpenedFile file;
    KHeaders headers;
    return file.Open(path.c_str()) && kheaders::Read(file.File(), headers) && kbmp::RowsRewritable(headers);
}

// input swapped by rule writes the planes' bytes and counts what their dry
// run counts, taking its own rows exactly when ownRows says so.
void ExpectAsPlanes(const Bytes &input, bool ownRows, const KColourRule &rule) {
    TempDir dir;
    const std::string path = dir / "pic.bmp";
    WriteAll(path, input);
    // The order of these steps matters: KSwapFile replaces the file at path, so the question about
    // its rows, the planes' result and the dry run must all come first, while path still holds the
    // input.
    EXPECT_EQ(TakesOwnRows(path), ownRows);
    const Bytes expected = ThroughPlanes(path, dir / "planes.bmp", rule);
    KSwapCount dry, swapped;
    // A failed count or swap leaves nothing worth comparing, so these two end the helper. ASSERT
    // returns only from this function; the caller's loops go on with the next case.
    ASSERT_TRUE(KCountFile(path.c_str(), rule, ksmDefault, dry).Ok());
    const KOutcome outcome = KSwapFile(path.c_str(), rule, ksmDefault, &swapped);
    ASSERT_TRUE(outcome.Ok()) << outcome.Text();
    EXPECT_TRUE(ReadAll(path) == expected) << "the bytes written differ from the planes'";
    EXPECT_EQ(swapped.perChange, dry.perChange);
    EXPECT_EQ(swapped.first, dry.first);
    EXPECT_EQ(swapped.second, dry.second);
    EXPECT_EQ(swapped.same, dry.same);
}

// Builds a rule from several changes. Make reports through its arguments, and the check is an
// EXPECT because ASSERT can't be used in a function that returns a value.
KColourRule Made(const std::vector<KColourRule::Typed> &changes) {
    KColourRule rule;
    std::string error;
    EXPECT_TRUE(KColourRule::Make(changes, rule, error)) << error;
    return rule;
}

}  // namespace

// Runs each size with each variant and each rule: 5 x 16 x 5 cases, less the 5 of the padding
// variant at width 1000, which makes 395.
TEST(OwnRows, WriteAndCountWhatThePlanesWould) {
    struct Size {
        int32_t width, height;
    } sizes[] = {{1, 1}, {3, 2}, {17, 5}, {37, 3}, {1000, 400}};  // the last spans several blocks
    // One way to alter the writer's file. change edits the bytes in place and is given the width
    // and height for edits that must find the rows; ownRows is the answer then expected from
    // TakesOwnRows.
    struct Variant {
        const char *what;
        bool ownRows;
        std::function<void(Bytes &, int32_t, int32_t)> change;
    } variants[] = {
        {"as written", true, [](Bytes &, int32_t, int32_t) {}},
        {"padding not zero", true,
         [](Bytes &b, int32_t w, int32_t h) {
             // At width 3 this sets bytes 9 to 11 of each 12-byte row. The swapped file must still
             // carry the padding that SaveBmp24 writes, not these bytes.
             const size_t stride = Stride(24, w);
             for (int32_t y = 0; y < h; ++y)
                 for (size_t i = 3 * size_t(w); i < stride; ++i) b[54 + y * stride + i] = 0xA5;
         }},
        // Fields nothing reads at 24 bits: the rows are still the output's.
        {"pixels per metre", true,
         [](Bytes &b, int32_t, int32_t) {
             PutU32(b, 38, 3780);
             PutU32(b, 42, 2835);
         }},
        {"file size field", true, [](Bytes &b, int32_t, int32_t) { PutU32(b, 2, GetU32(b, 2) + 1); }},
        {"file size zero", true, [](Bytes &b, int32_t, int32_t) { PutU32(b, 2, 0); }},
        {"image size zero", true, [](Bytes &b, int32_t, int32_t) { PutU32(b, 34, 0); }},
        {"image size too large", true, [](Bytes &b, int32_t, int32_t) { PutU32(b, 34, 0xFFFFFFFF); }},
        {"reserved set", true,
         [](Bytes &b, int32_t, int32_t) {
             PutU16(b, 6, 0x1234);
             PutU16(b, 8, 0xFFFF);
         }},
        {"colours used", true, [](Bytes &b, int32_t, int32_t) { PutU32(b, 46, 256); }},
        {"colours important", true, [](Bytes &b, int32_t, int32_t) { PutU32(b, 50, 7); }},
        {"planes field", true, [](Bytes &b, int32_t, int32_t) { PutU16(b, 26, 0); }},
        {"every such field at once", true,
         [](Bytes &b, int32_t, int32_t) {
             PutU32(b, 2, 1);
             PutU16(b, 6, 1);
             PutU32(b, 34, 12);
             PutU32(b, 38, 0xFFFFFFFF);
             PutU32(b, 42, 1);
             PutU32(b, 46, 3);
             PutU32(b, 50, 0xFFFFFFFF);
         }},
        // Rows read all the same, each rewritten as the writer's.
        {"compression 1 at 24 bits", true, [](Bytes &b, int32_t, int32_t) { PutU32(b, 30, 1); }},
        {"top-down", true, TopDown},
        {"bytes after the rows", true,
         [](Bytes &b, int32_t, int32_t) {
             // No header field is told of these four bytes, and the swapped file has to end where
             // the planes' file ends.
             b.insert(b.end(), {1, 2, 3, 4});
         }},
        {"gap before the rows", true,
         [](Bytes &b, int32_t, int32_t) {
             // The rows move from byte 54 to 58, so the offset field at byte 10 must follow, or
             // reading would begin inside the gap. The size field at byte 2 grows by the same four
             // bytes.
             b.insert(b.begin() + 54, {9, 9, 9, 9});
             PutU32(b, 10, 58);
             PutU32(b, 2, GetU32(b, 2) + 4);
         }},
    };
    // The three changes form a ring, so a pixel put through more than one would come out in
    // another colour. No 8-bit channel can hold 300; that rule only asks that both ways treat it
    // alike. Of the last rule's colours, 1, 2, 3 is absent here but white is present.
    const struct {
        const char *what;
        KColourRule rule;
    } rules[] = {
        {"two colours", KColourRule::Swap(200, 10, 30, 0, 0, 0)},
        {"a colour with itself", KColourRule::Swap(7, 8, 9, 7, 8, 9)},
        {"three changes",
         Made({{{200, 10, 30}, {0, 0, 0}}, {{0, 0, 0}, {255, 255, 255}}, {{255, 255, 255}, {200, 10, 30}}})},
        {"one colour out of range", KColourRule::Swap(300, 0, 0, 255, 255, 255)},
        {"a colour not there", KColourRule::Swap(1, 2, 3, 255, 255, 255)},
    };
    for (const Size &s : sizes) {
        for (const Variant &v : variants) {
            const bool padded = Stride(24, s.width) > 3 * size_t(s.width);
            // At width 1000 there is no padding to fill, and the variant would only repeat "as
            // written".
            if (!padded && std::string(v.what) == "padding not zero") continue;
            // Built anew for each variant, since change edits it. The rules can share one input
            // because ExpectAsPlanes writes its own copy to disk.
            Bytes input = WriterLayout(s.width, s.height, 0);
            v.change(input, s.width, s.height);
            for (const auto &r : rules) {
                SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + ", " + v.what +
                             ", " + r.what);
                ExpectAsPlanes(input, v.ownRows, r.rule);
            }
        }
    }
}

// Other depths and headers: every stored row rewritten as the writer's,
// decoded as the planes decode it (masks narrowed, alpha and unused bits
// dropped), to the same bytes.
TEST(OwnRows, OtherDepthsAndHeadersWriteWhatThePlanesWould) {
    // Colours every depth here holds exactly, 5-bit channels included.
    constexpr Rgb kHeld[] = {{200, 8, 24}, {0, 0, 0}, {248, 248, 248}, {8, 16, 24}};
    // One stored form of the same picture. pixel must return exactly bitCount / 8 bytes; it gets x
    // so that bits the reader drops can differ from pixel to pixel.
    struct Form {
        const char *what;
        bool ownRows;
        uint16_t bitCount;
        uint32_t compression, infoSize;
        std::vector<uint32_t> masks;
        bool topDown;
        std::function<Bytes(Rgb, size_t x)> pixel;  // its stored bytes
    };
    auto le32 = [](uint32_t v) {
        return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    auto le16 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8)}; };
    const Form forms[] = {
        {"32 bits, no masks, the fourth byte set",
         true,
         32,
         0,
         40,
         {},
         false,
         [](Rgb c, size_t x) {
             // The fourth byte runs from 0x5A upwards and wraps to 0 at x = 166, so a reader that
             // let it into a colour would show up as differing bytes.
             return Bytes{c.b, c.g, c.r, uint8_t(0x5A + x)};
         }},
        {"32 bits, no masks, top-down",
         true,
         32,
         0,
         40,
         {},
         true,
         [](Rgb c, size_t) {
             return Bytes{c.b, c.g, c.r, 0xFF};
         }},
        {"32 bits, red in the low byte, masks after the header",
         true,
         32,
         3,
         40,
         {0xFF, 0xFF00, 0xFF0000},
         false,
         [&](Rgb c, size_t) { return le32(c.r | c.g << 8 | c.b << 16 | 0x77u << 24); }},
        // The two bits below each 8 are narrowed away, whatever they hold.
        {"32 bits, 10-10-10 masks in a 124-byte header",
         true,
         32,
         3,
         124,
         {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
         false,
         [&](Rgb c, size_t x) {
             // Red 200 at x = 3 is stored as 200 * 4 + 3 = 803, and dropping the two low bits
             // gives 200 again. The top two bits belong to the fourth mask and are set throughout.
             const uint32_t low = x % 4;
             return le32((c.r << 2 | low) << 20 | (c.g << 2 | low) << 10 | (c.b << 2 | low) | 0xC0000000u);
         }},
        {"16 bits, 5-5-5, the top bit set",
         true,
         16,
         0,
         40,
         {},
         false,
         [&](Rgb c, size_t) { return le16(0x8000u | (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3); }},
        {"16 bits, 5-6-5 masks, top-down",
         true,
         16,
         3,
         40,
         {0xF800, 0x07E0, 0x001F},
         true,
         [&](Rgb c, size_t) { return le16((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3); }},
        {"24 bits, a 124-byte header",
         true,
         24,
         0,
         124,
         {},
         false,
         [](Rgb c, size_t) {
             return Bytes{c.b, c.g, c.r};
         }},
        {"24 bits, a 12-byte header",
         true,
         24,
         0,
         12,
         {},
         false,
         [](Rgb c, size_t) {
             return Bytes{c.b, c.g, c.r};
         }},
        {"24 bits, a 124-byte header, top-down",
         true,
         24,
         0,
         124,
         {},
         true,
         [](Rgb c, size_t) {
             return Bytes{c.b, c.g, c.r};
         }},
        // A palette's indexes are no row of the writer's: the planes still.
        {"8 bits, a palette",
         false,
         8,
         0,
         40,
         {},
         false,
         [&](Rgb c, size_t) {
             // The search has no bound and ends only because c is taken from kHeld. The palette is
             // filled from kHeld in the same order, so 248, 248, 248 is stored as index 2. The
             // braces below make one byte of value i; parentheses would make i zero bytes.
             uint8_t i = 0;
             while (!(kHeld[i].r == c.r && kHeld[i].g == c.g && kHeld[i].b == c.b)) ++i;
             return Bytes{i};
         }},
    };
    const struct {
        const char *what;
        KColourRule rule;
    } rules[] = {
        {"two colours", KColourRule::Swap(200, 8, 24, 0, 0, 0)},
        {"a colour with itself", KColourRule::Swap(8, 16, 24, 8, 16, 24)},
        {"three changes",
         Made({{{200, 8, 24}, {0, 0, 0}}, {{0, 0, 0}, {248, 248, 248}}, {{248, 248, 248}, {200, 8, 24}}})},
        {"a colour not there", KColourRule::Swap(1, 2, 3, 255, 255, 255)},
    };
    struct Size {
        int32_t width, height;
    } sizes[] = {{1, 1}, {3, 2}, {17, 5}, {1000, 400}};  // the last spans several blocks
    for (const Form &f : forms) {
        for (const Size &s : sizes) {
            BmpBuilder bmp;
            bmp.width = s.width;
            // Only the sign tells the reader which way up the rows are; the loops below keep using
            // the positive s.height.
            bmp.height = f.topDown ? -s.height : s.height;
            bmp.bitCount = f.bitCount;
            bmp.compression = f.compression;
            bmp.infoSize = f.infoSize;
            bmp.masks = f.masks;
            if (f.bitCount == 8) {
                // Entries are packed with red in the third byte: 200, 8, 24 becomes 0x00C80818.
                // clrUsed has to match the number of entries pushed.
                for (const Rgb &c : kHeld) bmp.palette.push_back(uint32_t(c.r) << 16 | c.g << 8 | c.b);
                bmp.clrUsed = 4;
            }
            // Seeded again for each form and size, so all forms of one size store the same
            // colours. The first pixel is kHeld[0].
            uint32_t seed = 777;
            std::vector<Bytes> picture;  // top row first
            for (int32_t y = 0; y < s.height; ++y) {
                Bytes row;
                for (int32_t x = 0; x < s.width; ++x) {
                    seed = seed * 1103515245u + 12345u;
                    const Bytes p = f.pixel(kHeld[(seed >> 16) % 4], size_t(x));
                    row.insert(row.end(), p.begin(), p.end());
                }
                // Three 16-bit pixels take 6 bytes and get two of padding; rows of 32-bit pixels
                // get none.
                row.resize(Stride(f.bitCount, s.width), 0xC3);  // padding nothing reads
                picture.push_back(row);
            }
            // With a positive height the file holds the bottom row first, so the rows are turned
            // round to keep the picture the same way up as in the top-down forms.
            if (!f.topDown) std::reverse(picture.begin(), picture.end());
            bmp.rows = picture;
            const Bytes input = bmp.Build();
            for (const auto &r : rules) {
                SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height) + ", " + f.what +
                             ", " + r.what);
                // Ten forms, four sizes and four rules make 160 cases. Even where the rule matches
                // no pixel, as with the last one here, the file must come out as the planes'
                // 24-bit BMP.
                ExpectAsPlanes(input, f.ownRows, r.rule);
            }
        }
    }
}
