// A load can be called off: the decode looks at its cancel flag between
// blocks of rows and stops there, holding no planes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

struct Picture {
    const char *what;
    Bytes bytes;
};

// Files of each reader whose rows are each a block of their own (a stored
// row of 1 MiB or more is read alone; run-length rows always are).
std::vector<Picture> WideFiles(int32_t height) {
    const int32_t width = 350000;  // 24-bit rows of 1 050 000 bytes
    BmpBuilder bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.rows.assign(static_cast<size_t>(height), Bytes(Stride(24, width), 0x40));
    BmpBuilder pal8;
    pal8.bitCount = 8;
    pal8.width = 3 * width;
    pal8.height = -height;
    pal8.palette = {0x102030, 0x405060};
    pal8.clrUsed = 2;
    pal8.rows.assign(static_cast<size_t>(height), Bytes(Stride(8, pal8.width), 1));
    const std::string ppmHead = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes ppm = FromString(ppmHead);
    ppm.resize(ppmHead.size() + size_t{3} * width * height, 0x7F);
    // Run-length rows are looked at one by one.
    BmpBuilder rle;
    rle.bitCount = 8;
    rle.compression = 1;
    rle.width = 1000;
    rle.height = height;
    rle.palette = {0x102030, 0x405060};
    rle.clrUsed = 2;
    Bytes data;
    for (int32_t y = 0; y < height; ++y)
        data.insert(data.end(), {200, 1, 200, 0, 200, 1, 200, 0, 200, 1, 0, 0});
    data.insert(data.end(), {0, 1});
    rle.rows = {data};
    return {
        {"24-bit BMP", bmp.Build()}, {"8-bit BMP", pal8.Build()}, {"PPM", ppm}, {"RLE8 BMP", rle.Build()}};
}

// Counts the rows decoded and sets the flag once `after` rows are done.
struct Recorder {
    std::atomic<bool> &cancel;
    int after;
    int done = 0;
    std::vector<unsigned char> row;
    static kdecode::RowOut Row(void *self, int32_t) {
        auto &r = *static_cast<Recorder *>(self);
        const size_t third = r.row.size() / 3;
        return {r.row.data(), r.row.data() + third, r.row.data() + 2 * third};
    }
    static void Done(void *self, int32_t) {
        auto &r = *static_cast<Recorder *>(self);
        if (++r.done == r.after) r.cancel = true;
    }
};

}  // namespace

TEST(Cancel, AFlagSetBeforehandStopsTheLoadWithoutPlanes) {
    for (const Picture &p : WideFiles(2)) {
        SCOPED_TRACE(p.what);
        TempDir dir;
        const std::string path = dir / "p";
        WriteAll(path, p.bytes);
        std::atomic<bool> cancel{true};
        KRgb image;
        EXPECT_EQ(image.Load(path.c_str(), &cancel), 0);
        EXPECT_EQ(KLastFailure(), kfCancelled);
        EXPECT_STREQ(KLastFailureTextJa(), KFailureTextJa(kfCancelled));
        EXPECT_EQ(image.red, nullptr);
        EXPECT_EQ(image.green, nullptr);
        EXPECT_EQ(image.blue, nullptr);
        // The same flag left clear, or no flag at all, changes nothing.
        cancel = false;
        EXPECT_EQ(image.Load(path.c_str(), &cancel), 1) << KLastFailureText();
        EXPECT_EQ(image.Load(path.c_str(), nullptr), 1) << KLastFailureText();
    }
}

TEST(Cancel, AFlagSetDuringTheDecodeStopsItAtTheNextBlock) {
    for (const Picture &p : WideFiles(4)) {
        SCOPED_TRACE(p.what);
        TempDir dir;
        const std::string path = dir / "p";
        WriteAll(path, p.bytes);
        testfiles::OpenedFile in;
        ASSERT_EQ(in.Open(path.c_str()), 1);
        KHeaders h;
        ASSERT_EQ(kheaders::Read(in.File(), h), 1);
        std::atomic<bool> cancel{false};
        Recorder recorder{cancel, 1, 0, {}};
        recorder.row.resize(3 * static_cast<size_t>(h.width));
        EXPECT_EQ(kdecode::DecodePixels(in.File(), h, {&recorder, Recorder::Row, Recorder::Done}, &cancel),
                  0);
        EXPECT_EQ(KLastFailure(), kfCancelled);
        EXPECT_EQ(recorder.done, 1) << "rows decoded after the flag was set";
    }
}
