// Image data deflated in pieces on several threads: the joined stream is one
// valid zlib stream (zlib's inflate and ours read it back, its checksum
// right), the same bytes whatever the thread count, and a rewritten PNG keeps
// its pixels, its other chunks and about its size, frames of an animation
// too. Named Parallel so that the thread sanitizer build runs them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "PngFiles.h"
#include "SystemFiles.h"
#include "TestFiles.h"
#include "png/Png.h"
#include "png/PngDeflate.h"
#include "png/PngEncode.h"

using namespace testfiles;
namespace fs = std::filesystem;

namespace {

// Noise with runs in it: data that deflates some, but not to nothing.
Bytes Mixed(size_t n, uint32_t seed) {
    Bytes out(n);
    uint32_t s = seed;
    for (size_t i = 0; i < n;) {
        s = s * 1664525u + 1013904223u;
        const size_t run = (s >> 28) < 6 ? (s >> 16 & 255) : 1;
        const uint8_t v = static_cast<uint8_t>(s >> 8);
        for (size_t k = 0; k < run && i < n; ++k) out[i++] = v;
    }
    return out;
}

struct Deflated {
    Bytes stream;
    unsigned helpers = 0;
    size_t mostInFlight = 0;
    bool ok = false;
};

// data through a deflater in parts of `part` bytes.
Deflated DeflateInPieces(const Bytes &data, unsigned helpers, size_t pieceBytes, size_t part,
                         int announced = 2) {
    Deflated d;
    kpng::PieceDeflater deflater(6, Z_FILTERED, announced, pieceBytes, helpers,
                                 [&](const unsigned char *p, size_t n) {
                                     d.stream.insert(d.stream.end(), p, p + n);
                                     return true;
                                 });
    d.ok = true;
    for (size_t at = 0; at < data.size() && d.ok; at += part)
        d.ok = deflater.Add(data.data() + at, std::min(part, data.size() - at));
    d.ok = d.ok && deflater.Finish();
    d.helpers = deflater.Helpers();
    d.mostInFlight = deflater.MostInFlight();
    return d;
}

// zlib's reading of a whole stream, which checks the trailer's checksum; the
// data, or nothing with ok false.
Bytes ZlibInflate(const Bytes &stream, size_t expected, bool &ok) {
    Bytes out(expected + 1);
    uLongf size = static_cast<uLongf>(out.size());
    ok = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())) == Z_OK;
    out.resize(ok ? size : 0);
    return out;
}

uint32_t Trailer(const Bytes &stream) {
    return stream.size() < 4 ? 0 : GetBE(stream.data() + stream.size() - 4);
}

}  // namespace

// Sizes around one piece and several; with no helper thread and with some.
// zlib reads each stream whole (its checksum included), the checksum is that
// of all the data, and the bytes do not depend on the threads.
TEST(PngParallelDeflate, PiecesJoinIntoOneZlibStream) {
    const size_t piece = kpng::kDeflatePiece;
    const size_t sizes[] = {0, 1, piece - 1, piece, piece + 1, 3 * piece + 12345, 9 * piece};
    for (const size_t n : sizes) {
        SCOPED_TRACE("bytes " + std::to_string(n));
        const Bytes data = Mixed(n, static_cast<uint32_t>(n) + 7);
        // Parts of odd sizes, and parts larger than a piece.
        const Deflated alone = DeflateInPieces(data, 0, piece, 77777);
        const Deflated threaded = DeflateInPieces(data, 4, piece, piece + 3);
        ASSERT_TRUE(alone.ok && threaded.ok);
        EXPECT_EQ(alone.helpers, 0u);
        EXPECT_GE(threaded.helpers, 1u);
        EXPECT_TRUE(alone.stream == threaded.stream) << "the thread count changed the bytes";
        bool ok = false;
        EXPECT_TRUE(ZlibInflate(threaded.stream, n, ok) == data);
        EXPECT_TRUE(ok);
        EXPECT_EQ(Trailer(threaded.stream), adler32(1, data.data(), static_cast<uInt>(data.size())));
        ASSERT_GE(threaded.stream.size(), 2u);
        EXPECT_EQ((threaded.stream[0] * 256u + threaded.stream[1]) % 31, 0u);
        EXPECT_EQ(threaded.stream[1] >> 6, 2) << "the announced level class";
    }
}

// A deflater started again after a stream (the next frame of an animation)
// makes the bytes a new one would, at another level and piece size too.
TEST(PngParallelDeflate, StartedAgainAsIfNew) {
    const Bytes first = Mixed(5 * kpng::kDeflatePiece + 99, 21), second = Mixed(3 * kpng::kDeflatePiece, 22);
    Bytes stream;
    const auto sink = [&](const unsigned char *p, size_t n) {
        stream.insert(stream.end(), p, p + n);
        return true;
    };
    kpng::PieceDeflater d(6, Z_FILTERED, 2, kpng::kDeflatePiece, 3, sink);
    ASSERT_TRUE(d.Add(first.data(), first.size()) && d.Finish());
    stream.clear();
    ASSERT_TRUE(d.Restart(1, Z_DEFAULT_STRATEGY, 0, kpng::kDeflatePiece + 1000, sink));
    ASSERT_TRUE(d.Add(second.data(), second.size()) && d.Finish());
    Bytes fresh;
    kpng::PieceDeflater n(1, Z_DEFAULT_STRATEGY, 0, kpng::kDeflatePiece + 1000, 0,
                          [&](const unsigned char *p, size_t k) {
                              fresh.insert(fresh.end(), p, p + k);
                              return true;
                          });
    ASSERT_TRUE(n.Add(second.data(), second.size()) && n.Finish());
    EXPECT_TRUE(stream == fresh);
    bool ok = false;
    EXPECT_TRUE(ZlibInflate(stream, second.size(), ok) == second);
    EXPECT_TRUE(ok);
    EXPECT_EQ(stream[1] >> 6, 0);
}

// Streams side by side share the processors, and one stream holds only a
// bounded number of pieces however fast its input comes.
TEST(PngParallelDeflate, ThreadsSharedAndPiecesInFlightBounded) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const auto sink = [](const unsigned char *, size_t) { return true; };
    kpng::PieceDeflater a(6, Z_FILTERED, 2, kpng::kDeflatePiece, 64, sink);
    kpng::PieceDeflater b(6, Z_FILTERED, 2, kpng::kDeflatePiece, 64, sink);
    EXPECT_LE(a.Helpers() + b.Helpers(), processors);
    EXPECT_GE(a.Helpers(), 1u);
    const Bytes data = Mixed(40 * kpng::kDeflatePiece, 11);
    ASSERT_TRUE(a.Add(data.data(), data.size()) && a.Finish());
    EXPECT_LE(a.MostInFlight(), 2 * size_t{a.Helpers()} + 2);
    ASSERT_TRUE(b.Finish());  // an empty stream
}

// A sink that fails stops the stream; the threads end with the deflater.
TEST(PngParallelDeflate, AFailedWriteStopsTheStream) {
    const Bytes data = Mixed(20 * kpng::kDeflatePiece, 5);
    int calls = 0;
    bool ok = true;
    {
        kpng::PieceDeflater d(6, Z_FILTERED, 2, kpng::kDeflatePiece, 4,
                              [&](const unsigned char *, size_t) { return ++calls < 3; });
        for (size_t at = 0; at < data.size() && ok; at += 1000)
            ok = d.Add(data.data() + at, std::min<size_t>(1000, data.size() - at));
        ok = ok && d.Finish();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 3);
}

namespace {

// A picture's pixel at x, y, before the swap: flat blocks (some of both
// colours) or grain, by `flat`.
void Pixel(bool flat, uint32_t x, uint32_t y, unsigned char *rgb) {
    const uint32_t block = (x / 16) * 7 + (y / 16) * 13;
    if (block % 11 == 0) {
        rgb[0] = 255, rgb[1] = 0, rgb[2] = 255;
    } else if (block % 11 == 5) {
        rgb[0] = 0, rgb[1] = 255, rgb[2] = 0;
    } else if (flat) {
        rgb[0] = static_cast<unsigned char>(block * 37), rgb[1] = static_cast<unsigned char>(block * 11);
        rgb[2] = 90;
    } else {
        const uint32_t h = (x * 2654435761u) ^ (y * 40503u);
        rgb[0] = static_cast<unsigned char>(x + (h >> 29));
        rgb[1] = static_cast<unsigned char>(y + (h >> 27 & 3));
        rgb[2] = static_cast<unsigned char>((x ^ y) + (h >> 30));
    }
}

std::vector<Bytes> Rows(uint32_t width, uint32_t height, int channels, bool flat, bool swapped) {
    std::vector<Bytes> rows(height, Bytes(size_t{width} * channels));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            unsigned char *p = rows[y].data() + size_t{x} * channels;
            Pixel(flat, x, y, p);
            if (swapped && p[0] == 255 && p[1] == 0 && p[2] == 255)
                p[0] = 0, p[1] = 255, p[2] = 0;
            else if (swapped && p[0] == 0 && p[1] == 255 && p[2] == 0)
                p[0] = 255, p[1] = 0, p[2] = 255;
            if (channels == 4) p[3] = static_cast<unsigned char>(255 - x % 3);
        }
    return rows;
}

// The pixels of a PNG as our inflate decodes them, row-major RGBA.
bool DecodeOurs(const Bytes &png, uint32_t width, uint32_t height, Bytes &rgba) {
    TempDir dir;
    WriteAll(dir / "p.png", png);
    FILE *f = std::fopen((dir / "p.png").c_str(), "rb");
    if (!f) return false;
    rgba.assign(size_t{4} * width * height, 0);
    kpng::Header header;
    const int ok = kpng::Decode(f, header, [&](const kpng::Span &s) {
        for (uint32_t i = 0; i < s.count; ++i)
            std::copy_n(s.rgba + 4 * i, 4, rgba.data() + 4 * (size_t{s.y} * width + s.x0 + i * s.dx));
        return true;
    });
    std::fclose(f);
    return ok && header.width == width && header.height == height;
}

Bytes Rgba(const std::vector<Bytes> &rows, int channels) {
    Bytes out;
    for (const Bytes &row : rows)
        for (size_t i = 0; i < row.size(); i += channels) {
            out.insert(out.end(), row.begin() + i, row.begin() + i + 3);
            out.push_back(channels == 4 ? row[i + 3] : 255);
        }
    return out;
}

// Every chunk but the image data, whole, in order.
std::vector<Bytes> OtherChunks(const Bytes &png) {
    std::vector<Bytes> out;
    for (const ChunkSpan &c : PngChunkList(png))
        if (c.type != "IDAT" && c.type != "fdAT")
            out.emplace_back(png.begin() + c.offset, png.begin() + c.offset + c.size);
    return out;
}

Bytes IdatData(const Bytes &png) {
    Bytes out;
    for (const ChunkSpan &c : PngChunkList(png))
        if (c.type == "IDAT") {
            const Bytes d = ChunkData(png, c);
            out.insert(out.end(), d.begin(), d.end());
        }
    return out;
}

}  // namespace

// Pictures on both sides of one piece, plain and interlaced, grain and flat
// colours: swapped in place, each reads back through our inflate with the
// swapped pixels, its image data through zlib to the swapped rows, its other
// chunks byte for byte, and at most 1.02 times its size.
TEST(PngParallelDeflate, RewrittenPicturesKeepPixelsChunksAndSize) {
    // Rows of (3 * 341 + 1) bytes: 256 of them fill one piece exactly.
    const uint32_t edge = static_cast<uint32_t>(kpng::kHeldRowsLimit / (3 * 341 + 1));
    const struct Case {
        const char *name;
        uint32_t width, height;
        int channels;
        bool flat, interlaced;
    } cases[] = {
        {"one piece exactly", 341, edge, 3, false, false},
        {"a row past one piece", 341, edge + 1, 3, false, false},
        {"grain, many pieces", 1200, 900, 3, false, false},
        {"flat RGBA, few large pieces", 2048, 1536, 4, true, false},
        {"interlaced", 900, 700, 3, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PngBuilder b;
        b.width = c.width;
        b.height = c.height;
        b.colourType = c.channels == 4 ? 6 : 2;
        b.rows = Rows(c.width, c.height, c.channels, c.flat, false);
        b.filter = c.flat ? 2 : 1;
        b.idatPiece = 65536;
        b.before = {PngChunk("tEXt", Bytes{'a', 0, 'b'})};
        b.after = {PngChunk("tEXt", Bytes{'c', 0, 'd'})};
        Bytes in = b.Build();
        if (c.interlaced) {
            // The builder writes plain rows; an interlaced file of the same
            // picture comes from the streaming writer.
            TempDir dir;
            WriteBigPng(dir / "i.png", c.width, c.height, true,
                        [&](uint32_t x, uint32_t y, unsigned char *rgb) { Pixel(c.flat, x, y, rgb); });
            in = ReadAll(dir / "i.png");
        }
        TempDir dir;
        const std::string path = dir / "in.png";
        WriteAll(path, in);
        ASSERT_EQ(SwapColorsInFile(path.c_str(), 255, 0, 255, 0, 255, 0, ksmDefault), 0)
            << KLastFailureText();
        const Bytes out = ReadAll(path);
        ASSERT_NE(out, in);

        const std::vector<Bytes> swapped = Rows(c.width, c.height, c.channels, c.flat, true);
        Bytes rgba;
        ASSERT_TRUE(DecodeOurs(out, c.width, c.height, rgba));
        EXPECT_TRUE(rgba == Rgba(swapped, c.channels)) << "our inflate reads other pixels";
        EXPECT_EQ(OtherChunks(out), OtherChunks(in));
        EXPECT_LE(double(out.size()), 1.02 * double(in.size())) << in.size() << " -> " << out.size();

        if (c.interlaced) continue;  // rows in passes: our decode above covers them
        const size_t stride = size_t{c.width} * c.channels;
        bool ok = false;
        Bytes raw = ZlibInflate(IdatData(out), (stride + 1) * c.height, ok);
        ASSERT_TRUE(ok) << "zlib refuses the joined stream";
        ASSERT_EQ(raw.size(), (stride + 1) * c.height);
        Bytes prev(stride, 0);
        for (uint32_t y = 0; y < c.height; ++y) {
            unsigned char *row = raw.data() + y * (stride + 1);
            ASSERT_TRUE(kpng::Unfilter(row[0], row + 1, prev.data(), stride, c.channels));
            ASSERT_TRUE(std::equal(row + 1, row + 1 + stride, swapped[y].begin())) << "row " << y;
            prev.assign(row + 1, row + 1 + stride);
        }
    }
}

// An animation's frame larger than a piece takes the same path.
TEST(PngParallelDeflate, AnimationFramesTakeThePiecesToo) {
    ApngBuilder a;
    a.image.width = 800;
    a.image.height = 600;
    a.image.rows = Rows(800, 600, 3, false, false);
    a.image.filter = 1;
    ApngFrame f;
    f.width = 700, f.height = 500, f.x = 50, f.y = 40;
    f.rows = Rows(700, 500, 3, false, false);
    a.frames = {f};
    const Bytes in = a.Build();
    TempDir dir;
    const std::string path = dir / "anim.png";
    WriteAll(path, in);
    ASSERT_EQ(SwapColorsInFile(path.c_str(), 255, 0, 255, 0, 255, 0, ksmDefault), 0) << KLastFailureText();
    const Bytes out = ReadAll(path);
    EXPECT_LE(double(out.size()), 1.02 * double(in.size()));
    const std::vector<ApngPicture> pictures = ApngPictures(out);
    ASSERT_EQ(pictures.size(), 2u);
    const struct { uint32_t width, height; } sizes[] = {{800, 600}, {700, 500}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        Bytes rgba;
        ASSERT_TRUE(DecodeOurs(pictures[i].png, sizes[i].width, sizes[i].height, rgba));
        EXPECT_TRUE(rgba == Rgba(Rows(sizes[i].width, sizes[i].height, 3, false, true), 3));
    }
}

namespace {

// A picture above one piece: grain with blocks of both colours, an optional
// tRNS key, rows stored with Sub.
Bytes LargePng(uint8_t colourType = 2) {
    PngBuilder b;
    b.width = 700;
    b.height = 500;
    b.colourType = colourType;
    b.rows = Rows(700, 500, 3, false, false);
    if (colourType == 0)
        for (Bytes &row : b.rows) {
            Bytes grey;
            for (size_t i = 0; i < row.size(); i += 3) grey.push_back(row[i] == 255 ? 128 : row[i + 1]);
            row = grey;
        }
    b.filter = 1;
    b.idatPiece = 65536;
    b.after = {PngChunk("tEXt", Bytes{'k', 0, 'v'})};
    return b.Build();
}

}  // namespace

// A large picture is examined as it is rewritten. What it finds is what the
// count alone finds; a file with nothing to change, a damaged one and one a
// colour cannot be stored in all keep their bytes and times.
TEST(PngParallelOneWalk, CountsAsTheDryRunAndLeavesRefusedFilesBe) {
    TempDir dir;
    const std::string path = dir / "big.png";
    const Bytes in = LargePng();
    WriteAll(path, in);
    KSwapCount counted, swapped;
    ASSERT_EQ(CountColorsInFile(path.c_str(), 255, 0, 255, 0, 255, 0, counted), 0);
    ASSERT_EQ(SwapColorsInFileCounted(path.c_str(), 255, 0, 255, 0, 255, 0, swapped), 0)
        << KLastFailureText();
    EXPECT_GT(swapped.first, 0u);
    EXPECT_EQ(swapped.first, counted.first);
    EXPECT_EQ(swapped.second, counted.second);
    EXPECT_FALSE(swapped.leftAsIs);
    EXPECT_NE(ReadAll(path), in);

    // The image data's last chunk damaged: found only at the end of the walk.
    Bytes damaged = in;
    const std::vector<ChunkSpan> chunks = PngChunkList(in);
    const auto last =
        std::find_if(chunks.rbegin(), chunks.rend(), [](const ChunkSpan &c) { return c.type == "IDAT"; });
    ASSERT_NE(last, chunks.rend());
    damaged[last->offset + last->size - 6] ^= 0x5a;
    Bytes grey = LargePng(0);
    const struct {
        const char *what;
        Bytes bytes;
        int r1, g1, b1, r2, g2, b2;
        int result;
    } cases[] = {
        {"nothing to change", in, 1, 2, 3, 4, 5, 6, 0},
        {"damaged late", damaged, 255, 0, 255, 0, 255, 0, 1},
        {"grey that cannot hold the colour", grey, 128, 128, 128, 255, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        const std::string p = d / "big.png";
        WriteAll(p, c.bytes);
        const FileStamp before = StampOf(p);
        KSwapCount count;
        EXPECT_EQ(SwapColorsInFileCounted(p.c_str(), c.r1, c.g1, c.b1, c.r2, c.g2, c.b2, count), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(count.leftAsIs);
        }
        EXPECT_TRUE(StampOf(p) == before);
        EXPECT_TRUE(ReadAll(p) == c.bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(d.path()), fs::directory_iterator()), 1)
            << "something left beside the file";
    }
}

// A large picture's data is inflated ahead on a thread of its own; what it
// finds wrong is refused with the reason the rows would have met, in a
// load as in a swap, and the file kept.
TEST(PngParallelInflate, DamageFoundAheadRefusedWithItsReason) {
    const auto build = [](uint32_t rowsGiven, uint8_t filter) {
        PngBuilder b;
        b.width = 1000;
        b.height = 500;
        b.rows = Rows(1000, 500, 3, false, false);
        b.rows.resize(rowsGiven, Bytes(3000, 7));
        b.filter = filter;
        b.idatPiece = 65536;
        return b.Build();
    };
    // The stream damaged halfway, its chunk's CRC made right again.
    Bytes damaged = build(500, 1);
    {
        const std::vector<ChunkSpan> chunks = PngChunkList(damaged);
        const ChunkSpan &mid = chunks[chunks.size() / 2];
        ASSERT_EQ(mid.type, "IDAT");
        Bytes data = ChunkData(damaged, mid);
        for (size_t i = 100; i < 140; ++i) data[i] = 0xff;
        const Bytes chunk = PngChunk("IDAT", data);
        std::copy(chunk.begin(), chunk.end(), damaged.begin() + mid.offset);
    }
    // The image data again in chunks whose last holds only `last` bytes, so
    // that the stream's trailer is read in two parts; its checksum perhaps
    // made wrong.
    const auto rechunked = [](const Bytes &png, size_t last, bool wrongSum) {
        Bytes data;
        Bytes head, tail;
        for (const ChunkSpan &c : PngChunkList(png)) {
            const Bytes whole(png.begin() + c.offset, png.begin() + c.offset + c.size);
            if (c.type == "IDAT") {
                const Bytes d = ChunkData(png, c);
                data.insert(data.end(), d.begin(), d.end());
            } else {
                (data.empty() ? head : tail)
                    .insert((data.empty() ? head : tail).end(), whole.begin(), whole.end());
            }
        }
        if (wrongSum) data.back() ^= 1;
        Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        out.insert(out.end(), head.begin(), head.end());
        for (const Bytes &part :
             {Bytes(data.begin(), data.end() - last), Bytes(data.end() - last, data.end())}) {
            const Bytes chunk = PngChunk("IDAT", part);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    };
    const Bytes whole = build(500, 1);
    for (const size_t last : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE("trailer split " + std::to_string(last));
        TempDir dir;
        WriteAll(dir / "split.png", rechunked(whole, last, false));
        KRgb image;
        EXPECT_EQ(image.Load((dir / "split.png").c_str()), 1) << KLastFailureText();
    }
    const struct {
        const char *what;
        Bytes bytes;
        const char *reason;
    } cases[] = {
        {"a wrong checksum", rechunked(whole, 65536, true), "PNG image data damaged (incorrect data check)"},
        {"a wrong checksum read in two parts", rechunked(whole, 2, true),
         "PNG image data damaged (incorrect data check)"},
        {"a row short", build(499, 1), "PNG image data ends before the last row"},
        {"a row too many", build(501, 1), "PNG image data holds more than the picture"},
        {"an unknown filter", build(500, 9), "PNG image data damaged: unknown row filter type 9"},
        // Garbage inflates to garbage or to nothing: either reason is the rows'.
        {"damaged halfway", damaged, "PNG image data damaged"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "big.png";
        WriteAll(path, c.bytes);
        KRgb image;
        EXPECT_NE(image.Load(path.c_str()), 1);
        EXPECT_EQ(std::string(KLastFailureText()).rfind(c.reason, 0), 0u) << KLastFailureText();
        EXPECT_EQ(SwapColorsInFile(path.c_str(), 255, 0, 255, 0, 255, 0, ksmDefault), 1);
        EXPECT_EQ(KLastFailure(), kfPngData);
        EXPECT_EQ(std::string(KLastFailureText()).rfind(c.reason, 0), 0u) << KLastFailureText();
        EXPECT_TRUE(ReadAll(path) == c.bytes);
    }
}
