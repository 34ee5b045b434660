#include "KRgb.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "KFile.h"
#include "KSize.h"
#include "Pixels.h"
#include "Replace.h"
#include "ReplaceSeams.h"

KRgb::~KRgb() {
    FreePlanes();
}

// A zero-filled block for a plane. From 1 MiB up it is aligned to and sized
// in huge pages and advised onto them: faulting in a picture 4 KiB at a time
// costs more than decoding it.
static unsigned char *AllocBlock(size_t size) {
    constexpr size_t kHuge = size_t{2} << 20;
    if (size < (size_t{1} << 20)) return static_cast<unsigned char *>(std::calloc(size, 1));
    const size_t rounded = (size + kHuge - 1) & ~(kHuge - 1);
    void *block = nullptr;
    if (posix_memalign(&block, kHuge, rounded) != 0) return nullptr;
    madvise(block, rounded, MADV_HUGEPAGE);
    std::memset(block, 0, size);
    return static_cast<unsigned char *>(block);
}

// The rows of a plane share one block, so a picture costs three allocations,
// not three per row; each row is still reached through the table.
unsigned char **KRgb::AllocPlane(int32_t width, int32_t rows) {
    if (width < 0 || rows < 0) return nullptr;
    auto **plane = static_cast<unsigned char **>(std::calloc(rows > 0 ? rows : 1, sizeof(unsigned char *)));
    if (!plane || rows == 0) return plane;
    const size_t rowBytes = width > 0 ? static_cast<size_t>(width) : 1;
    unsigned char *block = AllocBlock(rowBytes * static_cast<size_t>(rows));
    if (!block) {
        std::free(plane);
        return nullptr;
    }
    for (int32_t y = 0; y < rows; ++y) plane[y] = block + rowBytes * static_cast<size_t>(y);
    return plane;
}

void KRgb::FreePlane(unsigned char **plane, int32_t rows) {
    if (!plane) return;
    if (rows > 0) std::free(plane[0]);
    std::free(plane);
}

void KRgb::FreePlanes() {
    FreePlane(red, height);
    FreePlane(green, height);
    FreePlane(blue, height);
    red = green = blue = nullptr;
}

namespace {
// Where a load stops short of its planes. Every reader asks for its planes
// only after every check of its own, so stopping there costs no plane memory:
// SwapColorsInFile refuses a picture whose 24-bit output could never be
// written, and KPeekSize wants only the size.
enum class PlaneGate { open, refuseUnwritable, sizeOnly };
thread_local PlaneGate gate = PlaneGate::open;
thread_local bool stoppedAtGate = false;

// Sets the gate for one load and opens it again on every way out.
class GateFor {
public:
    explicit GateFor(PlaneGate g) {
        gate = g;
        stoppedAtGate = false;
    }
    ~GateFor() { gate = PlaneGate::open; }
    GateFor(const GateFor &) = delete;
    GateFor &operator=(const GateFor &) = delete;
};

bool OutputTooLarge(int32_t width, int32_t height) {
    uint32_t imageBytes = 0, fileBytes = 0;
    return !ksize::BmpSizes(24, width, height, 54, imageBytes, fileBytes);
}
}  // namespace

int KRgb::AllocPlanes() {
    FreePlanes();
    if (gate == PlaneGate::sizeOnly ||
        (gate == PlaneGate::refuseUnwritable && OutputTooLarge(width, height))) {
        stoppedAtGate = true;
        return 0;
    }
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

// Chooses the reader by the first two bytes and closes the file.
static int LoadOpened(KRgb &image, FILE *file) {
    char magic[2] = {0, 0};
    int result = 0;
    if (!kfile::ReadBytes(file, magic, 2)) {
        result = kfile::Fail(kfNotImage);
    } else if (magic[0] == 'B' && magic[1] == 'M') {
        result = image.LoadBmp(file);
    } else if (magic[0] == 'P' && magic[1] == '6') {
        result = image.LoadPpm(file);
    } else if (magic[0] == 'P' && magic[1] == '5') {
        result = image.LoadPgm(file);
    } else {
        result = kfile::Fail(kfNotImage);
    }
    std::fclose(file);
    return result;
}

int KRgb::Load(const char *path) {
    kfile::ClearFailure();
    depth = 0;
    FreePlanes();
    FILE *file = path ? OpenRegularFile(path) : nullptr;
    if (!file) return kfile::Fail(kfCannotOpen);
    return LoadOpened(*this, file);
}

int KPeekSize(const char *path, int32_t &width, int32_t &height) {
    KRgb image;
    {
        GateFor sizeOnly(PlaneGate::sizeOnly);
        image.Load(path);
    }
    if (!stoppedAtGate) return 0;  // refused before the size was settled
    kfile::ClearFailure();
    width = image.width;
    height = image.height;
    return 1;
}

// The load and the save share one resolution of the path: the file replaced
// is the file that was read.
int SwapColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2) {
    kfile::ClearFailure();
    KRgb image;
    kreplace::Target target;
    FILE *file = target.OpenForLoad(path);
    if (!file) return 1;
    int loaded = 0;
    {
        GateFor refuse(PlaneGate::refuseUnwritable);
        loaded = LoadOpened(image, file);
    }
    if (!loaded) {
        if (stoppedAtGate)
            kfile::Fail(kfTooLarge, "picture too large for the format (%d x %d)", image.width, image.height);
        return 1;
    }
    kreplace::seam::At(kreplace::seam::Stage::Loaded, path);

    const kpix::SwapColour c1 = kpix::ColourOf(r1, g1, b1);
    const kpix::SwapColour c2 = kpix::ColourOf(r2, g2, b2);
    if (c1.active || c2.active) {
        for (int32_t y = 0; y < image.height; ++y)
            kpix::SwapRow(image.red[y], image.green[y], image.blue[y], image.width, c1, c2);
    }
    return target.Save(image) ? 0 : 1;
}
