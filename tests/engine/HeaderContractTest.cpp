// The public row decoders take whatever headers a caller passes, and the
// refusals name the value that was refused.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "Spawn.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// A 24-bit file of 3 x 2 distinct pixels, opened for reading, with its
// headers as they stand in the file.
struct OpenPicture {
    // Members are destroyed after the destructor's body has run, so the file is closed before dir
    // goes.
    TempDir dir;
    FILE *file = nullptr;
    BmpFileHeader fh;
    BmpInfoHeader ih;
    OpenPicture() {
        BmpBuilder b;
        b.width = 3;
        b.height = 2;  // bottom-up
        b.rows = {Row24({0x010203, 0x040506, 0x070809}), Row24({0x0A0B0C, 0x0D0E0F, 0x101112})};
        const std::string path = dir / "p.bmp";
        WriteAll(path, b.Build());
        file = std::fopen(path.c_str(), "rb");
        fh.bfType = 0x4D42;
        fh.bfOffBits = 54;
        ih.biSize = 40;
        ih.biWidth = 3;
        ih.biHeight = 2;
        ih.biPlanes = 1;
        ih.biBitCount = 24;
        ih.biSizeImage = 0;  // as many writers leave it
    }
    ~OpenPicture() {
        if (file) std::fclose(file);
    }
};

// Whether UTF-8 text holds a hiragana, katakana (full or half width) or CJK
// ideograph: bytes above 0x7F alone would pass Latin-1 accents or mojibake.
bool HasJapanese(const std::string &text) {
    // Steps from one lead byte to the next and decodes three-byte sequences alone, as the ranges
    // tested below lie between U+3040 and U+FF9F, which UTF-8 writes in three bytes.
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // A stray continuation byte (0x80 to 0xBF) counts as one byte, so the step is at least 1
        // and the loop ends on malformed text too.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (length == 3 && i + 2 < text.size()) {
            // E3 81 82 gives 0x3 << 12 | 0x01 << 6 | 0x02 = 0x3042, a hiragana. The full-width
            // bracket U+FF08 falls outside the ranges and does not pass for Japanese.
            const char32_t c = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                               (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
                (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF66 && c <= 0xFF9F))
                return true;
        }
        i += length;
    }
    return false;
}

// Gives an image what the row decoders write into: a size, and three planes of that same size. The
// tests call the decoders directly, without Load, so this has to come first.
void GivePlanes(KRgb &image, int32_t width, int32_t height) {
    image.width = width;
    image.height = height;
    image.red = KRgb::AllocPlane(width, height);
    image.green = KRgb::AllocPlane(width, height);
    image.blue = KRgb::AllocPlane(width, height);
}

}  // namespace

TEST(PublicDecoders, RowLayoutComesFromWidthHeightAndOffsetAlone) {
    // The rows really take 24 bytes: 3 pixels of 3 bytes are padded to a stride of 12, times 2
    // rows. None of these values matches that, yet each decode must give the same pixels.
    for (uint32_t sizeImage : {0u, 1u, 0xFFFFFFFFu}) {
        OpenPicture p;
        ASSERT_NE(p.file, nullptr);
        p.ih.biSizeImage = sizeImage;
        KRgb image;
        GivePlanes(image, 3, 2);
        ASSERT_EQ(image.DecodeRows24(p.fh, p.ih, p.file), 1) << sizeImage;
        // Bottom-up: the second stored row is the top image row.
        EXPECT_EQ(image.red[0][0], 0x0A);
        EXPECT_EQ(image.blue[0][2], 0x12);
        EXPECT_EQ(image.red[1][2], 0x07);
    }
}

TEST(PublicDecoders, HeadersThatDoNotFitThePlanesAreRefused) {
    // INT32_MIN is here because it has no positive counterpart in 32 bits, so its sign cannot
    // simply be dropped as for a top-down height. INT32_MAX is here because at 3 bytes a pixel a
    // row takes 6442450941 bytes, past the range of a 32-bit integer.
    struct Case {
        const char *what;
        int32_t width, height;  // in the header
        int32_t planeWidth, planeHeight;
    } cases[] = {
        {"height 0", 3, 0, 3, 2},
        {"height INT32_MIN", 3, INT32_MIN, 3, 2},
        {"width 0", 0, 2, 3, 2},
        {"negative width", -3, 2, 3, 2},
        {"header wider than the planes", 4, 2, 3, 2},
        {"header taller than the planes", 3, 5, 3, 2},
        {"stride beyond any row buffer", INT32_MAX, 2, 3, 2},
    };
    for (const Case &c : cases) {
        OpenPicture p;
        ASSERT_NE(p.file, nullptr);
        p.ih.biWidth = c.width;
        p.ih.biHeight = c.height;
        KRgb image;
        GivePlanes(image, c.planeWidth, c.planeHeight);
        EXPECT_EQ(image.DecodeRows24(p.fh, p.ih, p.file), 0) << c.what;
        EXPECT_EQ(image.DecodeRows8(p.fh, p.ih, BmpPalette{}, p.file), 0) << c.what;
        EXPECT_EQ(image.DecodeRows32(p.fh, p.ih, ColorMasks{}, p.file), 0) << c.what;
    }
    // No planes at all.
    OpenPicture p;
    KRgb image;
    image.width = 3;
    image.height = 2;
    EXPECT_EQ(image.DecodeRows24(p.fh, p.ih, p.file), 0);
}

TEST(PublicDecoders, WideMasksAreNarrowedEvenWhenNeverSettled) {
    OpenPicture p;
    ASSERT_NE(p.file, nullptr);
    KRgb image;
    GivePlanes(image, 1, 2);
    // The headers now describe the same bytes as 32-bit pixels with a stride of 4, so the two rows
    // take the first 8 of the file's 24 bytes of pixel data.
    p.ih.biWidth = 1;
    p.ih.biBitCount = 32;
    // The first stored row starts 03 02 01 06: the word 0x06010203, which
    // goes to the bottom row. Each mask keeps its top 8 bits.
    ASSERT_EQ(image.DecodeRows32(p.fh, p.ih, ColorMasks{0xFFFFFFFFu, 0xFFFF0000u, 0x0000FFFFu}, p.file), 1);
    // The full mask keeps bits 24 to 31, and so does 0xFFFF0000, both giving 0x06. The mask
    // 0x0000FFFF covers 0x0203 and keeps bits 8 to 15, giving 0x02.
    EXPECT_EQ(image.red[1][0], 0x06);
    EXPECT_EQ(image.green[1][0], 0x06);
    EXPECT_EQ(image.blue[1][0], 0x02);
}

// The numbers a text holds, in order: what "naming the value" means for both
// languages.
static std::vector<std::string> NumbersIn(const std::string &text) {
    std::vector<std::string> numbers;
    std::string current;
    for (char c : text + " ") {
        // A run may start with a minus sign and may take an x right after a lone 0, so -2 and
        // 0x00000F0F each stay in one piece, while the x of "-2 x 2" is left out. The cast matters
        // for the Japanese text, as isxdigit is undefined for negative char values.
        if (std::isxdigit(static_cast<unsigned char>(c)) || (c == 'x' && current == "0") ||
            (c == '-' && current.empty())) {
            current += c;
        } else {
            // Ordinary words also leave runs of the letters a to f, such as the "de" of "depth";
            // without a decimal digit they are dropped.
            if (current.find_first_of("0123456789") != std::string::npos) numbers.push_back(current);
            current.clear();
        }
    }
    return numbers;
}

TEST(Reasons, NameTheRefusedValueInBothLanguages) {
    auto bmp = [](void (*tweak)(BmpBuilder &)) {
        BmpBuilder b;
        b.width = 2;
        b.height = 2;
        b.rows = {Row24({1, 2}), Row24({3, 4})};
        tweak(b);
        return b.Build();
    };
    struct Case {
        const char *what;
        Bytes bytes;
        KFailure why;
        std::string text, ja;
    } cases[] = {
        {"bit depth", bmp([](BmpBuilder &b) { b.bitCount = 2; }), kfBitDepth, "unsupported bit depth 2",
         "2 ビットには対応していません"},
        {"header size", bmp([](BmpBuilder &b) { b.infoSize = 100; }), kfBmpHeader,
         "unsupported BMP header (100 bytes)", "100 バイトの BMP ヘッダーには対応していません"},
        {"width", bmp([](BmpBuilder &b) { b.width = -2; }), kfDimensions, "dimensions not valid (-2 x 2)",
         "幅または高さが正しくありません（-2 × 2）"},
        {"too large", bmp([](BmpBuilder &b) { b.width = 70000, b.height = 70000; }), kfTooLarge,
         "picture too large for the format (70000 x 70000)", "画像が大きすぎて扱えません（70000 × 70000）"},
        {"mask", bmp([](BmpBuilder &b) {
             // 0xF0F sets bits 0 to 3 and 8 to 11 with a gap between them; the refusal names it as
             // eight hex digits.
             b.bitCount = 16, b.compression = 3, b.masks = {0xF0F, 0xF0, 0};
         }),
         kfMasks, "colour mask 0x00000F0F not contiguous", "色マスク 0x00000F0F が連続していません"},
        {"16-bit samples", FromString("P5\n2 2\n65535\n" + std::string(8, 'x')), kfMaxval,
         "maximum sample value 65535 not supported", "最大値 65535 の PPM/PGM には対応していません"},
        {"maxval 0", FromString("P6\n1 1\n0\nxxx"), kfMaxval, "maximum sample value 0 not supported",
         "最大値 0 の PPM/PGM には対応していません"},
        {"PNM width", FromString("P6\n0 2\n255\n"), kfDimensions, "dimensions not valid (0 x 2)",
         "幅または高さが正しくありません（0 × 2）"},
        {"PNM side", FromString("P6\n1 99999999999\n255\n"), kfTooLarge,
         "picture too large (a side of more than 2147483647 pixels)",
         "画像が大きすぎて扱えません（一辺が 2147483647 ピクセルを超えています）"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "f";
        WriteAll(path, c.bytes);
        KRgb image;
        // The reason and both texts are read straight after this call, because a later load
        // replaces them, as the end of this test shows.
        EXPECT_EQ(image.Load(path.c_str()), 0);
        EXPECT_EQ(KLastFailure(), c.why);
        EXPECT_EQ(std::string(KLastFailureText()), c.text);
        EXPECT_EQ(std::string(KLastFailureTextJa()), c.ja);
        // The exact words are already pinned above; this also catches a row of the table whose two
        // languages were edited to name different values.
        EXPECT_EQ(NumbersIn(KLastFailureTextJa()), NumbersIn(KLastFailureText()));
    }
    // A success clears the words, and a reason without a value keeps its
    // general words.
    TempDir dir;
    const std::string path = dir / "text";
    WriteAll(path, FromString("hello"));
    KRgb image;
    EXPECT_EQ(image.Load(path.c_str()), 0);
    EXPECT_EQ(std::string(KLastFailureText()), KFailureText(kfNotImage));
    EXPECT_EQ(std::string(KLastFailureTextJa()), KFailureTextJa(kfNotImage));
    WriteAll(path, bmp([](BmpBuilder &) {}));
    EXPECT_EQ(image.Load(path.c_str()), 1);
    EXPECT_EQ(std::string(KLastFailureText()), "no error");
    EXPECT_EQ(std::string(KLastFailureTextJa()), KFailureTextJa(kfNone));
}

// Every reason, up to the last, has words of its own in both languages, the
// Japanese ones in Japanese; so has success, which no reason may read like.
TEST(Reasons, EveryReasonHasWordsOfItsOwnInBothLanguages) {
    std::set<std::string> english, japanese, codes;
    for (int i = kfNone; i < kfReasonCount; ++i) {
        const auto failure = static_cast<KFailure>(i);
        SCOPED_TRACE(i);
        const char *en = KFailureText(failure), *ja = KFailureTextJa(failure);
        ASSERT_NE(en, nullptr);
        ASSERT_NE(ja, nullptr);
        SCOPED_TRACE(en);
        EXPECT_STRNE(en, "");
        EXPECT_STRNE(ja, "");
        EXPECT_TRUE(english.insert(en).second) << "English words shared";
        EXPECT_TRUE(japanese.insert(ja).second) << "Japanese words shared";
        EXPECT_TRUE(HasJapanese(ja)) << ja;
        EXPECT_STRNE(en, "unknown error");
        // A code of its own, as a script writes it.
        const std::string code = KFailureCode(failure);
        EXPECT_TRUE(codes.insert(code).second) << "code shared: " << code;
        EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos) << code;
    }
    // Only what names a file no longer as it was says the write began.
    for (int i = kfNone; i < kfReasonCount; ++i) {
        const auto failure = static_cast<KFailure>(i);
        const bool began = failure == kfCopyKept || failure == kfWrittenAsNew || failure == kfOtherFileKept;
        EXPECT_EQ(KOutcome(failure).WriteBegan(), began) << KFailureText(failure);
    }
    // The bound has no words of its own: it reads as a value outside the
    // enumeration does.
    const auto outside = static_cast<KFailure>(kfReasonCount + 1);
    EXPECT_STREQ(KFailureText(kfReasonCount), KFailureText(outside));
    EXPECT_STREQ(KFailureTextJa(kfReasonCount), KFailureTextJa(outside));
}

TEST(PeekSize, SizeFromTheHeadersAloneOrTheLoadsReason) {
    BmpBuilder small;
    small.width = 3;
    small.height = -2;
    small.rows = {Row24({1, 2, 3}), Row24({4, 5, 6})};
    // The copy keeps the height of -2, so this is a top-down run-length file.
    BmpBuilder rle = small;
    rle.bitCount = 8;
    rle.compression = 1;
    // For a refused file, width and height are fillers that the loop does not compare. The PGM
    // holds all 4 x 5 = 20 samples; the PPM needs 60 bytes and has 3.
    struct Case {
        const char *what;
        Bytes bytes;
        int result;
        int32_t width, height;
        KFailure why;
    } cases[] = {
        {"small BMP", small.Build(), 1, 3, 2, kfNone},
        {"PGM", FromString("P5\n# c\n4 5\n255\n" + std::string(20, 'x')), 1, 4, 5, kfNone},
        {"text", FromString("hello"), 0, 0, 0, kfNotImage},
        {"run-length coded", rle.Build(), 0, 0, 0, kfRle},
        {"rows missing", FromString("P6\n4 5\n255\nxyz"), 0, 0, 0, kfTruncated},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string path = dir / "f";
        WriteAll(path, c.bytes);
        int32_t width = -1, height = -1;
        EXPECT_EQ(KPeekSize(path.c_str(), width, height), c.result) << c.what;
        EXPECT_EQ(KLastFailure(), c.why) << c.what;
        if (c.result) {
            EXPECT_EQ(width, c.width) << c.what;
            EXPECT_EQ(height, c.height) << c.what;
        }
    }
}

// A picture far beyond memory's reach is measured without its planes (one
// of them would take 3.4 GB).
TEST(PeekSize, AGiantCostsOnlyItsHeaders) {
#ifdef _WIN32
    GTEST_SKIP() << "measured in a forked child from its own peak; Windows has no fork";
#else
    TempDir dir;
    const std::string path = dir / "giant.pgm";
    const std::string header = "P5\n60000 60000\n255\n";
    WriteAll(path, FromString(header));
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(header.size()) + 60000ll * 60000ll), 0);  // sparse
    const int grown = GrowthInChild(16 * 1024, [&] {
        int32_t width = 0, height = 0;
        return KPeekSize(path.c_str(), width, height) == 1 && width == 60000 && height == 60000;
    });
    EXPECT_EQ(grown, 0) << "1: grew past 16 MiB; 2: not peeked";
#endif
}
