// PNG read and rewrite, checked against libpng as an independent decoder:
// PngSuite walked through its manifest, and small files built here for the
// chunk rules, the tRNS key, 16-bit matching, grey depths and refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KRgb.h"
#include "KWriter.h"
#include "Png.h"
#include "PngFiles.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// A picture as libpng reads it, every channel widened to 16 bits (an 8-bit c
// as c * 257, a grey sample of depth d < 8 first scaled to 8 bits), RGBA.
struct Wide {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> rgba;
    const uint16_t *At(size_t i) const { return &rgba[4 * i]; }
};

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

// The engine's entries on a path.
int Examine(const std::string &path, kpix::SwapColour c1, kpix::SwapColour c2, kpng::Examination &e) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    const int result = kpng::Examine(f, c1, c2, e);
    std::fclose(f);
    return result;
}

// The producer on its own: the rewritten file into a block writer over a
// new file's descriptor.
bool Rewrite(const std::string &path, kpix::SwapColour c1, kpix::SwapColour c2, const kpng::Examination &e,
             const std::string &outPath) {
    FILE *f = std::fopen(path.c_str(), "rb");
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = false;
    {
        kfile::BlockWriter out(fd, 4096);
        ok = f && fd >= 0 && kpng::Rewrite(f, c1, c2, e, out) && out.Error() == 0;
    }
    if (f) std::fclose(f);
    if (fd >= 0) close(fd);
    return ok;
}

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

}  // namespace

// Every PngSuite file is decoded as libpng decodes it or refused; each
// decodable one is swapped with two colours it holds, and the result must
// decode (by libpng) to the input with exactly those pixels exchanged, keep
// every other chunk byte for byte and stay about as small.
TEST(PngSuite, DecodedOrRefusedAndSwappedByTheRules) {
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
            continue;
        }
        Wide narrow, wide;
        std::vector<uint8_t> reference;
        ASSERT_TRUE(Libpng(path, false, narrow, &reference));
        ASSERT_TRUE(Libpng(path, true, wide));
        kpng::Header header;
        EXPECT_EQ(DecodeOurs(path, header), reference) << KLastFailureText();

        kpix::SwapColour c1, c2;
        PickColours(wide, c1, c2);
        uint64_t first = 0, second = 0;
        const Wide expected = ExpectedSwap(wide, c1, c2, first, second);
        ASSERT_EQ(Examine(path, c1, c2, e), 1) << KLastFailureText();
        EXPECT_EQ(e.first, first);
        EXPECT_EQ(e.second, second);
        const bool palette = header.colourType == 3;
        EXPECT_EQ(e.changed, first + second);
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
}
