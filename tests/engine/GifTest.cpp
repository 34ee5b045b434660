// GIF: read in both modes and written back as GIF, only colour-table entries
// changing. Files are built by hand (GifFiles.h) or made by other tools
// (tests/data/gif); giflib, where present, is the independent decoder that
// says what a swapped file shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "GifFiles.h"
#include "KRgb.h"
#include "TestFiles.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef TAVELIN_HAVE_GIFLIB
#include <gif_lib.h>
#endif

using namespace testfiles;

namespace {

constexpr uint32_t kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff, kWhite = 0xffffff, kBlack = 0;

KColourRule RuleOf(const std::vector<std::pair<uint32_t, uint32_t>> &changes) {
    std::vector<KColourRule::Typed> typed;
    for (const auto &[from, to] : changes)
        typed.push_back({{int(from >> 16), int(from >> 8 & 255), int(from & 255)},
                         {int(to >> 16), int(to >> 8 & 255), int(to & 255)}});
    KColourRule rule;
    std::string error;
    EXPECT_TRUE(KColourRule::Make(typed, rule, error)) << error;
    return rule;
}

uint32_t Applied(const std::vector<std::pair<uint32_t, uint32_t>> &changes, uint32_t c) {
    for (const auto &[from, to] : changes)
        if (from == c) return to;
    return c;
}

// The pixels of each change that a swap changes, counted from what the
// builder was given: every frame's non-transparent indexes, black outside
// its table.
std::vector<uint64_t> ExpectedCounts(const GifBuilder &gif,
                                     const std::vector<std::pair<uint32_t, uint32_t>> &changes) {
    std::vector<uint64_t> counts(changes.size());
    for (const GifFrame &f : gif.frames) {
        const std::vector<uint32_t> &table = f.local.empty() ? gif.global : f.local;
        for (uint8_t i : f.indexes) {
            if (int(i) == f.transparent) continue;
            const uint32_t c = i < table.size() ? table[i] : kBlack;
            for (size_t k = 0; k < changes.size(); ++k)
                if (changes[k].first == c && changes[k].second != c) ++counts[k];
        }
    }
    return counts;
}

#ifdef TAVELIN_HAVE_GIFLIB
struct Shown {
    struct Frame {
        std::vector<uint8_t> indexes;  // picture order
        std::vector<uint32_t> table;
        int transparent = -1;
    };
    std::vector<Frame> frames;
    std::vector<std::string> extensions;  // every extension block's bytes, in order
};

// What giflib reads in a file; false when it refuses it.
bool GiflibReads(const std::string &path, Shown &shown) {
    int error = 0;
    GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return false;
    const bool slurped = DGifSlurp(gif) == GIF_OK;
    for (int i = 0; slurped && i < gif->ImageCount; ++i) {
        const SavedImage &image = gif->SavedImages[i];
        Shown::Frame frame;
        const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        for (int c = 0; map && c < map->ColorCount; ++c)
            frame.table.push_back(uint32_t(map->Colors[c].Red) << 16 | uint32_t(map->Colors[c].Green) << 8 |
                                  map->Colors[c].Blue);
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) frame.transparent = gcb.TransparentColor;
        const int w = image.ImageDesc.Width, h = image.ImageDesc.Height;
        frame.indexes.assign(size_t(w) * size_t(h), 0);
        std::vector<int> rows;
        if (image.ImageDesc.Interlace) {
            for (int start : {0, 4, 2, 1})
                for (int y = start; y < h; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2)
                    rows.push_back(y);
        } else {
            for (int y = 0; y < h; ++y) rows.push_back(y);
        }
        for (int r = 0; r < h; ++r)
            std::copy(image.RasterBits + size_t(r) * size_t(w), image.RasterBits + size_t(r + 1) * size_t(w),
                      frame.indexes.begin() + long(rows[size_t(r)]) * w);
        for (int e = 0; e < image.ExtensionBlockCount; ++e)
            shown.extensions.emplace_back(reinterpret_cast<char *>(image.ExtensionBlocks[e].Bytes),
                                          size_t(image.ExtensionBlocks[e].ByteCount));
        shown.frames.push_back(frame);
    }
    DGifCloseFile(gif, &error);
    return slurped;
}

// giflib reads the swapped file as the original with the rule applied to
// every colour any frame shows; indexes and extensions stay.
void ExpectShownSwapped(const std::string &before, const std::string &after,
                        const std::vector<std::pair<uint32_t, uint32_t>> &changes) {
    Shown a, b;
    ASSERT_TRUE(GiflibReads(before, a)) << before;
    ASSERT_TRUE(GiflibReads(after, b)) << after;
    ASSERT_EQ(a.frames.size(), b.frames.size());
    EXPECT_EQ(a.extensions, b.extensions);
    for (size_t f = 0; f < a.frames.size(); ++f) {
        const Shown::Frame &x = a.frames[f], &y = b.frames[f];
        EXPECT_EQ(x.indexes, y.indexes) << "frame " << f;
        EXPECT_EQ(x.transparent, y.transparent);
        ASSERT_EQ(x.table.size(), y.table.size());
        for (size_t i = 0; i < x.table.size(); ++i)
            EXPECT_EQ(y.table[i], Applied(changes, x.table[i])) << "frame " << f << " entry " << i;
    }
}
#endif

// A frame of w x h pixels whose indexes cycle through n values.
GifFrame Cycling(uint16_t w, uint16_t h, int n, int offset = 0) {
    GifFrame f;
    f.width = w;
    f.height = h;
    for (int i = 0; i < w * h; ++i) f.indexes.push_back(static_cast<uint8_t>((i * 7 / 3 + offset) % n));
    return f;
}

struct Built {
    const char *name;
    GifBuilder gif;
    bool giflibReads = true;  // giflib refuses what browsers show (no trailer)
};

std::vector<Built> HandBuilt() {
    std::vector<Built> cases;
    {
        // Everything at once: global table, a loop count, a comment, a
        // transparent frame, plain text, an interlaced frame with its own
        // table reaching past the screen, an unknown extension, trailing bytes.
        GifBuilder g;
        g.width = 6;
        g.height = 5;
        g.global = {kRed, kGreen, kBlue, kWhite};
        GifFrame a = Cycling(6, 5, 4);
        a.transparent = 1;
        a.before = GifLoop(0);
        GifFrame b = Cycling(7, 9, 8, 3);
        b.left = 2;
        b.top = 1;
        b.interlaced = true;
        b.local = {kBlue, kBlack, kRed, kRed, 0x123456, kWhite, kGreen, kBlue};
        b.before = GifComment("made by hand");
        g.frames = {a, b};
        GifFrame c = Cycling(3, 2, 4, 1);
        c.before = GifPlainText();
        c.lzw.subBlock = 1;
        g.frames.push_back(c);
        g.after = GifExtension(0x99, {FromString("private"), FromString("bytes")});
        g.trailing = FromString("after the trailer");
        cases.push_back({"everything", g});
    }
    {
        // Local tables only, GIF87a.
        GifBuilder g;
        g.signature = "GIF87a";
        g.width = 4;
        g.height = 4;
        GifFrame a = Cycling(4, 4, 2);
        a.local = {kRed, kBlue};
        GifFrame b = Cycling(2, 3, 4);
        b.local = {kBlue, kRed, kRed, kGreen};
        g.frames = {a, b};
        cases.push_back({"local tables, 87a", g});
    }
    {
        // What common encoders write and browsers show.
        GifBuilder g;
        g.width = 2;
        g.height = 2;
        g.global = {kRed, kBlue, kWhite, kBlack};
        GifFrame a = Cycling(5, 4, 4);  // past the screen
        a.lzw.endCode = false;
        a.lzw.clearFirst = false;
        GifFrame b = Cycling(3, 3, 4);
        b.data = GifLzw(std::vector<uint8_t>(20, 1), 2);  // more pixels than the frame holds
        b.indexes.assign(9, 1);
        g.frames = {a, b};
        g.trailer = false;
        cases.push_back({"no end code, excess codes, past the screen, no trailer", g, false});
    }
    {
        // A full code table coded on without a clear, and a clear at 4096.
        GifBuilder g;
        g.width = 300;
        g.height = 200;
        g.global.assign(256, kWhite);
        g.global[7] = kRed;
        g.global[200] = kBlue;
        GifFrame a;
        a.width = 300;
        a.height = 200;
        for (int i = 0; i < 300 * 200; ++i)
            a.indexes.push_back(static_cast<uint8_t>((i * 31 + i / 300) % 256));
        a.lzw.deferredClear = true;
        GifFrame b = a;
        b.lzw.deferredClear = false;
        g.frames = {a, b};
        cases.push_back({"deferred clear and full tables", g});
    }
    return cases;
}

// Image data for at least `pixels` pixels of index 0, coded with code size
// 2 and no table of its own: each code the one just being defined, until the
// table is full, then its last code over and over.
Bytes UniformData(uint64_t pixels) {
    std::vector<std::pair<uint32_t, int>> codes = {{4, 3}, {0, 3}};
    uint64_t given = 1;
    uint32_t next = 6;
    int width = 3;
    while (given < pixels) {
        const uint32_t code = next < 4096 ? next : 4095;
        codes.push_back({code, width});
        given += code - 4;  // code k stands for k - 4 pixels
        if (next < 4096) ++next;
        if (next == (1u << width) && width < 12) ++width;
    }
    codes.push_back({5, width});
    return GifCodes(2, codes);
}

struct Swapped {
    KOutcome outcome;
    KSwapCount count;
    Bytes bytes;
};

Swapped SwapBytes(const Bytes &bytes, const KColourRule &rule, KSwapMode mode, const std::string &path) {
    WriteAll(path, bytes);
    Swapped s;
    s.outcome = KSwapFile(path.c_str(), rule, mode, &s.count);
    s.bytes = ReadAll(path);
    return s;
}

}  // namespace

// After a swap only table bytes differ, each as the rule says; both modes
// write the same bytes; the counts are every frame's pixels of a changed
// entry; what giflib shows is the original with the rule applied.
TEST(Gif, SwapChangesOnlyTableEntries) {
    const std::vector<std::pair<uint32_t, uint32_t>> changes = {{kRed, kBlue}, {kBlue, kRed}};
    const KColourRule rule = RuleOf(changes);
    for (const Built &c : HandBuilt()) {
        SCOPED_TRACE(c.name);
        const Bytes original = c.gif.Build();
        TempDir dir;
        const Swapped keep = SwapBytes(original, rule, ksmKeep, dir / "keep.gif");
        const Swapped bmp = SwapBytes(original, rule, ksmDefault, dir / "default.gif");
        ASSERT_TRUE(keep.outcome.Ok()) << keep.outcome.Text();
        ASSERT_TRUE(bmp.outcome.Ok()) << bmp.outcome.Text();
        EXPECT_EQ(keep.bytes, bmp.bytes);
        ASSERT_EQ(keep.bytes.size(), original.size());
        Bytes expected = original;
        for (const auto &[offset, n] : c.gif.tables)
            for (size_t e = offset; e < offset + n; e += 3) {
                const uint32_t was =
                    uint32_t(original[e]) << 16 | uint32_t(original[e + 1]) << 8 | original[e + 2];
                const uint32_t now = Applied(changes, was);
                expected[e] = uint8_t(now >> 16);
                expected[e + 1] = uint8_t(now >> 8);
                expected[e + 2] = uint8_t(now);
            }
        EXPECT_EQ(keep.bytes, expected);
        const std::vector<uint64_t> counts = ExpectedCounts(c.gif, changes);
        for (const Swapped *s : {&keep, &bmp}) {
            EXPECT_EQ(s->count.perChange, counts);
            EXPECT_EQ(s->count.first, counts[0]);
            EXPECT_EQ(s->count.second, counts[1]);
            EXPECT_STREQ(s->count.writtenAs, "GIF");
            EXPECT_FALSE(s->count.leftAsIs);
        }
        KSwapCount dry;
        WriteAll(dir / "dry.gif", original);
        EXPECT_TRUE(KCountFile((dir / "dry.gif").c_str(), rule, ksmKeep, dry).Ok());
        EXPECT_EQ(dry.perChange, counts);
        EXPECT_EQ(dry.writeRefused, kfNone);
        EXPECT_EQ(ReadAll(dir / "dry.gif"), original);
        EXPECT_TRUE(KKeepModeVerdict((dir / "dry.gif").c_str(), rule).Ok());
#ifdef TAVELIN_HAVE_GIFLIB
        if (c.giflibReads) ExpectShownSwapped(dir / "dry.gif", dir / "keep.gif", changes);
#endif
    }
}

// A load makes the first frame at its own size: its table's colours,
// transparency as alpha, interlacing undone, black outside the table.
TEST(Gif, LoadShowsTheFirstFrame) {
    GifBuilder g;
    g.width = 100;
    g.height = 100;
    g.global = {kRed, kGreen, kBlue, kWhite};
    GifFrame f;
    f.width = 3;
    f.height = 5;
    f.left = 90;
    f.top = 97;
    f.interlaced = true;
    f.transparent = 2;
    f.local = {kBlue, 0x102030};
    f.minimum = 2;
    f.indexes = {0, 1, 2, 3, 0, 1, 1, 1, 1, 0, 0, 0, 3, 3, 2};
    g.frames = {f, Cycling(4, 4, 4)};
    TempDir dir;
    WriteAll(dir / "a.gif", g.Build());
    KRgb image;
    const KOutcome loaded = KLoad(image, (dir / "a.gif").c_str());
    ASSERT_TRUE(loaded.Ok()) << loaded.Text();
    ASSERT_EQ(image.width, 3);
    ASSERT_EQ(image.height, 5);
    ASSERT_NE(image.alpha, nullptr);
    int32_t w = 0, h = 0;
    EXPECT_TRUE(KPeek((dir / "a.gif").c_str(), w, h).Ok());
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x) {
            const uint8_t i = f.indexes[size_t(y * 3 + x)];
            const uint32_t c = i < 2 ? f.local[i] : kBlack;
            const uint32_t got =
                uint32_t(image.red[y][x]) << 16 | uint32_t(image.green[y][x]) << 8 | image.blue[y][x];
            if (i != 2) {
                EXPECT_EQ(got, c) << x << "," << y;
            }
            EXPECT_EQ(image.alpha[y][x], i == 2 ? 0 : 255) << x << "," << y;
        }
}

// Every change of a rule applies at once, in every table, duplicates each
// on their own; the transparent entry changes like any other, its pixels
// uncounted.
TEST(Gif, EveryChangeAppliesAtOnce) {
    const std::vector<std::pair<uint32_t, uint32_t>> rotate = {
        {kRed, kGreen}, {kGreen, kBlue}, {kBlue, kRed}, {kWhite, 0x808080}};
    GifBuilder g;
    g.width = 4;
    g.height = 4;
    g.global = {kRed, kGreen, kBlue, kRed};
    GifFrame a = Cycling(4, 4, 4);
    a.transparent = 0;
    GifFrame b = Cycling(4, 2, 4, 2);
    b.local = {kWhite, kBlue, kBlue, 0x010203};
    g.frames = {a, b};
    const Bytes original = g.Build();
    TempDir dir;
    const Swapped s = SwapBytes(original, RuleOf(rotate), ksmKeep, dir / "r.gif");
    ASSERT_TRUE(s.outcome.Ok()) << s.outcome.Text();
    const size_t global = g.tables[0].first, local = g.tables[1].first;
    const Bytes wantGlobal = {0, 255, 0, 0, 0, 255, 255, 0, 0, 0, 255, 0};
    const Bytes wantLocal = {128, 128, 128, 255, 0, 0, 255, 0, 0, 1, 2, 3};
    EXPECT_EQ(Bytes(s.bytes.begin() + long(global), s.bytes.begin() + long(global + 12)), wantGlobal);
    EXPECT_EQ(Bytes(s.bytes.begin() + long(local), s.bytes.begin() + long(local + 12)), wantLocal);
    EXPECT_EQ(s.count.perChange, ExpectedCounts(g, rotate));
    // Frame a's index 0 (red) is transparent: its red pixels are index 3 alone.
    uint64_t red = 0;
    for (uint8_t i : a.indexes) red += i == 3;
    EXPECT_EQ(s.count.perChange[0], red);
}

// A file in which no entry would change is not written at all; equal
// colours count that colour's shown pixels and change nothing.
TEST(Gif, NothingToChangeLeavesTheFileAlone) {
    GifBuilder g;
    g.width = 3;
    g.height = 3;
    g.global = {kRed, kGreen};
    GifFrame f = Cycling(3, 3, 2);
    f.transparent = 1;
    g.frames = {f};
    const Bytes original = g.Build();
    const uint64_t reds = uint64_t(std::count(f.indexes.begin(), f.indexes.end(), 0));
    TempDir dir;
    const std::string path = dir / "a.gif";
    WriteAll(path, original);
#ifndef _WIN32
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
#endif
    struct Case {
        std::vector<std::pair<uint32_t, uint32_t>> changes;
        uint64_t first;
        bool same;
    } cases[] = {
        {{{kBlue, kWhite}, {kWhite, kBlue}}, 0, false},
        {{{kGreen, kGreen}}, 0, true},  // green is transparent here: nothing shown
        {{{kRed, kRed}}, reds, true},
    };
    for (const Case &c : cases) {
        for (const KSwapMode mode : {ksmKeep, ksmDefault}) {
            KSwapCount count;
            ASSERT_TRUE(KSwapFile(path.c_str(), RuleOf(c.changes), mode, &count).Ok());
            EXPECT_TRUE(count.leftAsIs);
            EXPECT_EQ(count.same, c.same);
            EXPECT_EQ(count.first, c.first);
            EXPECT_STREQ(count.writtenAs, "GIF");
        }
    }
    EXPECT_EQ(ReadAll(path), original);
#ifndef _WIN32
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
#endif
    // The dry run asks the replace's checks only when something is to be written.
    WriteAll(path + ".orig", FromString("taken"));
    KSwapCount count;
    ASSERT_TRUE(KCountFile(path.c_str(), RuleOf({{kBlue, kWhite}}), ksmKeep, count, ".orig").Ok());
    EXPECT_EQ(count.writeRefused, kfNone);
    ASSERT_TRUE(KCountFile(path.c_str(), RuleOf({{kRed, kWhite}}), ksmKeep, count, ".orig").Ok());
    EXPECT_EQ(count.writeRefused, kfBackupExists);
    EXPECT_EQ(count.first, reds);
}

// Indexes beyond their table read as black: refused when black is to change,
// counted as black for equal colours, and harmless when transparent.
TEST(Gif, IndexesOutsideTheTable) {
    GifBuilder g;
    g.width = 2;
    g.height = 2;
    g.global = {kRed, kBlue};
    GifFrame f;
    f.width = 2;
    f.height = 2;
    f.minimum = 2;
    f.indexes = {0, 3, 1, 3};
    g.frames = {f};
    const Bytes outside = g.Build();
    g.frames[0].transparent = 3;
    const Bytes transparent = g.Build();
    TempDir dir;
    const std::string path = dir / "a.gif";
    const KColourRule blackChanges = RuleOf({{kBlack, kRed}, {kRed, kBlack}});
    for (const KSwapMode mode : {ksmKeep, ksmDefault}) {
        const Swapped s = SwapBytes(outside, blackChanges, mode, path);
        EXPECT_EQ(s.outcome.Reason(), kfOutsideTable) << s.outcome.Text();
        EXPECT_NE(s.outcome.Text().find("GIF frame 1"), std::string::npos) << s.outcome.Text();
        EXPECT_EQ(s.bytes, outside);
    }
    KSwapCount count;
    EXPECT_EQ(KCountFile(path.c_str(), blackChanges, ksmKeep, count).Reason(), kfOutsideTable);
    EXPECT_EQ(KKeepModeVerdict(path.c_str(), blackChanges).Reason(), kfOutsideTable);
    ASSERT_TRUE(KCountFile(path.c_str(), RuleOf({{kBlack, kBlack}}), ksmKeep, count).Ok());
    EXPECT_EQ(count.first, 2u);
    const Swapped t = SwapBytes(transparent, blackChanges, ksmKeep, path);
    ASSERT_TRUE(t.outcome.Ok()) << t.outcome.Text();
    EXPECT_EQ(t.count.perChange, (std::vector<uint64_t>{0, 1}));
    const Swapped other = SwapBytes(outside, RuleOf({{kRed, kBlue}, {kBlue, kRed}}), ksmKeep, path);
    ASSERT_TRUE(other.outcome.Ok()) << other.outcome.Text();
    EXPECT_EQ(other.count.perChange, (std::vector<uint64_t>{1, 1}));
}

// Each bad file is refused with its reason by the swap in both modes, the
// dry run, keep's verdict and a load, and stays byte for byte.
TEST(Gif, RefusalsLeaveTheFileUntouched) {
    GifBuilder base;
    base.width = 4;
    base.height = 4;
    base.global = {kRed, kBlue, kWhite, kBlack};
    base.frames = {Cycling(4, 4, 4)};
    auto with = [&](auto change) {
        GifBuilder g = base;
        change(g);
        return g.Build();
    };
    Bytes badVersion = base.Build();
    badVersion[4] = '8';
    const Bytes good = base.Build();
    struct Case {
        const char *name;
        Bytes bytes;
        KFailure why;
    } cases[] = {
        {"GIF88a", badVersion, kfGifSignature},
        {"cut in the global table", Bytes(good.begin(), good.begin() + 20), kfTruncated},
        {"cut in the image data", Bytes(good.begin(), good.end() - 4), kfTruncated},
        {"a code beyond the next free one", with([](GifBuilder &g) {
             g.frames[0].data = GifCodes(2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}});
         }),
         kfGifData},
        {"a first code that is not an index", with([](GifBuilder &g) {
             g.frames[0].data = GifCodes(2, {{4, 3}, {6, 3}, {5, 3}});
         }),
         kfGifData},
        {"an end code before the pixels", with([](GifBuilder &g) {
             g.frames[0].data = GifCodes(2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}});
         }),
         kfGifData},
        {"data that stops before the pixels", with([](GifBuilder &g) {
             g.frames[0].data = GifLzw({1, 2, 3}, 2, {true, false});
         }),
         kfGifData},
        {"code size 0", with([](GifBuilder &g) {
             g.frames[0].data = Bytes{0, 1, 0, 0};
         }),
         kfGifData},
        {"code size 9", with([](GifBuilder &g) {
             g.frames[0].data = Bytes{9, 1, 0, 0};
         }),
         kfGifData},
        {"no colour table", with([](GifBuilder &g) { g.global.clear(); }), kfGifNoTable},
        {"an unknown block", with([](GifBuilder &g) { g.after = Bytes{0x42}; }), kfGifBlocks},
        {"no image", with([](GifBuilder &g) { g.frames.clear(); }), kfGifBlocks},
        {"a frame of no pixels", with([](GifBuilder &g) {
             g.frames[0].width = 0;
             g.frames[0].data = Bytes{2, 0};
         }),
         kfDimensions},
        {"a giant frame in a few bytes", with([](GifBuilder &g) {
             g.frames[0].width = g.frames[0].height = 65535;
             g.frames[0].data = GifLzw({1, 2, 3}, 2);
         }),
         kfTruncated},
        {"a cut extension", with([](GifBuilder &g) {
             g.after = Bytes{0x21, 0xfe, 9, 'a'};
             g.trailer = false;
         }),
         kfTruncated},
    };
    const KColourRule rule = RuleOf({{kRed, kBlue}, {kBlue, kRed}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "bad.gif";
        for (const KSwapMode mode : {ksmKeep, ksmDefault}) {
            const Swapped s = SwapBytes(c.bytes, rule, mode, path);
            EXPECT_EQ(s.outcome.Reason(), c.why) << s.outcome.Text();
            EXPECT_EQ(s.bytes, c.bytes);
        }
        KSwapCount count;
        EXPECT_EQ(KCountFile(path.c_str(), rule, ksmKeep, count).Reason(), c.why);
        EXPECT_EQ(KKeepModeVerdict(path.c_str(), rule).Reason(), c.why);
        KRgb image;
        EXPECT_EQ(KLoad(image, path.c_str()).Reason(), c.why);
        EXPECT_EQ(image.red, nullptr);
        EXPECT_EQ(ReadAll(path), c.bytes);
    }
}

// A file cut anywhere is refused, untouched, except where it stops at a
// block boundary after a whole frame: a missing trailer is tolerated.
TEST(Gif, EveryCutIsRefusedOrEndsAfterAFrame) {
    const GifBuilder g = HandBuilt()[0].gif;
    const Bytes whole = g.Build();
    const std::vector<size_t> ends = g.blockEnds;
    const size_t firstFrameEnd = g.firstFrameEnd;
    const size_t trailer = whole.size() - g.trailing.size() - 1;
    const KColourRule rule = RuleOf({{kRed, kBlue}, {kBlue, kRed}});
    TempDir dir;
    const std::string path = dir / "cut.gif";
    size_t taken = 0;
    for (size_t n = 0; n < whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + long(n));
        WriteAll(path, cut);
        KSwapCount count;
        const KOutcome judged = KCountFile(path.c_str(), rule, ksmKeep, count);
        const bool atBoundary =
            n > trailer || (n >= firstFrameEnd && std::count(ends.begin(), ends.end(), n) > 0);
        if (atBoundary) {
            EXPECT_TRUE(judged.Ok()) << "cut at " << n << ": " << judged.Text();
            ++taken;
            continue;
        }
        EXPECT_EQ(judged.Reason(), n < 3 ? kfNotImage : kfTruncated)
            << "cut at " << n << ": " << judged.Text();
        // Every few cuts, the swap itself too.
        if (n % 7 == 0) {
            EXPECT_FALSE(KSwapFile(path.c_str(), rule, ksmKeep).Ok()) << n;
            EXPECT_EQ(ReadAll(path), cut);
        }
    }
    EXPECT_GE(taken, 4u);
}

// A 65535 x 65535 screen around a 4 x 4 frame costs the frame, and a large
// frame's swap holds no picture: peak memory far below its planes.
TEST(Gif, MemoryFollowsWhatTheFileHolds) {
    GifBuilder giant;
    giant.width = giant.height = 65535;
    giant.global = {kRed, kBlue};
    giant.frames = {Cycling(4, 4, 2)};
    giant.frames[0].left = giant.frames[0].top = 65000;
    GifBuilder large;
    large.width = large.height = 8000;
    large.global = {kRed, kBlue};
    GifFrame all;
    all.width = all.height = 8000;  // 64 M pixels: 192 MiB of planes
    all.data = UniformData(uint64_t{8000} * 8000);
    large.frames = {all};
    const uint64_t reds =
        uint64_t(std::count(giant.frames[0].indexes.begin(), giant.frames[0].indexes.end(), 0));
    TempDir dir;
    WriteAll(dir / "giant.gif", giant.Build());
    WriteAll(dir / "large.gif", large.Build());
    const std::string giantPath = dir / "giant.gif", largePath = dir / "large.gif";
    auto work = [&]() {
        const KColourRule rule = RuleOf({{kRed, kBlue}, {kBlue, kRed}});
        KRgb image;
        KSwapCount count;
        bool ok = KLoad(image, giantPath.c_str()).Ok() && image.width == 4 && image.height == 4;
        ok = ok && KSwapFile(giantPath.c_str(), rule, ksmDefault, &count).Ok() && count.first == reds;
        ok = ok && KCountFile(largePath.c_str(), rule, ksmKeep, count).Ok() && count.first == 64000000;
        ok = ok && KSwapFile(largePath.c_str(), rule, ksmKeep, &count).Ok() && count.first == 64000000;
        return ok;
    };
#ifdef _WIN32
    EXPECT_TRUE(work());
#else
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__)
        // Planes of either picture would pass this; a sanitizer reserves
        // far more address space of its own, so there the peak alone is checked.
        const rlimit limit{size_t{1} << 30, size_t{1} << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
        _exit(work() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 96 * 1024) << "peak kB";  // planes of the large frame alone are 196608 kB
#endif
}

// Files other tools wrote (tests/data/gif, see its README): swapped, only
// table bytes change, giflib shows the rule applied, and the counts are the
// pixels giflib shows in a changed colour.
TEST(Gif, FilesFromOtherTools) {
    const std::vector<std::pair<uint32_t, uint32_t>> changes = {{kBlack, kWhite}, {kWhite, kBlack}};
    const KColourRule rule = RuleOf(changes);
    for (const char *name : {"imagemagick-anim.gif", "gifsicle-optimised.gif", "gifsicle-interlaced.gif"}) {
        SCOPED_TRACE(name);
        const Bytes original = ReadAll(TestData() + "/gif/" + name);
        ASSERT_GT(original.size(), 100u);
        TempDir dir;
        WriteAll(dir / "original.gif", original);
        const Swapped s = SwapBytes(original, rule, ksmKeep, dir / "swapped.gif");
        ASSERT_TRUE(s.outcome.Ok()) << s.outcome.Text();
        EXPECT_FALSE(s.count.leftAsIs);
        EXPECT_EQ(s.bytes.size(), original.size());
        EXPECT_EQ(SwapBytes(original, rule, ksmDefault, dir / "default.gif").bytes, s.bytes);
#ifdef TAVELIN_HAVE_GIFLIB
        ExpectShownSwapped(dir / "original.gif", dir / "swapped.gif", changes);
        Shown shown;
        ASSERT_TRUE(GiflibReads(dir / "original.gif", shown));
        std::vector<uint64_t> counts(2);
        size_t changedEntries = 0;
        for (const Shown::Frame &f : shown.frames) {
            for (uint8_t i : f.indexes) {
                if (int(i) == f.transparent) continue;
                const uint32_t c = i < f.table.size() ? f.table[i] : kBlack;
                counts[0] += c == kBlack;
                counts[1] += c == kWhite;
            }
        }
        EXPECT_EQ(s.count.perChange, counts);
        EXPECT_GT(counts[0] + counts[1], 0u);
        for (const Shown::Frame &f : shown.frames)
            for (uint32_t c : f.table) changedEntries += c == kBlack || c == kWhite;
        size_t differing = 0;
        for (size_t i = 0; i < original.size(); ++i) differing += original[i] != s.bytes[i];
        // Each changed entry is three bytes (a global table is counted for each frame above).
        EXPECT_GT(differing, 0u);
        EXPECT_LE(differing, 3 * changedEntries);
#endif
    }
}
