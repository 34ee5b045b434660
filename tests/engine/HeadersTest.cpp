// The headers stage: what each reader makes of a file's headers, before any
// pixel memory exists, against a table of the header kinds the test pictures
// hold, with the values worked out from the files' bytes by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "KFile.h"
#include "KFormatList.h"
#include "KHeaders.h"
#include "LastOutcome.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// Three tests check what is learned from a file before its pixels are decoded. In the first, each
// row of expectations passes through Describe, which opens the picture and has kheaders::Read fill
// a KHeaders; the test then compares either the failure reason or the description field by field.
// The second feeds short byte strings straight to kheaders::Sniff, with no file involved, and the
// third checks the format names, failure texts and file-name test offered to front ends. Refusal
// reasons come from KLastFailure, so they must be read before another engine call can replace
// them.
struct Want {
    const char *path;       // under tests/data
    // A row that sets a reason is compared on that reason alone, so its other members keep
    // defaults that mean nothing.
    KFailure why = kfNone;  // kfNone: the headers describe a picture
    KFormat format = KFormat::bmp;
    // These are the dimensions shared by most of the BMP rows, so only exceptions state them.
    // Depth defaults to 0, so a row that expects a picture has to give its own.
    int32_t width = 127, height = 64, depth = 0;
    // Row order is held here and not in the sign of the height: pal8topdown.bmp expects false
    // together with a height of 64.
    bool bottomUp = true;
    // The size leaves out the 14-byte file header, which is why data right after a 40-byte header
    // sits at offset 54. The PNM rows expect 0.
    uint32_t headerSize = 40, compression = 0;
    // Kept apart from the compression number: values 3 and 6 only announce masks and still expect
    // plain rows, while 1 and 2 expect rle8 and rle4.
    KCoding coding = KCoding::rows;
    // Counted from the start of the file, so it is 14 plus the header size: 14 + 124 = 138 for
    // pal8v5.bmp. It stays 0 where no table is to be read, even if the file has one, as with
    // rgb24pal.bmp.
    uint64_t paletteOffset = 0;
    // Where the header gives no count, it comes from the room before the pixels: (782 - 26) / 3 =
    // 252 for pal8os2sp.bmp. A count is not cut down to what the depth can index:
    // pal8oversizepal.bmp expects 300 entries at 8 bits.
    uint32_t paletteEntrySize = 0, paletteCount = 0;
    // Zero for indexed and 24-bit pictures. Uncompressed 16-bit and 32-bit pictures expect the
    // default masks here although their files store none.
    ColorMasks masks = {};
    uint32_t alphaMask = 0;
    // Zero when the masks are defaults and not read from the file. It is 54 both for masks
    // following a 40-byte header and for masks inside a larger one, since both begin 14 + 40 bytes
    // in.
    uint64_t masksOffset = 0;
    // A BMP stride is the row rounded up to a multiple of 4 bytes: 127 pixels of 24 bits take 381
    // bytes, so 384; 127 pixels of 1 bit take 16. Run-length rows leave it 0.
    uint64_t pixelOffset = 0, stride = 0;
    // Set only by the PNM rows; a BMP description must leave it at 0.
    int maxval = 0;
};

// Turns a path into a description plus a 1 or 0 in result. If the file can't be opened, Read is
// never called and the returned description is as KHeaders constructs it, so callers must look at
// result first.
KHeaders Describe(const std::string &path, int &result) {
    testfiles::OpenedFile in;
    KHeaders h;
    result = in.Open(path.c_str()) && kheaders::Read(in.File(), h);
    return h;
}

}  // namespace

TEST(Headers, DescriptionOfEveryHeaderKindInTheTestPictures) {
    // Default masks used by several rows: 0x7C00, 0x03E0 and 0x001F are three adjacent 5-bit
    // fields that leave the top bit of a 16-bit pixel unused.
    const ColorMasks k555 = {0x7C00, 0x03E0, 0x001F}, k888 = {0xFF0000, 0xFF00, 0xFF};
    // Designated initializers must follow the order in which Want declares its members, so
    // reordering that struct breaks these rows. Members left out take the defaults given there.
    const Want cases[] = {
        // 40-byte headers at every depth; the colour table right after the header.
        {.path = "bmpsuite/g/pal1.bmp",
         .depth = 1,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 2,
         .pixelOffset = 62,
         .stride = 16},
        {.path = "bmpsuite/g/pal4.bmp",
         .depth = 4,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 12,
         .pixelOffset = 102,
         .stride = 64},
        {.path = "bmpsuite/g/pal8-0.bmp",
         .depth = 8,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 256,
         .pixelOffset = 1078,
         .stride = 128},
        {.path = "bmpsuite/g/pal8topdown.bmp",
         .depth = 8,
         .bottomUp = false,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 252,
         .pixelOffset = 1062,
         .stride = 128},
        {.path = "bmpsuite/q/pal8oversizepal.bmp",
         .depth = 8,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 300,
         .pixelOffset = 1254,
         .stride = 128},
        {.path = "bmpsuite/g/pal8w125.bmp",
         .width = 125,
         .height = 62,
         .depth = 8,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 252,
         .pixelOffset = 1062,
         .stride = 128},
        {.path = "bmpsuite/g/rgb16.bmp", .depth = 16, .masks = k555, .pixelOffset = 54, .stride = 256},
        {.path = "bmpsuite/g/rgb16-565.bmp",
         .depth = 16,
         .compression = 3,
         .masks = {0xF800, 0x07E0, 0x001F},
         .masksOffset = 54,
         .pixelOffset = 66,
         .stride = 256},
        {.path = "bmpsuite/q/rgb16-3103.bmp",
         .depth = 16,
         .compression = 3,
         .masks = {0x0038, 0xFFC0, 0x0007},
         .masksOffset = 54,
         .pixelOffset = 66,
         .stride = 256},
        // A 24-bit file's colour table is never read.
        {.path = "bmpsuite/g/rgb24pal.bmp", .depth = 24, .pixelOffset = 1078, .stride = 384},
        {.path = "bmpsuite/g/rgb32.bmp", .depth = 32, .masks = k888, .pixelOffset = 54, .stride = 508},
        {.path = "bmpsuite/g/rgb32bf.bmp",
         .depth = 32,
         .compression = 3,
         .masks = {0xFF000000, 0x00000FF0, 0x00FF0000},
         .masksOffset = 54,
         .pixelOffset = 66,
         .stride = 508},
        {.path = "bmpsuite/q/rgb32-111110.bmp",
         .depth = 32,
         .compression = 3,
         .masks = {0xFFE00000, 0x001FFC00, 0x000003FF},
         .masksOffset = 54,
         .pixelOffset = 66,
         .stride = 508},
        {.path = "bmpsuite/q/rgba32abf.bmp",
         .depth = 32,
         .compression = 6,
         .masks = {0xFF000000, 0x0000FF00, 0x000000FF},
         .alphaMask = 0x00FF0000,
         .masksOffset = 54,
         .pixelOffset = 70,
         .stride = 508},

        // Run-length data: no fixed row length. Skipped pixels show only in the decode.
        {.path = "bmpsuite/g/pal8rle.bmp",
         .depth = 8,
         .compression = 1,
         .coding = KCoding::rle8,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 252,
         .pixelOffset = 1062},
        {.path = "bmpsuite/g/pal4rle.bmp",
         .depth = 4,
         .compression = 2,
         .coding = KCoding::rle4,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 12,
         .pixelOffset = 102},
        {.path = "bmpsuite/q/pal8rletrns.bmp",
         .depth = 8,
         .compression = 1,
         .coding = KCoding::rle8,
         .paletteOffset = 54,
         .paletteEntrySize = 4,
         .paletteCount = 253,
         .pixelOffset = 1066},
        // OS/2 1.x: 3-byte entries from 26, as many as fit before the pixels.
        {.path = "bmpsuite/g/pal8os2.bmp",
         .depth = 8,
         .headerSize = 12,
         .paletteOffset = 26,
         .paletteEntrySize = 3,
         .paletteCount = 256,
         .pixelOffset = 794,
         .stride = 128},
        {.path = "bmpsuite/q/pal8os2sp.bmp",
         .depth = 8,
         .headerSize = 12,
         .paletteOffset = 26,
         .paletteEntrySize = 3,
         .paletteCount = 252,
         .pixelOffset = 782,
         .stride = 128},
        // OS/2 2.x: the short header has no entry count.
        {.path = "bmpsuite/q/pal8os2v2-16.bmp",
         .depth = 8,
         .headerSize = 16,
         .paletteOffset = 30,
         .paletteEntrySize = 4,
         .paletteCount = 256,
         .pixelOffset = 1054,
         .stride = 128},
        {.path = "bmpsuite/q/pal8os2v2.bmp",
         .depth = 8,
         .headerSize = 64,
         .paletteOffset = 78,
         .paletteEntrySize = 4,
         .paletteCount = 252,
         .pixelOffset = 1086,
         .stride = 128},
        // Larger Windows headers: the table after the header, the masks inside it.
        {.path = "bmpsuite/q/rgb32h52.bmp",
         .depth = 32,
         .headerSize = 52,
         .compression = 3,
         .masks = {0xFF000000, 0x0000FF00, 0x000000FF},
         .masksOffset = 54,
         .pixelOffset = 66,
         .stride = 508},
        {.path = "bmpsuite/q/rgba32h56.bmp",
         .depth = 32,
         .headerSize = 56,
         .compression = 3,
         .masks = {0xFF000000, 0x0000FF00, 0x000000FF},
         .alphaMask = 0x00FF0000,
         .masksOffset = 54,
         .pixelOffset = 70,
         .stride = 508},
        {.path = "bmpsuite/g/pal8v4.bmp",
         .depth = 8,
         .headerSize = 108,
         .paletteOffset = 122,
         .paletteEntrySize = 4,
         .paletteCount = 252,
         .pixelOffset = 1130,
         .stride = 128},
        {.path = "bmpsuite/g/pal8v5.bmp",
         .depth = 8,
         .headerSize = 124,
         .paletteOffset = 138,
         .paletteEntrySize = 4,
         .paletteCount = 252,
         .pixelOffset = 1146,
         .stride = 128},
        {.path = "bmpsuite/q/rgba16-5551.bmp",
         .depth = 16,
         .headerSize = 124,
         .compression = 3,
         .masks = {0x7C00, 0x03E0, 0x001F},
         .alphaMask = 0x8000,
         .masksOffset = 54,
         .pixelOffset = 138,
         .stride = 256},
        {.path = "bmpsuite/q/rgb24lprof.bmp",
         .depth = 24,
         .headerSize = 124,
         .pixelOffset = 138,
         .stride = 384},

        // Refused from the headers alone.
        {.path = "bmpsuite/b/badheadersize.bmp", .why = kfBmpHeader},
        {.path = "bmpsuite/q/rgb24jpeg.bmp", .why = kfEmbedded},
        {.path = "bmpsuite/q/pal1huffmsb.bmp", .why = kfOs2Huffman},
        {.path = "bmpsuite/q/rgb24rle24.bmp", .why = kfOs2Rle24},
        {.path = "bmpsuite/b/rletopdown.bmp", .why = kfRle},
        {.path = "bmpsuite/b/badpalettesize.bmp", .why = kfMalformed},

        // Both PNM kinds; the pixels start right after the maximum-value line.
        {.path = "pnm/hopper.ppm",
         .format = KFormat::ppm,
         .width = 128,
         .height = 128,
         .depth = 24,
         .bottomUp = false,
         .headerSize = 0,
         .pixelOffset = 53,
         .stride = 384,
         .maxval = 255},
        {.path = "pnm/hopper.pnm",
         .format = KFormat::ppm,
         .width = 128,
         .height = 128,
         .depth = 24,
         .bottomUp = false,
         .headerSize = 0,
         .pixelOffset = 60,
         .stride = 384,
         .maxval = 255},
        {.path = "pnm/hopper_8bit.pgm",
         .format = KFormat::pgm,
         .width = 128,
         .height = 128,
         .depth = 8,
         .bottomUp = false,
         .headerSize = 0,
         .pixelOffset = 15,
         .stride = 128,
         .maxval = 255},
        {.path = "pnm/16_bit_binary.pgm", .why = kfMaxval},
        {.path = "pnm/hopper_1bit.pbm", .why = kfNotImage},
    };
    for (const Want &w : cases) {
        SCOPED_TRACE(w.path);
        int result = 0;
        const KHeaders h = Describe(TestData() + "/" + w.path, result);
        if (w.why != kfNone) {
            EXPECT_EQ(result, 0);
            // Must directly follow Describe: the reason belongs to the latest engine call, not to
            // this row.
            EXPECT_EQ(KLastFailure(), w.why) << KLastFailureText();
            // A refused file has no description worth comparing.
            continue;
        }
        // An assertion and not an expectation, because comparing the fields of a failed read would
        // only add noise. It ends the whole test, so later rows are not tried.
        ASSERT_EQ(result, 1) << KLastFailureText();
        // The length is not in the table; it is checked against the bytes actually read from disk.
        EXPECT_EQ(h.fileLength, ReadAll(TestData() + "/" + w.path).size());
        EXPECT_EQ(h.format, w.format);
        EXPECT_EQ(h.width, w.width);
        EXPECT_EQ(h.height, w.height);
        EXPECT_EQ(h.depth, w.depth);
        EXPECT_EQ(h.bottomUp, w.bottomUp);
        EXPECT_EQ(h.headerSize, w.headerSize);
        EXPECT_EQ(h.compression, w.compression);
        EXPECT_EQ(h.coding, w.coding);
        EXPECT_EQ(h.paletteOffset, w.paletteOffset);
        EXPECT_EQ(h.paletteEntrySize, w.paletteEntrySize);
        EXPECT_EQ(h.paletteCount, w.paletteCount);
        EXPECT_EQ(h.masks.red, w.masks.red);
        EXPECT_EQ(h.masks.green, w.masks.green);
        EXPECT_EQ(h.masks.blue, w.masks.blue);
        EXPECT_EQ(h.alphaMask, w.alphaMask);
        EXPECT_EQ(h.masksOffset, w.masksOffset);
        EXPECT_EQ(h.pixelOffset, w.pixelOffset);
        EXPECT_EQ(h.stride, w.stride);
        EXPECT_EQ(h.maxval, w.maxval);
    }
}

// The first bytes choose the format in a fixed order, so a file that is a
// PNM by its first two bytes stays one however PNG-like the rest looks.
TEST(Headers, FormatChosenByTheFirstBytesInOrder) {
    using namespace std::string_literals;
    struct Case {
        // The s suffix on the literals keeps embedded zero bytes: "BM\x36\0\0\0"s holds six bytes,
        // where conversion from a plain C string would stop after three.
        std::string bytes;
        bool known;
        // Means something only when known is true; the bmp in the unknown rows is filler.
        KFormat format;
    } cases[] = {
        {"BM\x36\0\0\0"s, true, KFormat::bmp},
        {"P6\n1 1\n255\n"s, true, KFormat::ppm},
        {"P5 1 1 255\n"s, true, KFormat::pgm},
        {"\x89PNG\r\n\x1a\n"s, true, KFormat::png},
        {"\x89PNG\n\x1a\n\0"s, true, KFormat::png},  // line endings converted: refused as PNG
        {"P5NG\r\n\x1a\n"s, true, KFormat::pgm},
        {"P6NG\r\n\x1a\n"s, true, KFormat::ppm},
        {"BMNG\r\n\x1a\n"s, true, KFormat::bmp},
        {"P3\n1 1\n255\n"s, false, KFormat::bmp},
        {"GIF89a\1\0\1\0"s, true, KFormat::gif},
        {"GIF88a"s, true, KFormat::gif},  // refused as GIF, for its version
        {"GI"s, false, KFormat::bmp},
        {"B"s, false, KFormat::bmp},
        {""s, false, KFormat::bmp},
    };
    for (const Case &c : cases) {
        // Set afresh for each case, so that a format found for an earlier one cannot carry over.
        KFormat format = KFormat::bmp;
        const auto *bytes = reinterpret_cast<const unsigned char *>(c.bytes.data());
        // The length passed is the smaller of the string's size and kSniffBytes, so short inputs
        // such as "B" and the empty string are announced at their true length, down to 0.
        const bool known = kheaders::Sniff(bytes, std::min(c.bytes.size(), kheaders::kSniffBytes), format);
        EXPECT_EQ(known, c.known) << c.bytes;
        // If the two disagree, the check above has already failed, and the format would say
        // nothing more.
        if (known && c.known) {
            EXPECT_EQ(format, c.format) << c.bytes;
        }
    }
}

// The names a front end lists come from the same table, each kind once.
TEST(Headers, FormatNamesForFrontEnds) {
    std::vector<std::string> kinds, extensions;
    for (const KFormatNames *names : KFormatList()) {
        kinds.push_back(names->kind);
        // Extensions are joined into one list, so the comparison below fixes both the order of the
        // formats and the order within each.
        extensions.insert(extensions.end(), names->extensions.begin(), names->extensions.end());
        EXPECT_FALSE(names->mediaTypes.empty()) << names->kind;
    }
    // Comparing whole vectors also catches an added, missing or repeated kind, so a new format
    // means updating this list, the extensions and the texts below.
    EXPECT_EQ(kinds, (std::vector<std::string>{"BMP", "PNM", "GIF", "PNG"}));
    EXPECT_EQ(extensions, (std::vector<std::string>{"bmp", "dib", "ppm", "pgm", "pnm", "gif", "png", "apng"}));
    EXPECT_EQ(KFormatKinds(false), "BMP, PNM, GIF or PNG");
    // The Japanese list is not a translation of the English one: it names PPM and PGM separately
    // where the other says PNM.
    EXPECT_EQ(KFormatKinds(true), "BMP、PPM、PGM、GIF、PNG");
    // These functions return C strings, so the characters have to be compared; EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(KFailureText(kfNotImage), "not a BMP, PNM, GIF or PNG file");
    EXPECT_STREQ(KFailureTextJa(kfNotImage), "BMP、PPM、PGM、GIF、PNG のどれでもありません");
    // The rows pin down the rule: case is ignored, the whole extension must match ("a.bmpx"
    // fails), the dot is required ("abmp" and "bmp" fail), and nothing need stand before it
    // (".dib" passes).
    const std::pair<const char *, bool> names[] = {
        {"a.bmp", true},  {"A.BMP", true},    {"x/y.Png", true}, {"s.pnm", true}, {".dib", true},
        {"a.bmpx", false}, {"abmp", false},   {"a.gif", true},  {"a.APNG", true}, {"a.jpg", false}, {"bmp", false}, {"", false},
    };
    for (const auto &[name, image] : names) EXPECT_EQ(KIsImageName(name), image) << name;
}
