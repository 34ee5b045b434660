// PNG read and rewrite, checked against libpng as an independent decoder:
// PngSuite walked through its manifest, and small files built here for the
// chunk rules, the tRNS key, 16-bit matching, grey depths and refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#ifdef TAVELIN_HAVE_LIBPNG
#include <png.h>
#endif
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "PngFiles.h"
#include "Spawn.h"
#include "SystemFiles.h"
#include "TestFiles.h"
#include "os/KWriter.h"
#include "png/Png.h"

using namespace testfiles;

namespace {

// A picture as libpng reads it, every channel widened to 16 bits (an 8-bit c
// as c * 257, a grey sample of depth d < 8 first scaled to 8 bits), RGBA.
struct Wide {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> rgba;
    const uint16_t *At(size_t i) const { return &rgba[4 * i]; }
};

#ifdef TAVELIN_HAVE_LIBPNG
// libpng's decode of a file: wide (16 bits a channel) or 8 bits a channel
// (16-bit samples by their top byte). False when libpng refuses it.
bool Libpng(const std::string &path, bool wide, Wide &out, std::vector<uint8_t> *rgba8 = nullptr) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    std::vector<uint8_t> pixels;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    if (wide)
        png_set_expand_16(png);
    else
        png_set_strip_16(png);
    if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    pixels.resize(rowBytes * h);
    for (uint32_t y = 0; y < h; ++y) rows.push_back(pixels.data() + y * rowBytes);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    out.width = w;
    out.height = h;
    out.rgba.resize(size_t{4} * w * h);
    for (size_t i = 0; i < out.rgba.size(); ++i)
        out.rgba[i] = wide ? static_cast<uint16_t>(pixels[2 * i] << 8 | pixels[2 * i + 1]) : pixels[i];
    if (rgba8) rgba8->assign(pixels.begin(), pixels.end());
    return true;
}

kpix::SwapColour Colour(int r, int g, int b) {
    return kpix::ColourOf(r, g, b);
}
#endif

// The engine's entries on a path.
int Examine(const std::string &path, kpix::SwapColour c1, kpix::SwapColour c2, kpng::Examination &e) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    const int result = kpng::Examine(f, KColourRule::Swap(c1, c2), e);
    std::fclose(f);
    return result;
}

// The producer on its own: the rewritten file into a block writer over a
// new file's descriptor.
bool Rewrite(const std::string &path, kpix::SwapColour c1, kpix::SwapColour c2, const kpng::Examination &e,
             const std::string &outPath) {
    FILE *f = std::fopen(path.c_str(), "rb");
    const int fd = CreateOutput(outPath);
    bool ok = false;
    {
        kfile::BlockWriter out(fd, 4096);
        ok = f && fd >= 0 && kpng::Rewrite(f, KColourRule::Swap(c1, c2), e, out) && out.Error() == 0;
    }
    if (f) std::fclose(f);
    if (fd >= 0) CloseOutput(fd);
    return ok;
}

#ifdef TAVELIN_HAVE_LIBPNG
std::vector<uint8_t> DecodeOurs(const std::string &path, kpng::Header &header) {
    FILE *f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> rgba;
    const int ok = kpng::Decode(f, header, [&](const kpng::Span &s) {
        if (rgba.empty()) rgba.resize(size_t{4} * header.width * header.height);
        for (uint32_t i = 0; i < s.count; ++i)
            std::copy_n(s.rgba + 4 * i, 4, &rgba[4 * (size_t(s.y) * header.width + s.x0 + i * s.dx)]);
        return true;
    });
    std::fclose(f);
    return ok ? rgba : std::vector<uint8_t>{};
}

// The swap rule on libpng's wide decode: colour c matches a pixel whose
// channels are all c * 257; alpha stays.
Wide ExpectedSwap(const Wide &in, kpix::SwapColour c1, kpix::SwapColour c2, uint64_t &first,
                  uint64_t &second) {
    Wide out = in;
    first = second = 0;
    auto is = [](const uint16_t *p, kpix::SwapColour c) {
        return c.active && p[0] == c.r * 257 && p[1] == c.g * 257 && p[2] == c.b * 257;
    };
    auto put = [](uint16_t *p, kpix::SwapColour c) {
        p[0] = static_cast<uint16_t>(c.r * 257), p[1] = static_cast<uint16_t>(c.g * 257);
        p[2] = static_cast<uint16_t>(c.b * 257);
    };
    for (size_t i = 0; i < size_t{in.width} * in.height; ++i) {
        uint16_t *p = &out.rgba[4 * i];
        if (is(in.At(i), c1)) {
            ++first;
            put(p, c2);
        } else if (is(in.At(i), c2)) {
            ++second;
            put(p, c1);
        }
    }
    return out;
}

// Two colours of the picture that a swap can match: the first and the last
// pixel whose channels are all whole multiples of 257, different if it can.
void PickColours(const Wide &w, kpix::SwapColour &c1, kpix::SwapColour &c2) {
    c1 = Colour(0, 0, 0);
    c2 = Colour(255, 255, 255);
    const size_t n = size_t{w.width} * w.height;
    auto matchable = [&](size_t i) {
        return w.At(i)[0] % 257 == 0 && w.At(i)[1] % 257 == 0 && w.At(i)[2] % 257 == 0;
    };
    auto colourAt = [&](size_t i) { return Colour(w.At(i)[0] / 257, w.At(i)[1] / 257, w.At(i)[2] / 257); };
    size_t first = n;
    for (size_t i = 0; i < n && first == n; ++i)
        if (matchable(i)) first = i;
    if (first == n) return;
    c1 = colourAt(first);
    for (size_t i = n; i-- > first;)
        if (matchable(i) && !std::equal(w.At(i), w.At(i) + 3, w.At(first))) {
            c2 = colourAt(i);
            return;
        }
}

#endif

// The chunk rule: every chunk other than the image data, a palette
// picture's PLTE and tRNS comes out byte for byte in the same order, with the
// new IDAT run where the old one stood, and the bytes after IEND as they
// were. Unknown chunks unsafe to copy are gone when the picture changed.
void ExpectChunkRule(const Bytes &in, const Bytes &out, bool pictureChanged) {
    size_t inEnd = 0, outEnd = 0;
    const std::vector<ChunkSpan> a = PngChunkList(in, &inEnd), b = PngChunkList(out, &outEnd);
    ASSERT_FALSE(b.empty());
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 8, out.begin())) << "signature";
    auto mayDiffer = [](const std::string &t) { return t == "IDAT" || t == "PLTE" || t == "tRNS"; };
    static const char *kKnown[] = {"gAMA", "cHRM", "sRGB", "iCCP", "tEXt", "zTXt", "iTXt", "pHYs", "tIME",
                                   "bKGD", "sBIT", "hIST", "eXIf", "sPLT", "tRNS", "cICP", "mDCV", "cLLI"};
    auto dropped = [&](const std::string &t) {
        const bool unsafe = t[0] >= 'a' && t[3] >= 'A' && t[3] <= 'Z';
        return pictureChanged && unsafe &&
               std::find(std::begin(kKnown), std::end(kKnown), t) == std::end(kKnown);
    };
    // Chunk types with each IDAT run shown once.
    auto shape = [&](const std::vector<ChunkSpan> &list, bool skipDropped) {
        std::vector<std::string> s;
        for (const ChunkSpan &c : list) {
            if (skipDropped && dropped(c.type)) continue;
            if (c.type == "IDAT" && !s.empty() && s.back() == "IDAT") continue;
            s.push_back(c.type);
        }
        return s;
    };
    EXPECT_EQ(shape(a, true), shape(b, false));
    size_t j = 0;
    for (const ChunkSpan &c : a) {
        if (mayDiffer(c.type) || dropped(c.type)) continue;
        while (j < b.size() && b[j].type != c.type) ++j;
        ASSERT_LT(j, b.size()) << c.type << " missing";
        EXPECT_TRUE(c.size == b[j].size && std::equal(in.begin() + c.offset, in.begin() + c.offset + c.size,
                                                      out.begin() + b[j].offset))
            << c.type << " changed";
        ++j;
    }
    EXPECT_EQ(Bytes(in.begin() + inEnd, in.end()), Bytes(out.begin() + outEnd, out.end()))
        << "bytes after IEND";
}

#ifdef TAVELIN_HAVE_LIBPNG
// The engine's load: planes as libpng's 8-bit decode, and an alpha plane
// exactly when some pixel is not opaque.
void ExpectLoadedAs(const std::string &path, const std::vector<uint8_t> &rgba) {
    KRgb image;
    ASSERT_EQ(image.Load(path.c_str()), 1) << KLastFailureText();
    int32_t width = 0, height = 0;
    ASSERT_EQ(KPeekSize(path.c_str(), width, height), 1);
    EXPECT_EQ(width, image.width);
    EXPECT_EQ(height, image.height);
    bool translucent = false;
    int wrong = 0;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            const uint8_t *p = &rgba[4 * (size_t(y) * image.width + x)];
            translucent |= p[3] != 255;
            wrong += image.red[y][x] != p[0] || image.green[y][x] != p[1] || image.blue[y][x] != p[2] ||
                     (image.alpha && image.alpha[y][x] != p[3]);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(image.alpha != nullptr, translucent);
}

std::vector<std::map<std::string, std::string>> ReadManifest(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::map<std::string, std::string>> rows;
    std::string line, field;
    std::vector<std::string> columns;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        while (std::getline(s, field, '\t')) fields.push_back(field);
        if (columns.empty()) {
            columns = fields;
            continue;
        }
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < columns.size(); ++i) row[columns[i]] = i < fields.size() ? fields[i] : "";
        rows.push_back(row);
    }
    return rows;
}
#endif

}  // namespace

// Every PngSuite file is decoded as libpng decodes it or refused; each
// decodable one is swapped with two colours it holds, and the result must
// decode (by libpng) to the input with exactly those pixels exchanged, keep
// every other chunk byte for byte and stay about as small.
TEST(PngSuite, DecodedOrRefusedAndSwappedByTheRules) {
#ifndef TAVELIN_HAVE_LIBPNG
    GTEST_SKIP() << "checked against libpng, which this build lacks (Debian has no MinGW build of it)";
#else
    const std::string folder = TestData() + "/pngsuite";
    const auto rows = ReadManifest(folder + "/manifest.tsv");
    ASSERT_GT(rows.size(), 150u);
    int refused = 0, rewritten = 0;
    for (const auto &row : rows) {
        const std::string name = row.at("file"), path = folder + "/" + name;
        SCOPED_TRACE(name);
        kpng::Examination e;
        if (row.at("expect") == "refuse") {
            ++refused;
            EXPECT_EQ(Examine(path, Colour(0, 0, 0), Colour(255, 255, 255), e), 0);
            EXPECT_NE(KLastFailure(), kfNone);
            kpng::Header h;
            EXPECT_TRUE(DecodeOurs(path, h).empty());
            KRgb image;
            EXPECT_EQ(image.Load(path.c_str()), 0);
            EXPECT_NE(KLastFailure(), kfNotImage) << "refused as PNG, with a PNG reason";
            continue;
        }
        Wide narrow, wide;
        std::vector<uint8_t> reference;
        ASSERT_TRUE(Libpng(path, false, narrow, &reference));
        ASSERT_TRUE(Libpng(path, true, wide));
        kpng::Header header;
        EXPECT_EQ(DecodeOurs(path, header), reference) << KLastFailureText();
        ExpectLoadedAs(path, reference);

        kpix::SwapColour c1, c2;
        PickColours(wide, c1, c2);
        uint64_t first = 0, second = 0;
        const Wide expected = ExpectedSwap(wide, c1, c2, first, second);
        ASSERT_EQ(Examine(path, c1, c2, e), 1) << KLastFailureText();
        EXPECT_EQ(e.found.first, first);
        EXPECT_EQ(e.found.second, second);
        const bool palette = header.colourType == 3;
        EXPECT_EQ(e.changed.total(), first + second);
        if (!e.Writes()) {
            EXPECT_EQ(first + second, 0u);
            continue;
        }
        ++rewritten;
        TempDir dir;
        ASSERT_TRUE(Rewrite(path, c1, c2, e, dir / "out.png")) << KLastFailureText();
        const Bytes in = ReadAll(path), out = ReadAll(dir / "out.png");
        Wide back;
        ASSERT_TRUE(Libpng(dir / "out.png", true, back));
        EXPECT_TRUE(back.rgba == expected.rgba) << "pixels after the swap";
        ExpectChunkRule(in, out, true);
        if (palette) {
            // Only the palette's entries and its CRC change.
            ASSERT_EQ(out.size(), in.size());
            const std::vector<ChunkSpan> chunks = PngChunkList(in);
            const auto plte =
                std::find_if(chunks.begin(), chunks.end(), [](auto &c) { return c.type == "PLTE"; });
            ASSERT_NE(plte, chunks.end());
            for (size_t i = 0; i < in.size(); ++i) {
                const bool inPlte = i >= plte->offset + 8 && i < plte->offset + plte->size;
                EXPECT_TRUE(in[i] == out[i] || inPlte) << "byte " << i;
            }
        }
        const double limit = std::max(in.size() * 1.10, in.size() + 16.0);
        EXPECT_LE(out.size(), limit) << "grew from " << in.size();
        if (name.rfind("z00", 0) == 0) {
            EXPECT_LT(out.size(), in.size());
        }
    }
    EXPECT_EQ(refused, 14);
    EXPECT_GT(rewritten, 120);
#endif
}

namespace {

Bytes Rgb8(std::initializer_list<uint32_t> pixels) {
    Bytes row;
    for (uint32_t p : pixels) row.insert(row.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    return row;
}

Bytes Text(const std::string &keyword, const std::string &text) {
    Bytes d(keyword.begin(), keyword.end());
    d.push_back(0);
    d.insert(d.end(), text.begin(), text.end());
    return PngChunk("tEXt", d);
}

Bytes Key16(std::initializer_list<uint16_t> values) {
    Bytes d;
    for (uint16_t v : values) d.insert(d.end(), {uint8_t(v >> 8), uint8_t(v)});
    return PngChunk("tRNS", d);
}

// What became of one file under the swap.
struct Outcome {
    int examined = 0;
    KFailure why = kfNone;
    std::string text;
    kpng::Examination e;
    Bytes out;  // empty when nothing was written
};

// Examines and, when some byte changes, rewrites png; every rewrite must
// decode (by libpng) to the input with exactly the matching pixels
// exchanged and keep the chunk rule.
Outcome Swap(const Bytes &png, kpix::SwapColour c1, kpix::SwapColour c2) {
    Outcome o;
    TempDir dir;
    WriteAll(dir / "in.png", png);
    o.examined = Examine(dir / "in.png", c1, c2, o.e);
    o.why = KLastFailure();
    o.text = KLastFailureText();
    if (!o.examined || !o.e.Writes()) return o;
    EXPECT_TRUE(Rewrite(dir / "in.png", c1, c2, o.e, dir / "out.png")) << KLastFailureText();
    o.out = ReadAll(dir / "out.png");
#ifdef TAVELIN_HAVE_LIBPNG
    Wide in, back;
    EXPECT_TRUE(Libpng(dir / "in.png", true, in));
    EXPECT_TRUE(Libpng(dir / "out.png", true, back)) << "libpng refuses the output";
    uint64_t first = 0, second = 0;
    EXPECT_TRUE(back.rgba == ExpectedSwap(in, c1, c2, first, second).rgba) << "pixels after the swap";
    EXPECT_EQ(o.e.found.first, first);
    EXPECT_EQ(o.e.found.second, second);
#endif
    ExpectChunkRule(png, o.out, o.e.changed.total() > 0 || o.e.paletteChanges);
    return o;
}

const uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF;

}  // namespace

// Chunks before and after the image data, private ones among them, stay
// byte for byte in their places; a private chunk marked unsafe to copy goes
// once the picture changes, and a file with nothing to change is not
// rewritten at all.
TEST(PngChunks, KeptInPlaceAroundTheNewImageData) {
    PngBuilder b;
    b.width = 3;
    b.height = 2;
    b.rows = {Rgb8({kRed, kBlue, kGreen}), Rgb8({kBlue, kRed, kWhite})};
    b.before = {Text("Title", "before"), PngChunk("prVt", FromString("safe")),
                PngChunk("prVT", FromString("bound"))};
    b.after = {Text("Comment", "after"), PngChunk("prvt", FromString("late")),
               PngChunk("prvT", FromString("x"))};
    b.trailing = FromString("bytes after IEND");
    b.idatPiece = 7;  // many IDAT chunks in: one run out
    const Bytes png = b.Build();

    const Outcome swapped = Swap(png, kpix::ColourOf(255, 0, 0), kpix::ColourOf(0, 0, 255));
    ASSERT_EQ(swapped.examined, 1) << swapped.text;
    EXPECT_EQ(swapped.e.changed.total(), 4u);
    std::vector<std::string> types;
    for (const ChunkSpan &c : PngChunkList(swapped.out)) types.push_back(c.type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "prVt", "IDAT", "tEXt", "prvt", "IEND"}));

    const Outcome absent = Swap(png, kpix::ColourOf(1, 2, 3), kpix::ColourOf(4, 5, 6));
    ASSERT_EQ(absent.examined, 1);
    EXPECT_FALSE(absent.e.Writes());
    const Outcome same = Swap(png, kpix::ColourOf(255, 0, 0), kpix::ColourOf(255, 0, 0));
    ASSERT_EQ(same.examined, 1);
    EXPECT_EQ(same.e.found.first, 2u);
    EXPECT_FALSE(same.e.Writes());
}

// The tRNS key follows its colour, so transparent pixels stay transparent;
// where an untouched pixel would change its transparency the file is refused.
TEST(PngTrns, KeyFollowsItsColourOrTheFileIsRefused) {
    struct Case {
        const char *what;
        uint8_t colourType, depth;
        std::vector<Bytes> rows;
        Bytes key;
        kpix::SwapColour c1, c2;
        KFailure why;
        Bytes newKey;  // the tRNS data written; empty when tRNS stays
    } cases[] = {
        {"key on colour 1",
         2,
         8,
         {Rgb8({kRed, kBlue, kGreen})},
         Key16({255, 0, 0}),
         kpix::ColourOf(255, 0, 0),
         kpix::ColourOf(0, 0, 255),
         kfNone,
         Bytes{0, 0, 0, 0, 0, 255}},
        {"key on colour 2",
         2,
         8,
         {Rgb8({kRed, kBlue, kGreen})},
         Key16({0, 0, 255}),
         kpix::ColourOf(255, 0, 0),
         kpix::ColourOf(0, 0, 255),
         kfNone,
         Bytes{0, 255, 0, 0, 0, 0}},
        {"key colour absent, key still swapped",
         2,
         8,
         {Rgb8({kGreen, kWhite})},
         Key16({255, 0, 0}),
         kpix::ColourOf(255, 0, 0),
         kpix::ColourOf(0, 0, 255),
         kfNone,
         Bytes{0, 0, 0, 0, 0, 255}},
        {"clamped colour 2 already opaque in the picture",
         2,
         8,
         {Rgb8({kBlue, kRed})},
         Key16({0, 0, 255}),
         kpix::ColourOf(0, 0, 255),
         kpix::ColourOf(300, 0, 0),
         kfPngTransparency,
         {}},
        {"16-bit grey key",
         0,
         16,
         {Bytes{0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF}},
         Key16({0x8080}),
         kpix::ColourOf(128, 128, 128),
         kpix::ColourOf(255, 255, 255),
         kfNone,
         Bytes{0xFF, 0xFF}},
        {"4-bit grey key",
         0,
         4,
         {Bytes{0x0F, 0x30}},
         Key16({3}),
         kpix::ColourOf(51, 51, 51),
         kpix::ColourOf(0, 0, 0),
         kfNone,
         Bytes{0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PngBuilder b;
        b.width = c.colourType == 0 ? (c.depth == 16 ? 3 : 4) : static_cast<uint32_t>(c.rows[0].size() / 3);
        b.height = 1;
        b.colourType = c.colourType;
        b.depth = c.depth;
        b.rows = c.rows;
        b.before = {c.key};
        const Outcome o = Swap(b.Build(), c.c1, c.c2);
        EXPECT_EQ(o.why, c.why) << o.text;
        if (c.why != kfNone) {
            EXPECT_EQ(o.examined, 0);
            continue;
        }
        ASSERT_EQ(o.examined, 1);
        ASSERT_FALSE(o.out.empty());
        for (const ChunkSpan &chunk : PngChunkList(o.out)) {
            if (chunk.type != "tRNS") continue;
            const auto data = o.out.begin() + static_cast<long>(chunk.offset);
            EXPECT_EQ(Bytes(data + 8, data + static_cast<long>(chunk.size) - 4), c.newKey);
        }
    }
}

// A small picture's image data is encoded anew a few ways, cheapest first,
// and comes out at about its own size however it was stored: a sprite of
// flat colours (long runs, where the slowest compressors are slowest) and a
// smooth gradient (where only some filters keep it small), each filtered
// one way for every row, at a fast and at the highest zlib level.
TEST(PngSmallPictures, RewrittenAtAboutTheirOwnSize) {
    const auto sprite = [](uint32_t x, uint32_t y) -> uint32_t {
        const int dx = int(x) - 30, dy = int(y) - 34;
        if (dx * dx + dy * dy <= 18 * 18) return (x / 8 + y / 8) % 3 ? kRed : kBlue;
        if (x > 44 && y < 12) return 0x145A1E;
        return 0xFF00FF;
    };
    const auto gradient = [](uint32_t x, uint32_t y) -> uint32_t {
        if (x < 6 && y < 6) return x < 3 ? kRed : kBlue;
        return (x * 4) << 16 | (y * 4) << 8 | (128 + x - y);
    };
    for (const bool flat : {true, false})
        for (const uint8_t filter : {0, 1, 2})
            for (const int level : {1, 9}) {
                SCOPED_TRACE(std::string(flat ? "sprite" : "gradient") + ", filter " +
                             std::to_string(filter) + ", level " + std::to_string(level));
                PngBuilder b;
                b.width = b.height = 64;
                b.filter = filter;
                b.level = level;
                for (uint32_t y = 0; y < b.height; ++y) {
                    Bytes row;
                    for (uint32_t x = 0; x < b.width; ++x) {
                        const uint32_t p = flat ? sprite(x, y) : gradient(x, y);
                        row.insert(row.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
                    }
                    b.rows.push_back(row);
                }
                const Bytes png = b.Build();
                const Outcome o = Swap(png, kpix::ColourOf(255, 0, 0), kpix::ColourOf(0, 0, 255));
                ASSERT_EQ(o.examined, 1) << o.text;
                ASSERT_FALSE(o.out.empty());
                EXPECT_LE(double(o.out.size()), double(png.size()) * 1.02) << "grew from " << png.size();
            }
}

// A 16-bit sample matches an 8-bit colour c only at c x 257 and is written
// back that way; a grey picture holds only greys on its depth's steps.
TEST(PngSamples, WideSamplesAndGreyStepsFollowTheirRules) {
    struct Case {
        const char *what;
        uint8_t colourType, depth;
        uint32_t width;
        Bytes row;
        kpix::SwapColour c1, c2;
        KFailure why;
        uint64_t changed;
        const char *named;  // in the reason
    } cases[] = {
        {"16-bit red only at 65535", 2, 16, 3,
         Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
         kpix::ColourOf(255, 0, 0), kpix::ColourOf(0, 0, 255), kfNone, 2, ""},
        {"16-bit with alpha kept", 6, 16, 1, Bytes{0x12, 0x12, 0x34, 0x34, 0x56, 0x56, 0x00, 0x07},
         kpix::ColourOf(0x12, 0x34, 0x56), kpix::ColourOf(1, 2, 3), kfNone, 1, ""},
        {"8-bit grey and alpha", 4, 8, 2, Bytes{10, 0, 20, 128}, kpix::ColourOf(10, 10, 10),
         kpix::ColourOf(20, 20, 20), kfNone, 2, ""},
        {"4-bit grey reads 15 as 255", 0, 4, 2, Bytes{0xF0}, kpix::ColourOf(255, 255, 255),
         kpix::ColourOf(17, 17, 17), kfNone, 1, ""},
        {"1-bit grey", 0, 1, 9, Bytes{0xAA, 0x80}, kpix::ColourOf(0, 0, 0), kpix::ColourOf(255, 255, 255),
         kfNone, 9, ""},
        {"4-bit grey cannot hold red", 0, 4, 2, Bytes{0x0F}, kpix::ColourOf(0, 0, 0),
         kpix::ColourOf(255, 0, 0), kfPngUnstorable, 0,
         "255,0,0 cannot be stored in this 4-bit grey PNG; the nearest it holds is 85,85,85"},
        {"4-bit grey has no 16", 0, 4, 2, Bytes{0x0F}, kpix::ColourOf(0, 0, 0), kpix::ColourOf(16, 16, 16),
         kfPngUnstorable, 0, "nearest it holds is 17,17,17"},
        {"8-bit grey cannot hold a colour", 0, 8, 1, Bytes{10}, kpix::ColourOf(10, 10, 10),
         kpix::ColourOf(20, 21, 20), kfPngUnstorable, 0, "20,21,20"},
        {"an unstorable colour nobody needs", 0, 8, 1, Bytes{10}, kpix::ColourOf(0, 0, 0),
         kpix::ColourOf(255, 0, 0), kfNone, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PngBuilder b;
        b.width = c.width;
        b.colourType = c.colourType;
        b.depth = c.depth;
        b.rows = {c.row};
        b.filter = 1;
        const Outcome o = Swap(b.Build(), c.c1, c.c2);
        EXPECT_EQ(o.why, c.why) << o.text;
        EXPECT_NE(o.text.find(c.named), std::string::npos) << o.text;
        if (c.why == kfNone) {
            EXPECT_EQ(o.e.changed.total(), c.changed);
        }
    }
}

namespace {

// A small valid truecolour picture: 2 x 2, red and blue, one IDAT.
PngBuilder Small() {
    PngBuilder b;
    b.width = 2;
    b.height = 2;
    b.rows = {Rgb8({kRed, kBlue}), Rgb8({kBlue, kRed})};
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The bytes of the file from chunk `from` up to chunk `to` (indices; -1 for
// the end).
Bytes Chunks(const Bytes &png, size_t from, long to = -1) {
    const std::vector<ChunkSpan> list = PngChunkList(png);
    const size_t begin = from == 0 ? 0 : list.at(from).offset;
    const size_t end = to < 0 ? png.size() : list.at(static_cast<size_t>(to)).offset;
    return Bytes(png.begin() + static_cast<long>(begin), png.begin() + static_cast<long>(end));
}

// png with `inserted` put in front of the chunk at index `before`.
Bytes Insert(const Bytes &png, size_t before, const Bytes &inserted) {
    return Cat({Chunks(png, 0, static_cast<long>(before)), inserted, Chunks(png, before)});
}

// Small's image data replaced by the zlib stream of `filtered` rows, with
// `extra` bytes after the stream inside IDAT.
Bytes WithData(const Bytes &filtered, const Bytes &extra = {}) {
    uLongf n = compressBound(static_cast<uLong>(filtered.size()));
    Bytes z(n);
    compress2(z.data(), &n, filtered.data(), static_cast<uLong>(filtered.size()), 6);
    z.resize(n);
    z.insert(z.end(), extra.begin(), extra.end());
    const Bytes good = Small().Build();
    return Cat({Chunks(good, 0, 1), PngChunk("IDAT", z), PngChunk("IEND", {})});
}

Bytes PaletteWithIndex(uint8_t index) {
    PngBuilder b;
    b.width = 2;
    b.colourType = 3;
    b.before = {PngChunk("PLTE", Bytes{255, 0, 0, 0, 0, 0})};
    b.rows = {Bytes{0, index}};
    return b.Build();
}

}  // namespace

// Damaged, misordered and unsupported files are refused with their reason
// before anything is written.
TEST(PngRefusals, EachWithItsReason) {
    const Bytes good = Small().Build();  // IHDR IDAT IEND
    const Bytes plte = PngChunk("PLTE", Bytes{1, 2, 3});
    Bytes badCrc = Insert(good, 1, Text("Note", "checksum"));
    badCrc[PngChunkList(badCrc).at(1).offset + 9] ^= 1;
    Bytes badSignature = good;
    badSignature[4] = '\n';  // a line-ending conversion
    Bytes badDepth = Small().Build();
    badDepth[8 + 8 + 8] = 3;
    badDepth =
        Cat({Chunks(badDepth, 0, 0), Bytes(badDepth.begin() + 8, badDepth.begin() + 8),
             PngChunk("IHDR", Bytes(badDepth.begin() + 16, badDepth.begin() + 29)), Chunks(badDepth, 1)});
    const Bytes row = {0, 255, 0, 0, 0, 0, 255};
    const Bytes twoRows = Cat({row, row});
    Bytes badFilter = twoRows;
    badFilter[7] = 5;
    PngBuilder split = Small();
    split.idatPiece = 5;
    PngBuilder wide = Small();
    wide.width = 0x7FFFFFFF;
    wide.rows = {};
    PngBuilder grey = Small();
    grey.colourType = 0;
    grey.width = 6;

    struct Case {
        const char *what;
        Bytes png;
        KFailure why;
    } cases[] = {
        {"the file as built", good, kfNone},
        {"damaged signature", badSignature, kfPngSignature},
        {"CRC error in a text chunk", badCrc, kfPngCrc},
        {"bit depth 3", badDepth, kfPngHeader},
        {"rows too wide to hold", wide.Build(), kfTooLarge},
        {"animated", Insert(good, 1, PngChunk("acTL", Bytes(8, 0))), kfPngAnimated},
        {"unknown critical chunk", Insert(good, 1, PngChunk("CRIt", Bytes{1})), kfPngCritical},
        {"second IHDR", Insert(good, 1, Chunks(good, 0, 1)), kfPngChunks},
        {"PLTE after IDAT", Insert(good, 2, plte), kfPngChunks},
        {"PLTE in a grey picture", Insert(grey.Build(), 1, plte), kfPngChunks},
        {"tRNS before PLTE", Insert(good, 1, Cat({Key16({1, 2, 3}), plte})), kfPngChunks},
        {"tRNS longer than PLTE", Insert(PaletteWithIndex(0), 2, PngChunk("tRNS", Bytes{1, 2, 3})),
         kfPngChunks},
        {"tRNS after IDAT", Insert(good, 2, Key16({1, 2, 3})), kfPngChunks},
        {"IDAT chunks apart", Insert(good, 2, Cat({Text("a", "b"), PngChunk("IDAT", {})})), kfPngChunks},
        {"image data cut by another chunk", Insert(split.Build(), 2, Text("a", "b")), kfPngData},
        {"no IDAT", Cat({Chunks(good, 0, 1), Chunks(good, 2)}), kfPngChunks},
        {"no IEND", Chunks(good, 0, 2), kfTruncated},
        {"IEND with data", Cat({Chunks(good, 0, 2), PngChunk("IEND", Bytes{0})}), kfPngChunks},
        {"rows refiltered as built", WithData(twoRows), kfNone},
        {"unknown filter type", WithData(badFilter), kfPngData},
        {"a row missing", WithData(row), kfPngData},
        {"a row too many", WithData(Cat({twoRows, row})), kfPngData},
        {"bytes after the stream's end", WithData(twoRows, Bytes{1, 2}), kfPngData},
        {"black on an index beyond the table", PaletteWithIndex(2), kfPngIndex},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Swap(c.png, kpix::ColourOf(0, 0, 0), kpix::ColourOf(255, 0, 0));
        EXPECT_EQ(o.why, c.why) << o.text;
        EXPECT_EQ(o.examined, c.why == kfNone ? 1 : 0);
    }
}

namespace {

// Every prefix of png is refused by the examination, whichever chunk it
// ends in.
void ExpectEveryCutUnexamined(const Bytes &png) {
    TempDir dir;
    kpng::Examination e;
    for (size_t size = 0; size < png.size(); ++size) {
        WriteAll(dir / "cut.png", Bytes(png.begin(), png.begin() + static_cast<long>(size)));
        EXPECT_EQ(Examine(dir / "cut.png", kpix::ColourOf(255, 0, 0), kpix::ColourOf(0, 0, 255), e), 0)
            << size;
    }
}

}  // namespace

// Every prefix of a file is refused, whichever chunk it ends in.
TEST(PngRefusals, EveryCutOfAFile) {
    PngBuilder b = Small();
    b.before = {Text("Title", "cut")};
    b.idatPiece = 9;
    ExpectEveryCutUnexamined(b.Build());
}

// A 10000 x 10000 picture (300 MB of pixels), plain and interlaced, is
// examined and rewritten in a few MiB: rows stream, pass by pass. Measured
// in a child, from its own peak.
TEST(PngMemory, LargePicturesStreamPlainAndInterlaced) {
#ifdef _WIN32
    GTEST_SKIP() << "measured in a forked child from its own peak; Windows has no fork";
#else
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        TempDir dir;
        const std::string in = dir / "big.png", out = dir / "out.png";
        WriteBigPng(in, 10000, 10000, interlaced, [](uint32_t x, uint32_t y, unsigned char *rgb) {
            const bool red = (x / 64 + y / 64) % 7 == 0;
            rgb[0] = red ? 255 : static_cast<unsigned char>(x);
            rgb[1] = red ? 0 : static_cast<unsigned char>(y);
            rgb[2] = red ? 0 : static_cast<unsigned char>(x ^ y);
        });
        const int grown = GrowthInChild(64 * 1024, [&] {
            kpng::Examination e;
            const kpix::SwapColour c1 = kpix::ColourOf(255, 0, 0), c2 = kpix::ColourOf(0, 0, 255);
            return Examine(in, c1, c2, e) == 1 && e.changed.total() > 0 && Rewrite(in, c1, c2, e, out);
        });
        EXPECT_EQ(grown, 0) << "1: grew past 64 MiB; 2: the swap failed";
    }
#endif
}

namespace {

struct FileState {
    FileStamp stamp;
    Bytes bytes;
};

FileState StateOf(const std::string &path) {
    return {StampOf(path), ReadAll(path)};
}

bool Untouched(const FileState &a, const FileState &b) {
    return a.stamp.id != 0 && a.stamp == b.stamp && a.bytes == b.bytes;
}

}  // namespace

// The swap of a PNG file in place: written back as PNG, byte for byte what
// the rewrite makes of it, if and only if some byte changes; otherwise, and
// when refused, the file keeps its inode, content and times. The counted
// swap and the dry run count what the rewrite changes.
TEST(PngSwapInPlace, WrittenAsPngIffSomeByteChanges) {
    PngBuilder grey;
    grey.width = 2;
    grey.colourType = 0;
    grey.depth = 4;
    grey.rows = {Bytes{0x0F}};
    struct Case {
        const char *what;
        Bytes png;
        int c1[3], c2[3];
        KFailure why;  // kfNone: done
        bool written;
        uint64_t first, second;
    } cases[] = {
        {"pixels swapped", Small().Build(), {255, 0, 0}, {0, 0, 255}, kfNone, true, 2, 2},
        {"palette entry swapped", PaletteWithIndex(0), {255, 0, 0}, {0, 255, 0}, kfNone, true, 2, 0},
        {"colours absent", Small().Build(), {1, 2, 3}, {4, 5, 6}, kfNone, false, 0, 0},
        {"colour 2 clamps to colour 1", Small().Build(), {255, 0, 0}, {300, 0, 0}, kfNone, false, 0, 0},
        {"unstorable grey", grey.Build(), {0, 0, 0}, {255, 0, 0}, kfPngUnstorable, false, 0, 0},
        {"damaged",
         Insert(Small().Build(), 1, PngChunk("acTL", Bytes(8, 0))),
         {255, 0, 0},
         {0, 0, 255},
         kfPngAnimated,
         false,
         0,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "picture.png";
        WriteAll(path, c.png);
        const kpix::SwapColour c1 = kpix::ColourOf(c.c1[0], c.c1[1], c.c1[2]);
        const kpix::SwapColour c2 = kpix::ColourOf(c.c2[0], c.c2[1], c.c2[2]);
        kpng::Examination e;
        const bool examined = Examine(path, c1, c2, e) == 1;
        if (examined && e.Writes()) {
            ASSERT_TRUE(Rewrite(path, c1, c2, e, dir / "expected.png"));
        }

        KSwapCount dry, counted;
        const int dryResult =
            CountColorsInFile(path.c_str(), c.c1[0], c.c1[1], c.c1[2], c.c2[0], c.c2[1], c.c2[2], dry);
        const FileState before = StateOf(path);
        const int result = SwapColorsInFileCounted(path.c_str(), c.c1[0], c.c1[1], c.c1[2], c.c2[0], c.c2[1],
                                                   c.c2[2], counted);
        const FileState after = StateOf(path);
        EXPECT_EQ(KLastFailure(), c.why) << KLastFailureText();
        EXPECT_EQ(result, c.why == kfNone ? 0 : 1);
        EXPECT_EQ(dryResult, result);
        if (!c.written) {
            EXPECT_TRUE(Untouched(before, after));
        } else {
            EXPECT_EQ(after.bytes, ReadAll(dir / "expected.png"));
        }
        // Keep mode writes a PNG exactly as the other mode does.
        const std::string kept = dir / "kept.png";
        WriteAll(kept, c.png);
        KSwapCount keptDry, keptCounted;
        EXPECT_EQ(CountColorsInFile(kept.c_str(), c.c1[0], c.c1[1], c.c1[2], c.c2[0], c.c2[1], c.c2[2],
                                    keptDry, ksmKeep),
                  dryResult);
        EXPECT_EQ(SwapColorsInFileCounted(kept.c_str(), c.c1[0], c.c1[1], c.c1[2], c.c2[0], c.c2[1], c.c2[2],
                                          keptCounted, ksmKeep),
                  result);
        EXPECT_EQ(ReadAll(kept), after.bytes);
        EXPECT_EQ(keptCounted.first, counted.first);
        EXPECT_EQ(keptDry.leftAsIs, dry.leftAsIs);
        if (c.why != kfNone) continue;
        EXPECT_EQ(counted.first, c.first);
        EXPECT_EQ(counted.second, c.second);
        EXPECT_EQ(!counted.leftAsIs, c.written);
        EXPECT_STREQ(counted.writtenAs, "PNG");
        EXPECT_EQ(dry.first, counted.first);
        EXPECT_EQ(dry.second, counted.second);
        EXPECT_EQ(dry.leftAsIs, counted.leftAsIs);
    }
}

// A small file announcing a picture its data could never hold, even at
// deflate's best ratio, is refused at its headers: a load takes no memory
// for its rows.
TEST(PngLoad, AFileTooShortForItsPictureIsRefusedAtItsHeaders) {
    PngBuilder b = Small();
    b.width = 60000;
    b.height = 60000;
    TempDir dir;
    WriteAll(dir / "claims.png", b.Build());
    KRgb image;
    EXPECT_EQ(image.Load((dir / "claims.png").c_str()), 0);
    EXPECT_EQ(KLastFailure(), kfTruncated) << KLastFailureText();
    EXPECT_EQ(image.red, nullptr);
    int32_t width = 0, height = 0;
    EXPECT_EQ(KPeekSize((dir / "claims.png").c_str(), width, height), 0);
}

// The decoder's own entries take no row memory before rows arrive: a
// picture declaring the widest row there may be (8 MiB) with data for none
// is refused for its data at the cost of its bytes (about 4 MiB of peak under
// the address sanitizer), not of two rows and their colours (20 to 29 MiB).
// Measured in a child, from its own peak.
TEST(PngMemory, ADeclaredWidthCostsNothingUntilRowsArrive) {
#ifdef _WIN32
    GTEST_SKIP() << "measured in a forked child from its own peak; Windows has no fork";
#else
    PngBuilder b = Small();
    b.width = uint32_t{1} << 21;  // 8-bit RGBA: 8 MiB a row
    b.height = 2;
    b.colourType = 6;
    b.rows.clear();
    TempDir dir;
    const std::string path = dir / "wide.png";
    WriteAll(path, b.Build());
    const struct {
        const char *entry;
        std::function<int(FILE *)> call;
    } entries[] = {
        {"decode",
         [](FILE *f) {
             kpng::Header header;
             return kpng::Decode(f, header, [](const kpng::Span &) { return true; });
         }},
        {"examine",
         [](FILE *f) {
             kpng::Examination e;
             return kpng::Examine(f, KColourRule::Swap(Colour(0, 0, 0), Colour(255, 255, 255)), e);
         }},
    };
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.entry);
        FILE *f = std::fopen(path.c_str(), "rb");
        const int grown =
            GrowthInChild(12 * 1024, [&] { return f && entry.call(f) == 0 && KLastFailure() == kfPngData; });
        if (f) std::fclose(f);
        EXPECT_EQ(grown, 0) << "1: grew past 12 MiB; 2: not refused for its data";
    }
#endif
}

// Animated PNG: every picture it holds (the default image and each frame)
// is split out by ApngPictures and decoded by libpng, independently of the
// engine; the chunks are held to the animation's rule.
namespace {

// The sequence numbers of out's fcTL and fdAT chunks run 0, 1, 2, ...; its
// chunks are in's in the same order (each run of IDAT or fdAT shown once),
// each byte for byte but for the image data, a tRNS key or palette that
// changed, and an fcTL's sequence number (and so its CRC).
void ExpectAnimationChunks(const Bytes &in, const Bytes &out) {
    size_t inEnd = 0, outEnd = 0;
    const std::vector<ChunkSpan> a = PngChunkList(in, &inEnd), b = PngChunkList(out, &outEnd);
    auto shape = [](const std::vector<ChunkSpan> &list) {
        std::vector<ChunkSpan> s;
        for (const ChunkSpan &c : list)
            if (s.empty() || !(c.type == s.back().type && (c.type == "IDAT" || c.type == "fdAT")))
                s.push_back(c);
        return s;
    };
    const std::vector<ChunkSpan> sa = shape(a), sb = shape(b);
    ASSERT_EQ(sa.size(), sb.size()) << "chunk runs";
    for (size_t i = 0; i < sa.size(); ++i) {
        SCOPED_TRACE(sa[i].type + " at " + std::to_string(i));
        ASSERT_EQ(sa[i].type, sb[i].type);
        const Bytes da = ChunkData(in, sa[i]), db = ChunkData(out, sb[i]);
        if (sa[i].type == "fcTL") {
            ASSERT_EQ(db.size(), 26u);
            EXPECT_EQ(Bytes(da.begin() + 4, da.end()), Bytes(db.begin() + 4, db.end()));
        } else if (sa[i].type != "IDAT" && sa[i].type != "fdAT" && sa[i].type != "PLTE" &&
                   sa[i].type != "tRNS") {
            EXPECT_EQ(Bytes(in.begin() + sa[i].offset, in.begin() + sa[i].offset + sa[i].size),
                      Bytes(out.begin() + sb[i].offset, out.begin() + sb[i].offset + sb[i].size));
        }
    }
    uint32_t next = 0;
    for (const ChunkSpan &c : b)
        if (c.type == "fcTL" || c.type == "fdAT") {
            EXPECT_EQ(GetBE(&out[c.offset + 8]), next++) << c.type;
        }
    EXPECT_EQ(Bytes(in.begin() + inEnd, in.end()), Bytes(out.begin() + outEnd, out.end()));
}

#ifdef TAVELIN_HAVE_LIBPNG
// Every picture of out is the swap rule applied to in's, as libpng decodes
// them (16 bits a channel); first and second add up the pixels of each colour.
void ExpectPicturesSwapped(const Bytes &in, const Bytes &out, kpix::SwapColour c1, kpix::SwapColour c2,
                           uint64_t &first, uint64_t &second) {
    const std::vector<ApngPicture> a = ApngPictures(in), b = ApngPictures(out);
    ASSERT_EQ(a.size(), b.size());
    first = second = 0;
    TempDir dir;
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(a[i].x, b[i].x);
        EXPECT_EQ(a[i].y, b[i].y);
        WriteAll(dir / "a.png", a[i].png);
        WriteAll(dir / "b.png", b[i].png);
        Wide before, after;
        ASSERT_TRUE(Libpng(dir / "a.png", true, before));
        ASSERT_TRUE(Libpng(dir / "b.png", true, after)) << "libpng refuses the frame written";
        uint64_t f = 0, s = 0;
        EXPECT_TRUE(after.rgba == ExpectedSwap(before, c1, c2, f, s).rgba) << "pixels after the swap";
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        first += f;
        second += s;
    }
}
#endif

Bytes Rgba8(std::initializer_list<uint32_t> pixels, uint8_t alpha = 255) {
    Bytes row;
    for (uint32_t p : pixels) row.insert(row.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), alpha});
    return row;
}

// 16-bit RGBA, each 8-bit value v as v * 257, opaque but for the last
// pixel, whose alpha is 0x8001.
Bytes Rgba16(std::initializer_list<uint32_t> pixels) {
    Bytes row;
    size_t left = pixels.size();
    for (uint32_t p : pixels) {
        for (uint8_t v : {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)}) row.insert(row.end(), {v, v});
        row.insert(row.end(), {uint8_t(--left == 0 ? 0x80 : 0xFF), uint8_t(left == 0 ? 0x01 : 0xFF)});
    }
    return row;
}

// Written in place in both modes: the bytes of each must be the rewrite's,
// and so the same; counted as the examination counts.
void ExpectBothModesWrite(const Bytes &png, const Bytes &rewritten, const kpng::Examination &e) {
    TempDir dir;
    for (const KSwapMode mode : {ksmDefault, ksmKeep}) {
        SCOPED_TRACE(mode == ksmKeep ? "keep mode" : "default mode");
        const std::string path = dir / (mode == ksmKeep ? "kept.png" : "default.png");
        WriteAll(path, png);
        KSwapCount dry, counted;
        EXPECT_EQ(CountColorsInFile(path.c_str(), 255, 0, 0, 0, 0, 255, dry, mode), 0);
        EXPECT_EQ(SwapColorsInFileCounted(path.c_str(), 255, 0, 0, 0, 0, 255, counted, mode), 0)
            << KLastFailureText();
        EXPECT_EQ(ReadAll(path), rewritten);
        EXPECT_EQ(counted.first, e.changed.first);
        EXPECT_EQ(counted.second, e.changed.second);
        EXPECT_EQ(dry.first, counted.first);
        EXPECT_FALSE(counted.leftAsIs);
    }
}

// The three-frame animation of 4 x 2 RGB the refusals start from: the
// default image the first frame, then 2 x 2 at 1,0 and 4 x 1 at 0,1.
// Chunks: IHDR acTL fcTL IDAT fcTL fdAT fcTL fdAT IEND.
ApngBuilder SmallAnimation() {
    ApngBuilder a;
    a.image.width = 4;
    a.image.height = 2;
    a.image.rows = {Rgb8({kRed, kBlue, kGreen, kWhite}), Rgb8({kBlue, kRed, kRed, kGreen})};
    a.frames = {{2, 2, 1, 0, {Rgb8({kRed, kWhite}), Rgb8({kBlue, kBlue})}, 0, {}},
                {4, 1, 0, 1, {Rgb8({kGreen, kRed, kBlue, kWhite})}, 0, {}}};
    return a;
}

}  // namespace

// Truecolour animations, with and without alpha, 8 and 16 bits, the default
// image in the animation or apart, frames cropped and split into many fdAT
// chunks, chunks between them: every picture is the rule applied, each
// chunk keeps its place and bytes (fcTL its region; the numbers run on),
// the counts cover every picture, and both modes write the same bytes.
TEST(Apng, EveryPictureSwappedAndChunksKept) {
    ApngBuilder rgba;
    rgba.image.width = 5;
    rgba.image.height = 3;
    rgba.image.colourType = 6;
    rgba.image.filter = 2;
    rgba.image.rows = {Rgba8({kRed, kGreen, kGreen, kBlue, kWhite}),
                       Rgba8({kWhite, kRed, kRed, kWhite, kBlue}),
                       Rgba8({kGreen, kGreen, kBlue, kRed, kRed}, 0x40)};
    rgba.image.before = {Text("Title", "frames")};
    rgba.image.after = {Text("Comment", "after the frames")};
    rgba.frames = {{3,
                    2,
                    2,
                    1,
                    {Rgba8({kBlue, kBlue, kRed}), Rgba8({kWhite, kRed, kGreen}, 0)},
                    7,
                    {PngChunk("prVt", FromString("between"))}},
                   {5, 1, 0, 0, {Rgba8({kRed, kRed, kRed, kBlue, kGreen})}, 0, {}},
                   {1, 1, 4, 2, {Rgba8({kBlue})}, 0, {}}};
    rgba.image.trailing = FromString("after IEND");

    // Apart from the animation, the default image holds the colours; the
    // frames hold only others, or a key that follows.
    ApngBuilder keyed;
    keyed.defaultApart = true;
    keyed.image.width = 3;
    keyed.image.height = 2;
    keyed.image.before = {Key16({0, 0, 255})};
    keyed.image.rows = {Rgb8({kRed, kBlue, kGreen}), Rgb8({kWhite, kRed, kBlue})};
    keyed.frames = {{2, 1, 1, 1, {Rgb8({kGreen, kWhite})}, 0, {}},
                    {3, 2, 0, 0, {Rgb8({kGreen, kGreen, kWhite}), Rgb8({kWhite, kWhite, kBlue})}, 5, {}}};

    ApngBuilder wide;
    wide.image.width = 3;
    wide.image.height = 1;
    wide.image.depth = 16;
    wide.image.colourType = 6;
    wide.image.rows = {Rgba16({kRed, 0x0100FF, kBlue})};  // 1,0,255 is stored as 0x0101, 0x0000, 0xFFFF
    wide.frames = {{2, 1, 1, 0, {Rgba16({kBlue, kRed})}, 0, {}}};

    struct Case {
        const char *what;
        Bytes png;
    } cases[] = {
        {"RGBA, cropped frames, one split, chunks between", rgba.Build()},
        {"RGB with a tRNS key, the default image apart", keyed.Build()},
        {"16-bit RGBA", wide.Build()},
        {"made by apngasm", ReadAll(TestData() + "/apng/rgba-anim.png")},
        {"rewritten by apngopt", ReadAll(TestData() + "/apng/rgba-anim-apngopt.png")},
    };
    const kpix::SwapColour c1 = kpix::ColourOf(255, 0, 0), c2 = kpix::ColourOf(0, 0, 255);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteAll(dir / "in.png", c.png);
        kpng::Examination e;
        ASSERT_EQ(Examine(dir / "in.png", c1, c2, e), 1) << KLastFailureText();
        ASSERT_TRUE(e.Writes());
        ASSERT_TRUE(Rewrite(dir / "in.png", c1, c2, e, dir / "out.png")) << KLastFailureText();
        const Bytes out = ReadAll(dir / "out.png");
        ExpectAnimationChunks(c.png, out);
#ifdef TAVELIN_HAVE_LIBPNG
        uint64_t first = 0, second = 0;
        ExpectPicturesSwapped(c.png, out, c1, c2, first, second);
        EXPECT_EQ(e.found.first, first);
        EXPECT_EQ(e.found.second, second);
        EXPECT_EQ(e.changed.total(), first + second);
#endif
        const size_t pictures = ApngPictures(c.png).size();
        EXPECT_LE(out.size(), std::max(c.png.size() * 1.10, c.png.size() + 16.0 * pictures))
            << "grew from " << c.png.size();
        ExpectBothModesWrite(c.png, out, e);
    }
}

// A palette animation changes only its palette: every frame's data stays
// byte for byte, as does the size, and the counts cover every frame.
TEST(Apng, PaletteAnimationChangesOnlyItsPalette) {
    ApngBuilder built;
    built.image.width = 4;
    built.image.height = 2;
    built.image.colourType = 3;
    built.image.depth = 4;
    built.image.before = {PngChunk("PLTE", Bytes{255, 0, 0, 0, 0, 255, 0, 255, 0}),
                          PngChunk("tRNS", Bytes{255, 128})};
    built.defaultApart = true;
    built.image.rows = {Bytes{0x01, 0x22}, Bytes{0x00, 0x00}};
    built.frames = {{3, 1, 1, 1, {Bytes{0x11, 0x00}}, 3, {}},
                    {1, 2, 0, 0, {Bytes{0x20}, Bytes{0x00}}, 0, {}}};
    const Bytes cases[] = {built.Build(), ReadAll(TestData() + "/apng/few-colours.png")};
    const kpix::SwapColour c1 = kpix::ColourOf(255, 0, 0), c2 = kpix::ColourOf(0, 0, 255);
    for (const Bytes &png : cases) {
        TempDir dir;
        WriteAll(dir / "in.png", png);
        kpng::Examination e;
        ASSERT_EQ(Examine(dir / "in.png", c1, c2, e), 1) << KLastFailureText();
        ASSERT_TRUE(e.paletteChanges);
        ASSERT_TRUE(Rewrite(dir / "in.png", c1, c2, e, dir / "out.png")) << KLastFailureText();
        const Bytes out = ReadAll(dir / "out.png");
        ASSERT_EQ(out.size(), png.size());
        const std::vector<ChunkSpan> chunks = PngChunkList(png);
        const auto plte =
            std::find_if(chunks.begin(), chunks.end(), [](auto &c) { return c.type == "PLTE"; });
        ASSERT_NE(plte, chunks.end());
        size_t differ = 0;
        for (size_t i = 0; i < png.size(); ++i) {
            const bool inPlte = i >= plte->offset + 8 && i < plte->offset + plte->size;
            differ += png[i] != out[i];
            EXPECT_TRUE(png[i] == out[i] || inPlte) << "byte " << i;
        }
        EXPECT_GT(differ, 0u);
#ifdef TAVELIN_HAVE_LIBPNG
        uint64_t first = 0, second = 0;
        ExpectPicturesSwapped(png, out, c1, c2, first, second);
        EXPECT_EQ(e.found.first, first);
        EXPECT_EQ(e.found.second, second);
#endif
        ExpectBothModesWrite(png, out, e);
    }
}

// An animation in which no pixel of any picture would change is not
// written; one whose frames alone hold the colours is, counted by them.
TEST(Apng, WrittenIffSomePictureChanges) {
    ApngBuilder a = SmallAnimation();  // the frames hold red and blue, the default image neither
    a.image.rows = {Rgb8({kGreen, kWhite, kGreen, kWhite}), Rgb8({kWhite, kWhite, kGreen, kGreen})};
    const Bytes framesOnly = a.Build();
    for (const Bytes &png : {framesOnly, ReadAll(TestData() + "/apng/few-colours.png")}) {
        TempDir dir;
        const std::string path = dir / "anim.png";
        WriteAll(path, png);
        KSwapCount counted;
        const FileState before = StateOf(path);
        EXPECT_EQ(SwapColorsInFileCounted(path.c_str(), 1, 2, 3, 4, 5, 6, counted), 0) << KLastFailureText();
        EXPECT_TRUE(counted.leftAsIs);
        EXPECT_TRUE(Untouched(before, StateOf(path)));
    }
    TempDir dir;
    const std::string path = dir / "anim.png";
    WriteAll(path, framesOnly);
    KSwapCount counted;
    EXPECT_EQ(SwapColorsInFileCounted(path.c_str(), 255, 0, 0, 0, 0, 255, counted), 0) << KLastFailureText();
    EXPECT_FALSE(counted.leftAsIs);
    EXPECT_EQ(counted.first, 2u);
    EXPECT_EQ(counted.second, 3u);
    EXPECT_NE(ReadAll(path), framesOnly);
}

namespace {

// png with chunk `index`'s data changed by edit, its CRC made anew.
Bytes Edited(const Bytes &png, size_t index, const std::function<void(Bytes &)> &edit) {
    const ChunkSpan c = PngChunkList(png).at(index);
    Bytes data = ChunkData(png, c);
    edit(data);
    return Cat({Chunks(png, 0, static_cast<long>(index)), PngChunk(c.type, data), Chunks(png, index + 1)});
}

Bytes Chunk(const Bytes &png, size_t index) {
    return Chunks(png, index, static_cast<long>(index + 1));
}

// A 32-bit number, big-endian as PNG stores it.
void Put(Bytes &d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

// Animations whose frames do not add up, or whose frame data is damaged,
// are refused with their reason in both modes and left byte for byte as they
// were; the load refuses them too.
TEST(Apng, RefusedUntouchedWithTheirReasons) {
    const Bytes good = SmallAnimation().Build();
    ASSERT_EQ(PngChunkList(good).size(), 9u);  // IHDR acTL fcTL IDAT fcTL fdAT fcTL fdAT IEND
    // The default image apart: IHDR acTL IDAT IDAT fcTL fdAT IEND.
    ApngBuilder apart = SmallAnimation();
    apart.defaultApart = true;
    apart.image.idatPiece = 12;
    apart.frames.resize(1);
    const Bytes split = apart.Build();
    ASSERT_EQ(PngChunkList(split).size(), 7u);
    ApngBuilder pieces = SmallAnimation();
    pieces.frames[0].piece = 4;
    const Bytes many = pieces.Build();  // frame 2 in several fdAT chunks, from chunk 5
    ApngBuilder tooMany = SmallAnimation();
    tooMany.frames[1].rows.push_back(Rgb8({kRed, kRed, kRed, kRed}));
    // The look past IDAT for an fcTL reads a frame control whole.
    const Bytes splitAtEnd = Cat({Chunks(good, 0, 4), Chunk(good, 4), PngChunk("IDAT", {}), Chunks(good, 5)});

    struct Case {
        const char *what;
        Bytes png;
        KFailure why;
    } cases[] = {
        {"as built", good, kfNone},
        {"frame beyond the right edge", Edited(good, 4, [](Bytes &d) { Put(d, 12, 3); }), kfPngAnimated},
        {"frame beyond the bottom", Edited(good, 6, [](Bytes &d) { Put(d, 16, 2); }), kfPngAnimated},
        {"frame offset that wraps", Edited(good, 4, [](Bytes &d) { Put(d, 12, 0xFFFFFFFF); }), kfPngAnimated},
        {"frame of no rows", Edited(good, 4, [](Bytes &d) { Put(d, 8, 0); }), kfPngAnimated},
        {"first frame not the whole image", Edited(good, 2, [](Bytes &d) { Put(d, 4, 3); }), kfPngAnimated},
        {"sequence numbers out of order",
         Edited(Edited(good, 4, [](Bytes &d) { Put(d, 0, 3); }), 6, [](Bytes &d) { Put(d, 0, 1); }),
         kfPngAnimated},
        {"sequence number repeated", Edited(good, 7, [](Bytes &d) { Put(d, 0, 3); }), kfPngAnimated},
        {"sequence numbers from 1", Edited(good, 2, [](Bytes &d) { Put(d, 0, 1); }), kfPngAnimated},
        {"acTL announces more frames", Edited(good, 1, [](Bytes &d) { Put(d, 0, 4); }), kfPngAnimated},
        {"acTL announces fewer frames", Edited(good, 1, [](Bytes &d) { Put(d, 0, 2); }), kfPngAnimated},
        {"acTL announces 0 frames", Edited(good, 1, [](Bytes &d) { Put(d, 0, 0); }), kfPngAnimated},
        {"acTL of 9 bytes", Edited(good, 1, [](Bytes &d) { d.push_back(0); }), kfPngAnimated},
        {"acTL after IDAT", Cat({Chunks(good, 0, 1), Chunks(good, 2, 4), Chunk(good, 1), Chunks(good, 4)}),
         kfPngAnimated},
        {"acTL after fcTL", Cat({Chunks(good, 0, 1), Chunk(good, 2), Chunk(good, 1), Chunks(good, 3)}),
         kfPngAnimated},
        {"second acTL", Insert(good, 2, Chunk(good, 1)), kfPngAnimated},
        {"fdAT before any fcTL", Cat({Chunks(split, 0, 4), Chunks(split, 5)}), kfPngAnimated},
        {"fdAT before IDAT",
         Cat({Chunks(good, 0, 3), Chunk(good, 5), Chunk(good, 3), Chunk(good, 4), Chunks(good, 6)}),
         kfPngAnimated},
        {"fcTL between IDAT chunks",
         Cat({Chunks(split, 0, 3), Chunk(split, 4), Chunk(split, 3), Chunks(split, 5)}), kfPngAnimated},
        {"fcTL between IDAT chunks, all the data before it", splitAtEnd, kfPngAnimated},
        {"fcTL of 25 bytes", Edited(good, 4, [](Bytes &d) { d.pop_back(); }), kfPngAnimated},
        {"fdAT of 3 bytes", Cat({Chunks(good, 0, 7), PngChunk("fdAT", Bytes{0, 0, 0}), Chunks(good, 8)}),
         kfPngAnimated},
        {"a frame with no data", Cat({Chunks(good, 0, 7), Chunks(good, 8)}), kfPngAnimated},
        {"a frame's fdAT chunks apart", Insert(many, 6, Text("a", "b")), kfPngData},
        {"frame data cut short", Edited(good, 7, [](Bytes &d) { d.resize(d.size() - 6); }), kfPngData},
        {"frame data damaged", Edited(good, 5, [](Bytes &d) { d[4] ^= 1; }), kfPngData},
        {"frame data a row too many", tooMany.Build(), kfPngData},
        {"frame control's CRC",
         [&] {
             Bytes b = good;
             b[PngChunkList(b).at(4).offset + 12] ^= 1;
             return b;
         }(),
         kfPngCrc},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "anim.png";
        for (const KSwapMode mode : {ksmDefault, ksmKeep}) {
            WriteAll(path, c.png);
            KSwapCount dry, counted;
            const FileState before = StateOf(path);
            const int dryResult = CountColorsInFile(path.c_str(), 255, 0, 0, 0, 0, 255, dry, mode);
            const int result = SwapColorsInFileCounted(path.c_str(), 255, 0, 0, 0, 0, 255, counted, mode);
            EXPECT_EQ(KLastFailure(), c.why) << KLastFailureText();
            EXPECT_EQ(result, c.why == kfNone ? 0 : 1);
            EXPECT_EQ(dryResult, result);
            if (c.why != kfNone) {
                EXPECT_TRUE(Untouched(before, StateOf(path)));
            }
        }
        KRgb image;
        WriteAll(path, c.png);
        EXPECT_EQ(image.Load(path.c_str()), c.why == kfNone ? 1 : 0);
    }
    // Every prefix of an animation is refused, whichever chunk it ends in.
    ExpectEveryCutUnexamined(many);
}

// The load, which the window's preview uses, gives the default image,
// whether it is the animation's first frame or apart from it.
TEST(Apng, LoadGivesTheDefaultImage) {
#ifndef TAVELIN_HAVE_LIBPNG
    GTEST_SKIP() << "checked against libpng, which this build lacks";
#else
    ApngBuilder apart = SmallAnimation();
    apart.defaultApart = true;
    for (const Bytes &png :
         {SmallAnimation().Build(), apart.Build(), ReadAll(TestData() + "/apng/rgba-anim.png")}) {
        TempDir dir;
        WriteAll(dir / "anim.png", png);
        WriteAll(dir / "default.png", ApngPictures(png).at(0).png);
        Wide narrow;
        std::vector<uint8_t> reference;
        ASSERT_TRUE(Libpng(dir / "default.png", false, narrow, &reference));
        ExpectLoadedAs(dir / "anim.png", reference);
    }
#endif
}

// A long animation is rewritten frame by frame: 32 frames of 1500 x 1000
// RGB (144 MB of rows) grow a child's peak by far less than the frames
// would take held together. Measured in a child, from its own peak.
TEST(ApngMemory, ALongAnimationStreamsFrameByFrame) {
#ifdef _WIN32
    GTEST_SKIP() << "measured in a forked child from its own peak; Windows has no fork";
#else
    constexpr uint32_t kWidth = 1500, kHeight = 1000, kFrames = 32;
    ApngBuilder one;
    one.image.width = kWidth;
    one.image.height = kHeight;
    one.image.level = 1;
    for (uint32_t y = 0; y < kHeight; ++y) {
        Bytes row(size_t{3} * kWidth);
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool red = (x / 50 + y / 50) % 5 == 0;
            row[3 * x] = red ? 255 : static_cast<uint8_t>(x);
            row[3 * x + 1] = red ? 0 : static_cast<uint8_t>(y);
            row[3 * x + 2] = red ? 0 : static_cast<uint8_t>(x + y);
        }
        one.image.rows.push_back(row);
    }
    one.frames = {{kWidth, kHeight, 0, 0, one.image.rows, 0, {}}};
    const Bytes two = one.Build();  // IHDR acTL fcTL IDAT fcTL fdAT IEND
    const std::vector<ChunkSpan> chunks = PngChunkList(two);
    auto numbered = [&](size_t index, uint32_t number) {
        Bytes d = ChunkData(two, chunks.at(index));
        Put(d, 0, number);
        return PngChunk(chunks[index].type, d);
    };
    Bytes png = Chunks(Edited(two, 1, [&](Bytes &d) { Put(d, 0, kFrames); }), 0, 4);
    for (uint32_t f = 1; f < kFrames; ++f) png = Cat({png, numbered(4, 2 * f - 1), numbered(5, 2 * f)});
    png = Cat({png, Chunks(two, 6)});
    TempDir dir;
    const std::string in = dir / "long.png", out = dir / "out.png";
    WriteAll(in, png);
    const int grown = GrowthInChild(64 * 1024, [&] {
        kpng::Examination e;
        const kpix::SwapColour c1 = kpix::ColourOf(255, 0, 0), c2 = kpix::ColourOf(0, 0, 255);
        return Examine(in, c1, c2, e) == 1 && e.changed.total() > 0 && Rewrite(in, c1, c2, e, out);
    });
    EXPECT_EQ(grown, 0) << "1: grew past 64 MiB; 2: the swap failed";
    EXPECT_EQ(ApngPictures(ReadAll(out)).size(), kFrames);
#endif
}
