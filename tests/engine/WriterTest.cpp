// The 24-bit writer: header fields, and that no failure can cost the user the
// original file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>

#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"

using namespace testfiles;
namespace fs = std::filesystem;

namespace {

Bytes SolidBmp(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    BmpBuilder bmp;
    bmp.width = width;
    bmp.height = height;
    std::vector<uint32_t> px(width, (r << 16) | (g << 8) | b);
    for (int y = 0; y < height; ++y) bmp.rows.push_back(Row24(px));
    bmp.sizeImage = static_cast<uint32_t>(Stride(24, width) * height);  // as the writer fills it in
    return bmp.Build();
}

size_t FilesIn(const std::string &dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

TEST(BmpWriter, HeaderFieldsAreExact) {
    struct Case {
        int width, height;
        uint32_t sizeImage;
    } cases[] = {{3, 2, 24}, {200, 200, 600 * 200}, {1, 1, 4}};
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const std::string path = dir / "h.bmp";
        WriteAll(path, SolidBmp(c.width, c.height, 1, 2, 3));
        ASSERT_EQ(SwapColorsInFile(path.c_str(), 9, 9, 9, 8, 8, 8), 0);
        const Bytes f = ReadAll(path);
        ASSERT_EQ(f.size(), 54 + c.sizeImage);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(GetU32(f, 2), 54 + c.sizeImage);  // bfSize
        EXPECT_EQ(GetU32(f, 6), 0u);                // reserved
        EXPECT_EQ(GetU32(f, 10), 54u);              // bfOffBits
        EXPECT_EQ(GetU32(f, 14), 40u);              // biSize
        EXPECT_EQ(GetU32(f, 18), static_cast<uint32_t>(c.width));
        EXPECT_EQ(GetU32(f, 22), static_cast<uint32_t>(c.height));
        EXPECT_EQ(GetU16(f, 26), 1);
        EXPECT_EQ(GetU16(f, 28), 24);
        EXPECT_EQ(GetU32(f, 30), 0u);
        EXPECT_EQ(GetU32(f, 34), c.sizeImage);
        for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(GetU32(f, at), 0u) << at;
    }
}

TEST(BmpWriter, RoundTripOfAnOddTopDownPicture) {
    TempDir dir;
    const int w = 47, h = 33;
    BmpBuilder b;
    b.width = w;
    b.height = -h;
    for (int y = 0; y < h; ++y) {
        std::vector<uint32_t> px;
        for (int x = 0; x < w; ++x) px.push_back(((x * 5) << 16) | ((y * 7) << 8) | ((x + y) & 0xFF));
        b.rows.push_back(Row24(px));
    }
    const std::string path = dir / "odd.bmp";
    WriteAll(path, b.Build());
    KRgb before;
    ASSERT_EQ(before.Load(path.c_str()), 1);
    ASSERT_EQ(SwapColorsInFile(path.c_str(), -1, -1, -1, -2, -2, -2), 0);
    const Bytes f = ReadAll(path);
    EXPECT_EQ(static_cast<int32_t>(GetU32(f, 22)), h);  // now bottom-up
    KRgb after;
    ASSERT_EQ(after.Load(path.c_str()), 1);
    EXPECT_EQ(after.depth, 24);
    ASSERT_EQ(after.width, w);
    ASSERT_EQ(after.height, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(after.red[y][x], before.red[y][x]);
            ASSERT_EQ(after.green[y][x], before.green[y][x]);
            ASSERT_EQ(after.blue[y][x], before.blue[y][x]);
        }
}

TEST(BmpWriter, ReplacesInPlaceKeepingModeAndLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX modes and symbolic links; Windows attributes and links have tests of their own";
#endif
    TempDir dir;
    const std::string real = dir / "real.bmp", link = dir / "link.bmp";
    WriteAll(real, SolidBmp(2, 2, 0, 0, 0));
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    fs::create_symlink("real.bmp", link);

    ASSERT_EQ(SwapColorsInFile(link.c_str(), 0, 0, 0, 255, 255, 255), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(real), SolidBmp(2, 2, 255, 255, 255));
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FilesIn(dir.path()), 2u);  // no temporary file left behind
}

#ifdef _WIN32
// The read-only attribute that chmod sets there has a reason of its own.
constexpr KFailure kReadOnlyFile = kfReadOnly;
#else
constexpr KFailure kReadOnlyFile = kfPermission;
#endif

TEST(BmpWriter, UnwritableTargetsAreLeftAsTheyWere) {
    TempDir dir;
    const Bytes original = SolidBmp(3, 3, 0, 0, 0);
    const std::string readOnly = dir / "ro.bmp";
    WriteAll(readOnly, original);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    EXPECT_EQ(SwapColorsInFile(readOnly.c_str(), 0, 0, 0, 9, 9, 9), 1);
    EXPECT_EQ(KLastFailure(), kReadOnlyFile);
    EXPECT_EQ(ReadAll(readOnly), original);

    KRgb img;
    ASSERT_EQ(img.Load(readOnly.c_str()), 1);
    const std::string missingFolder = dir / "no/such/folder.bmp";
    EXPECT_EQ(SaveBmp24(img, missingFolder.c_str()), 0);
    EXPECT_EQ(KLastFailure(), kfNotFound);
    EXPECT_FALSE(fs::exists(dir / "no"));

#ifdef _WIN32
    EXPECT_EQ(FilesIn(dir.path()), 1u);  // symbolic links need a privilege here
#else
    const std::string dangling = dir / "dangling.bmp";
    fs::create_symlink("nowhere.bmp", dangling);
    EXPECT_EQ(SaveBmp24(img, dangling.c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "nowhere.bmp"));
    EXPECT_EQ(FilesIn(dir.path()), 2u);
#endif
}

// A full disk in miniature: the child may write only a few kilobytes, so the
// new picture cannot be written whole. The original must survive untouched.
TEST(BmpWriter, FullDiskKeepsTheOriginal) {
    TempDir dir;
    const std::string path = dir / "big.bmp";
    const Bytes original = SolidBmp(300, 200, 10, 20, 30);  // about 180 kB
    WriteAll(path, original);
#ifdef _WIN32
    GTEST_SKIP() << "needs a file size limit in a forked child; Windows has neither";
#else
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int result = SwapColorsInFile(path.c_str(), 10, 20, 30, 1, 1, 1);
        _exit(result == 1 && KLastFailure() == kfNoSpace ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the swap did not report the failed write";
    EXPECT_EQ(ReadAll(path), original);
    EXPECT_EQ(FilesIn(dir.path()), 1u);
#endif
}

TEST(BmpWriter, AnImageTooLargeForTheFormatIsNotWritten) {
    // Rows of 2^16 pixels x 2^15 rows need 6 GiB: past the 32-bit size fields.
    // The planes are never touched, so they are left empty.
    KRgb img;
    img.width = 1 << 16;
    img.height = 1 << 15;
    unsigned char *row[1] = {nullptr};
    img.red = img.green = img.blue = row;
    TempDir dir;
    const std::string path = dir / "huge.bmp";
    EXPECT_EQ(SaveBmp24(img, path.c_str()), 0);
    EXPECT_EQ(KLastFailure(), kfTooLarge);
    EXPECT_FALSE(fs::exists(path));
    img.red = img.green = img.blue = nullptr;
    img.height = 0;
}

// An image's planes go when it lets them go: FreePlanes and the next load
// drop them (the size stays), and a plane held at destruction is released by
// it; a block that is not is reported by the leak checker of the sanitizer
// build, which fails the test.
TEST(Planes, AllocatedZeroFilledAndReleasedWithTheImage) {
    unsigned char **plane = KRgb::AllocPlane(7, 5);
    ASSERT_NE(plane, nullptr);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(plane[y][x], 0);
    KRgb::FreePlane(plane, 5);
    EXPECT_EQ(KRgb::AllocPlane(-1, 5), nullptr);

    auto expectEmpty = [](const KRgb &img, const char *after) {
        EXPECT_EQ(img.red, nullptr) << after;
        EXPECT_EQ(img.green, nullptr) << after;
        EXPECT_EQ(img.blue, nullptr) << after;
    };
    KRgb img;
    img.width = 7;
    img.height = 5;
    ASSERT_EQ(img.AllocPlanes(), 1);
    img.red[4][6] = img.green[4][6] = img.blue[4][6] = 9;
    img.FreePlanes();
    expectEmpty(img, "FreePlanes");
    EXPECT_EQ(img.width, 7);
    EXPECT_EQ(img.height, 5);

    ASSERT_EQ(img.AllocPlanes(), 1);
    EXPECT_EQ(img.blue[4][6], 0);
    TempDir dir;
    EXPECT_EQ(img.Load((dir / "missing.bmp").c_str()), 0);
    expectEmpty(img, "a failed load");

    // Held until the image goes out of scope.
    ASSERT_EQ(img.AllocPlanes(), 1);
}
