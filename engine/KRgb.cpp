#include "KRgb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "KFile.h"

KRgb::~KRgb() {
    FreePlanes();
}

unsigned char **KRgb::AllocPlane(int32_t width, int32_t rows) {
    if (width < 0 || rows < 0) return nullptr;
    auto **plane = static_cast<unsigned char **>(std::calloc(rows > 0 ? rows : 1, sizeof(unsigned char *)));
    if (!plane) return nullptr;
    for (int32_t y = 0; y < rows; ++y) {
        plane[y] = static_cast<unsigned char *>(std::calloc(width > 0 ? width : 1, 1));
        if (!plane[y]) {
            FreePlane(plane, y);
            return nullptr;
        }
    }
    return plane;
}

void KRgb::FreePlane(unsigned char **plane, int32_t rows) {
    if (!plane) return;
    for (int32_t y = 0; y < rows; ++y) std::free(plane[y]);
    std::free(plane);
}

void KRgb::FreePlanes() {
    FreePlane(red, height);
    FreePlane(green, height);
    FreePlane(blue, height);
    red = green = blue = nullptr;
}

int KRgb::AllocPlanes() {
    FreePlanes();
    red = AllocPlane(width, height);
    green = AllocPlane(width, height);
    blue = AllocPlane(width, height);
    if (red && green && blue) return 1;
    FreePlanes();
    return 0;
}

// Opens path for reading without ever blocking: a FIFO or device named in the
// list must be refused, not waited on.
static FILE *OpenRegularFile(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "rb");
    if (!file) close(fd);
    return file;
}

int KRgb::Load(const char *path) {
    kfile::ClearFailure();
    depth = 0;
    FreePlanes();
    FILE *file = path ? OpenRegularFile(path) : nullptr;
    if (!file) return kfile::Fail(kfCannotOpen);

    char magic[2] = {0, 0};
    int result = 0;
    if (!kfile::ReadBytes(file, magic, 2)) {
        result = kfile::Fail(kfNotImage);
    } else if (magic[0] == 'B' && magic[1] == 'M') {
        result = LoadBmp(file);
    } else if (magic[0] == 'P' && magic[1] == '6') {
        result = LoadPpm(file);
    } else if (magic[0] == 'P' && magic[1] == '5') {
        result = LoadPgm(file);
    } else {
        result = kfile::Fail(kfNotImage);
    }
    std::fclose(file);
    return result;
}

static unsigned char Clamp(int v) {
    return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
static bool InByteRange(int v) {
    return v >= 0 && v <= 255;
}

// Exchanges colour 1 and colour 2 in one row. Written as byte-wise selects
// without branches so the compiler can vectorise it.
static void SwapRow(unsigned char *__restrict r, unsigned char *__restrict g, unsigned char *__restrict b,
                    int32_t width, bool can1, const unsigned char c1[3], bool can2,
                    const unsigned char c2[3]) {
    for (int32_t x = 0; x < width; ++x) {
        const unsigned char R = r[x], G = g[x], B = b[x];
        const bool m1 = can1 & (R == c1[0]) & (G == c1[1]) & (B == c1[2]);
        const bool m2 = can2 & !m1 & (R == c2[0]) & (G == c2[1]) & (B == c2[2]);
        r[x] = m1 ? c2[0] : (m2 ? c1[0] : R);
        g[x] = m1 ? c2[1] : (m2 ? c1[1] : G);
        b[x] = m1 ? c2[2] : (m2 ? c1[2] : B);
    }
}

int SwapColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2) {
    KRgb image;
    if (!image.Load(path)) return 1;

    // A value outside 0..255 can never equal a channel byte.
    const bool can1 = InByteRange(r1) && InByteRange(g1) && InByteRange(b1);
    const bool can2 = InByteRange(r2) && InByteRange(g2) && InByteRange(b2);
    // Where a colour cannot match, its clamped form is only ever written.
    const unsigned char c1[3] = {Clamp(r1), Clamp(g1), Clamp(b1)};
    const unsigned char c2[3] = {Clamp(r2), Clamp(g2), Clamp(b2)};
    if (can1 || can2) {
        for (int32_t y = 0; y < image.height; ++y) {
            SwapRow(image.red[y], image.green[y], image.blue[y], image.width, can1, c1, can2, c2);
        }
    }
    return SaveBmp24(image, path) ? 0 : 1;
}
