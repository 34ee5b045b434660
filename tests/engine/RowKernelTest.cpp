// Every build of the row kernels this processor can run, held to plain
// per-pixel rules: rows of every width from 1 to 70 (each lane and tail of 16-
// and 32-pixel vectors, twice over), a few more and one of several thousand
// pixels, each placed on and off a vector boundary with guard bytes around
// it; and the swap end to end on a wide picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "KRgb.h"
#include "Pixels.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

using Row = std::vector<unsigned char>;

constexpr int32_t kWide = 4099;  // many whole vectors and a tail of 3

// Every width up to past two 32-pixel vectors, the edges of loops that take
// 64 pixels a turn, and a wide row.
std::vector<int32_t> Widths() {
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 70; ++w) widths.push_back(w);
    for (int32_t w : {95, 96, 97, 127, 128, 129, kWide}) widths.push_back(w);
    return widths;
}

// Where a row sits in its buffer. With no offset and no guard the buffer is
// exactly the row, so the address sanitizer sees any access past its end; the
// others start off a vector boundary and check that the bytes around the row
// stay as they were.
struct Layout {
    size_t offset;
    size_t guard;
};
constexpr Layout kLayouts[] = {{0, 0}, {1, 40}, {13, 40}};
constexpr unsigned char kGuardByte = 0xA5;

// A row of `bytes` bytes laid out in a buffer filled with guard bytes.
class Buffer {
public:
    Buffer(size_t bytes, Layout layout)
        : bytes_(bytes), offset_(layout.offset), buf_(layout.offset + bytes + layout.guard, kGuardByte) {}
    explicit Buffer(const Row &row, Layout layout) : Buffer(row.size(), layout) {
        std::copy(row.begin(), row.end(), data());
    }
    unsigned char *data() { return buf_.data() + offset_; }
    Row row() const { return Row(buf_.begin() + offset_, buf_.begin() + offset_ + bytes_); }
    bool GuardsIntact() const {
        for (size_t i = 0; i < buf_.size(); ++i)
            if ((i < offset_ || i >= offset_ + bytes_) && buf_[i] != kGuardByte) return false;
        return true;
    }

private:
    size_t bytes_, offset_;
    Row buf_;
};

::testing::AssertionResult SameRow(const char *what, const Row &got, const Row &want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << what << ": length " << got.size();
    for (size_t x = 0; x < got.size(); ++x)
        if (got[x] != want[x])
            return ::testing::AssertionFailure() << what << " differs first at byte " << x << ": "
                                                 << int(got[x]) << " instead of " << int(want[x]);
    return ::testing::AssertionSuccess();
}

Row RandomBytes(std::mt19937 &rng, size_t n) {
    Row row(n);
    for (auto &v : row) v = static_cast<unsigned char>(rng());
    return row;
}

// --- The colour swap -------------------------------------------------------

struct Colour {
    int r, g, b;
};

unsigned char Clamp(int v) {
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}
bool Matches(unsigned char R, unsigned char G, unsigned char B, Colour c) {
    return R == c.r && G == c.g && B == c.b;
}
kpix::SwapColour ToSwap(Colour c) {
    auto in = [](int v) { return v >= 0 && v <= 255; };
    return {Clamp(c.r), Clamp(c.g), Clamp(c.b), in(c.r) && in(c.g) && in(c.b)};
}

// The rule pixel by pixel, on the full signed arguments.
void ReferenceSwap(Row &r, Row &g, Row &b, Colour c1, Colour c2) {
    for (size_t x = 0; x < r.size(); ++x) {
        if (Matches(r[x], g[x], b[x], c1)) {
            r[x] = Clamp(c2.r), g[x] = Clamp(c2.g), b[x] = Clamp(c2.b);
        } else if (Matches(r[x], g[x], b[x], c2)) {
            r[x] = Clamp(c1.r), g[x] = Clamp(c1.g), b[x] = Clamp(c1.b);
        }
    }
}

struct ColourPair {
    const char *name;
    Colour c1, c2;
};
const ColourPair kPairs[] = {
    {"distinct", {10, 20, 30}, {200, 100, 50}},
    {"black and white", {0, 0, 0}, {255, 255, 255}},
    {"one channel apart", {10, 20, 30}, {10, 20, 31}},
    {"equal", {7, 8, 9}, {7, 8, 9}},
    {"colour 1 out of range", {256, 20, 30}, {200, 100, 50}},
    {"colour 2 out of range", {10, 20, 30}, {0, -1, 50}},
    {"both out of range", {-5, 0, 0}, {0, 0, 300}},
};

// Pixels a row is made of: both colours as a pixel can hold them (clamped, so
// the look-alike of an out-of-range colour is there too), colours one step
// off in a single channel, and anything.
std::vector<Colour> Candidates(const ColourPair &pair) {
    std::vector<Colour> out;
    for (Colour c : {pair.c1, pair.c2}) {
        const Colour held{Clamp(c.r), Clamp(c.g), Clamp(c.b)};
        out.push_back(held);
        out.push_back({(held.r + 1) & 0xFF, held.g, held.b});
        out.push_back({held.r, (held.g + 255) & 0xFF, held.b});
        out.push_back({held.r, held.g, (held.b + 1) & 0xFF});
    }
    return out;
}

// How a row is filled.
enum class Fill {
    Edges,         // colour 1 and colour 2 on the first and last lane of every 16 pixels and on the tail
    EdgesSwapped,  // the same with the two colours' places exchanged
    Mixed,         // each pixel drawn from the candidates or at random
};

struct Planes {
    Row r, g, b;
};

Planes MakeRow(int32_t width, const ColourPair &pair, Fill fill, std::mt19937 &rng) {
    const std::vector<Colour> cand = Candidates(pair);
    const Colour held1 = cand[0], held2 = cand[4];
    Planes p{Row(width), Row(width), Row(width)};
    for (int32_t x = 0; x < width; ++x) {
        Colour c;
        if (fill == Fill::Mixed) {
            const unsigned pick = rng() % (cand.size() + 2);
            c = pick < cand.size() ? cand[pick]
                                   : Colour{int(rng() & 0xFF), int(rng() & 0xFF), int(rng() & 0xFF)};
        } else {
            const int lane = x % 16;
            const bool edge = lane == 0 || lane == 15 || x >= width - 2;
            // Alternate which colour sits where, so each edge meets both.
            const bool first = ((x / 16) + (lane == 15) + (x == width - 1)) % 2 == 0;
            const bool one = first == (fill == Fill::Edges);
            c = edge ? (one ? held1 : held2) : cand[1 + rng() % 3 + (one ? 4 : 0)];
        }
        p.r[x] = static_cast<unsigned char>(c.r);
        p.g[x] = static_cast<unsigned char>(c.g);
        p.b[x] = static_cast<unsigned char>(c.b);
    }
    return p;
}

// --- The tests, once per build the processor can run --------------------------

class RowKernel : public ::testing::TestWithParam<size_t> {
protected:
    const kpix::RowKernels &kernels() const { return kpix::RunnableKernels()[GetParam()]; }
};

std::vector<size_t> RunnableIndexes() {
    std::vector<size_t> all;
    for (size_t i = 0; i < kpix::RunnableKernels().size(); ++i) all.push_back(i);
    return all;
}

std::string ShortName(const ::testing::TestParamInfo<size_t> &info) {
    return kpix::RunnableKernels()[info.param].name;
}

TEST(RowKernels, BaselineFirstEachNamedOnce) {
    const auto all = kpix::RunnableKernels();
    ASSERT_FALSE(all.empty());
    EXPECT_STREQ(all.front().name, "baseline");
    std::string names;
    for (size_t i = 0; i < all.size(); ++i) {
        for (size_t j = 0; j < i; ++j) EXPECT_STRNE(all[i].name, all[j].name);
        names += std::string(" ") + all[i].name;
    }
    // The log says which builds the tests below covered on this machine.
    std::printf("row kernel builds run here:%s (the last is in use)\n", names.c_str());
    RecordProperty("row_kernels", names);
}

TEST_P(RowKernel, SwapFollowsThePerPixelRule) {
    std::mt19937 rng(1234);
    for (const ColourPair &pair : kPairs)
        for (int32_t width : Widths())
            for (Fill fill : {Fill::Edges, Fill::EdgesSwapped, Fill::Mixed})
                for (const Layout &layout : kLayouts) {
                    const Planes in = MakeRow(width, pair, fill, rng);
                    Planes want = in;
                    ReferenceSwap(want.r, want.g, want.b, pair.c1, pair.c2);
                    Buffer r(in.r, layout), g(in.g, layout), b(in.b, layout);
                    kernels().swapRow(r.data(), g.data(), b.data(), width, ToSwap(pair.c1), ToSwap(pair.c2));
                    SCOPED_TRACE(testing::Message() << pair.name << ", width " << width << ", fill "
                                                    << int(fill) << ", offset " << layout.offset);
                    ASSERT_TRUE(SameRow("red", r.row(), want.r));
                    ASSERT_TRUE(SameRow("green", g.row(), want.g));
                    ASSERT_TRUE(SameRow("blue", b.row(), want.b));
                    ASSERT_TRUE(r.GuardsIntact() && g.GuardsIntact() && b.GuardsIntact());
                }
}

TEST_P(RowKernel, UnpackSplitsStoredBgr) {
    std::mt19937 rng(99);
    for (int32_t width : Widths())
        for (const Layout &layout : kLayouts) {
            Buffer in(RandomBytes(rng, 3 * size_t(width)), layout);
            Buffer r(width, layout), g(width, layout), b(width, layout);
            const Row stored = in.row();
            kernels().unpackBgr(in.data(), r.data(), g.data(), b.data(), width);
            Row wantR(width), wantG(width), wantB(width);
            for (int32_t x = 0; x < width; ++x) {
                wantB[x] = stored[3 * x];
                wantG[x] = stored[3 * x + 1];
                wantR[x] = stored[3 * x + 2];
            }
            SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << layout.offset);
            ASSERT_TRUE(SameRow("red", r.row(), wantR));
            ASSERT_TRUE(SameRow("green", g.row(), wantG));
            ASSERT_TRUE(SameRow("blue", b.row(), wantB));
            ASSERT_TRUE(SameRow("stored", in.row(), stored));
            ASSERT_TRUE(in.GuardsIntact() && r.GuardsIntact() && g.GuardsIntact() && b.GuardsIntact());
        }
}

TEST_P(RowKernel, PackInterleavesBgr) {
    std::mt19937 rng(7);
    for (int32_t width : Widths())
        for (const Layout &layout : kLayouts) {
            Buffer r(RandomBytes(rng, width), layout), g(RandomBytes(rng, width), layout),
                b(RandomBytes(rng, width), layout);
            Buffer out(3 * size_t(width), layout);
            kernels().packBgr(r.data(), g.data(), b.data(), out.data(), width);
            Row want;
            const Row R = r.row(), G = g.row(), B = b.row();
            for (int32_t x = 0; x < width; ++x) want.insert(want.end(), {B[x], G[x], R[x]});
            SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << layout.offset);
            ASSERT_TRUE(SameRow("stored", out.row(), want));
            ASSERT_TRUE(out.GuardsIntact() && r.GuardsIntact() && g.GuardsIntact() && b.GuardsIntact());
        }
}

TEST_P(RowKernel, IndexedLooksUpEveryEntry) {
    std::mt19937 rng(42);
    std::vector<uint32_t> packed(256);
    for (auto &v : packed) v = rng() & 0xFFFFFF;
    for (int32_t width : Widths())
        for (const Layout &layout : kLayouts) {
            // Every entry, first and last included, then random ones.
            Row index(width);
            for (int32_t x = 0; x < width; ++x)
                index[x] = static_cast<unsigned char>(x < 256 ? 255 - x : rng());
            Buffer idx(index, layout);
            Buffer r(width, layout), g(width, layout), b(width, layout);
            kernels().unpackIndexed(idx.data(), packed.data(), r.data(), g.data(), b.data(), width);
            Row wantR(width), wantG(width), wantB(width);
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = packed[index[x]];
                wantR[x] = v & 0xFF;
                wantG[x] = (v >> 8) & 0xFF;
                wantB[x] = (v >> 16) & 0xFF;
            }
            SCOPED_TRACE(testing::Message() << "width " << width << ", offset " << layout.offset);
            ASSERT_TRUE(SameRow("red", r.row(), wantR));
            ASSERT_TRUE(SameRow("green", g.row(), wantG));
            ASSERT_TRUE(SameRow("blue", b.row(), wantB));
            ASSERT_TRUE(idx.GuardsIntact() && r.GuardsIntact() && g.GuardsIntact() && b.GuardsIntact());
        }
}

INSTANTIATE_TEST_SUITE_P(Runnable, RowKernel, ::testing::ValuesIn(RunnableIndexes()), ShortName);

// --- End to end ---------------------------------------------------------------

// A 4099 x 3 picture whose rows hold both colours at every vector edge and
// their near misses elsewhere goes through the file swap as the rule says.
TEST(SwapWide, WholeFileFollowsThePerPixelRule) {
    const ColourPair cases[] = {kPairs[0], kPairs[4]};
    for (const ColourPair &pair : cases) {
        SCOPED_TRACE(pair.name);
        constexpr int32_t kHeight = 3;
        std::mt19937 rng(5);
        std::vector<Planes> rows;  // top row first
        BmpBuilder bmp;
        bmp.width = kWide;
        bmp.height = kHeight;
        for (Fill fill : {Fill::Edges, Fill::Mixed, Fill::EdgesSwapped})
            rows.push_back(MakeRow(kWide, pair, fill, rng));
        for (int32_t stored = 0; stored < kHeight; ++stored) {
            const Planes &p = rows[kHeight - 1 - stored];
            std::vector<uint32_t> px;
            for (int32_t x = 0; x < kWide; ++x) px.push_back(uint32_t(p.r[x]) << 16 | p.g[x] << 8 | p.b[x]);
            bmp.rows.push_back(Row24(px));
        }
        TempDir dir;
        const std::string path = dir / "wide.bmp";
        WriteAll(path, bmp.Build());

        ASSERT_EQ(
            SwapColorsInFile(path.c_str(), pair.c1.r, pair.c1.g, pair.c1.b, pair.c2.r, pair.c2.g, pair.c2.b),
            0);
        KRgb back;
        ASSERT_EQ(back.Load(path.c_str()), 1);
        ASSERT_EQ(back.width, kWide);
        ASSERT_EQ(back.height, kHeight);
        size_t changed = 0;
        for (int32_t y = 0; y < kHeight; ++y) {
            Planes want = rows[y];
            ReferenceSwap(want.r, want.g, want.b, pair.c1, pair.c2);
            for (int32_t x = 0; x < kWide; ++x)
                changed += want.r[x] != rows[y].r[x] || want.b[x] != rows[y].b[x];
            ASSERT_TRUE(SameRow("red", Row(back.red[y], back.red[y] + kWide), want.r)) << "row " << y;
            ASSERT_TRUE(SameRow("green", Row(back.green[y], back.green[y] + kWide), want.g)) << "row " << y;
            ASSERT_TRUE(SameRow("blue", Row(back.blue[y], back.blue[y] + kWide), want.b)) << "row " << y;
        }
        // The picture is one where the swap has work to do.
        EXPECT_GT(changed, size_t{kWide} / 8);
    }
}

}  // namespace
