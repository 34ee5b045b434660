/*
 * Turns a path into a picture held in byte planes, or into just its width and height. KLoad opens
 * the file, reads its headers, applies CheckLimits and hands over to LoadPixels, while KPeek stops
 * after the limits. Work that depends on the format goes through the entry kformat::Of returns,
 * and the decoder receives the planes as a RowTarget. The planes are freed by the image's current
 * height, so they must be released before that height changes between zero and non-zero.
 */
#include "KRgb.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "KDecode.h"
#include "KFile.h"
#include "KFormats.h"
#include "KHeaders.h"
#include "KSize.h"
#include "KSwap.h"
#include "Pixels.h"
#include "bmp/BmpWrite.h"
#include "os/Replace.h"

KRgb::~KRgb() {
    FreePlanes();
}

// The rows of a plane share one block, so a picture costs three allocations,
// not three per row; each row is still reached through the table.
unsigned char **KRgb::AllocPlane(int32_t width, int32_t rows) {
    // Refused here because a negative value cast to size_t would become a huge one.
    if (width < 0 || rows < 0) return nullptr;
    // At least one entry is asked for, so a plane of no rows is still non-null and null can only
    // mean failure.
    auto **plane = static_cast<unsigned char **>(std::calloc(rows > 0 ? rows : 1, sizeof(unsigned char *)));
    if (!plane || rows == 0) return plane;
    const size_t rowBytes = width > 0 ? static_cast<size_t>(width) : 1;
    unsigned char *block = kfile::AllocBlock(rowBytes * static_cast<size_t>(rows));
    if (!block) {
        std::free(plane);
        return nullptr;
    }
    // With width 5, row 2 starts at block + 10: rows are packed with no padding.
    for (int32_t y = 0; y < rows; ++y) plane[y] = block + rowBytes * static_cast<size_t>(y);
    return plane;
}

void KRgb::FreePlane(unsigned char **plane, int32_t rows) {
    if (!plane) return;
    // Row 0 points at the start of the shared block. With no rows there is no block to give back,
    // only the table.
    if (rows > 0) kfile::FreeBlock(plane[0]);
    std::free(plane);
}

void KRgb::FreePlanes() {
    FreePlane(red, height);
    FreePlane(green, height);
    FreePlane(blue, height);
    FreePlane(alpha, height);
    red = green = blue = alpha = nullptr;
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

namespace kdecode {

namespace {
RowOut PlaneRow(void *self, int32_t y) {
    KRgb &image = *static_cast<KRgb *>(self);
    // y is not checked here. A null alpha entry means the image holds no opacity plane.
    return {image.red[y], image.green[y], image.blue[y], image.alpha ? image.alpha[y] : nullptr};
}

bool OpaqueEverywhere(const KRgb &image) {
    // Reads alpha without a null test, so the caller must know the plane exists.
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x)
            if (image.alpha[y][x] != 255) return false;
    return true;
}
}  // namespace

RowTarget PlanesOf(KRgb &image) {
    // Holds a bare pointer to the image, which must outlive the target and have its planes before
    // a row is asked for.
    return {&image, PlaneRow, nullptr};
}

int CheckLimits(const KHeaders &headers, Limits limits) {
    uint64_t pixels = 0;
    // The sign tests come first, since the casts would turn a negative side into a huge one.
    // Dividing by 3 keeps the total of the three colour planes within size_t.
    if (headers.width <= 0 || headers.height <= 0 ||
        !ksize::Mul(static_cast<uint64_t>(headers.width), static_cast<uint64_t>(headers.height), pixels) ||
        pixels > SIZE_MAX / 3)
        return kfile::FailTooLarge(headers.width, headers.height);
    // For a swap, the 24-bit BMP to be written must also fit its 32-bit size fields. A 5 x 2
    // picture has 15-byte rows padded to 16, so 32 bytes of pixels and 86 with the 54 of headers.
    uint32_t imageBytes = 0, fileBytes = 0;
    // A format written back in its own form has its own limits, which its
    // reader has checked.
    if (limits == Limits::swap && !kformat::Of(headers.format).ownFormAlways &&
        !ksize::BmpSizes(24, headers.width, headers.height, 54, imageBytes, fileBytes))
        return kfile::FailTooLarge(headers.width, headers.height);
    return 1;
}

int DecodePixels(FILE *file, const KHeaders &headers, const RowTarget &target,
                 const std::atomic<bool> *cancel) {
    return kformat::Of(headers.format).decodePixels(file, headers, target, cancel);
}

int CheckCoverage(FILE *file, const KHeaders &headers, const std::atomic<bool> *cancel) {
    const auto check = kformat::Of(headers.format).checkCoverage;
    return !check || check(file, headers, cancel);
}

int LoadPixels(KRgb &image, FILE *file, const KHeaders &headers, const std::atomic<bool> *cancel) {
    // Runs before any plane is allocated, so a file refused here costs no picture memory.
    if (!CheckCoverage(file, headers, cancel)) return 0;
    image.width = headers.width;
    image.height = headers.height;
    if (!image.AllocPlanes()) return kfile::Fail(kfNoMemory);
    // Whether the pixels have transparency is known only once they are read.
    if (kformat::Of(headers.format).alpha && !(image.alpha = KRgb::AllocPlane(image.width, image.height))) {
        image.FreePlanes();
        return kfile::Fail(kfNoMemory);
    }
    image.depth = headers.depth;
    if (DecodePixels(file, headers, PlanesOf(image), cancel)) {
        // An all-opaque plane is dropped, so after a successful load a non-null alpha means some
        // pixel is not fully opaque.
        if (image.alpha && OpaqueEverywhere(image)) {
            KRgb::FreePlane(image.alpha, image.height);
            image.alpha = nullptr;
        }
        return 1;
    }
    // Rows decoded before the failure or cancel are thrown away; width, height and depth keep the
    // new values.
    image.FreePlanes();
    return 0;
}

}  // namespace kdecode

int KRgb::Load(const char *path) {
    return Load(path, nullptr);
}

int KRgb::Load(const char *path, const std::atomic<bool> *cancel) {
    return KLoad(*this, path, cancel).Ok() ? 1 : 0;
}

KOutcome KLoad(KRgb &image, const char *path, const std::atomic<bool> *cancel) {
    kfile::Recorder recorder;
    image.depth = 0;
    // Must precede LoadPixels, which overwrites the height the old planes are freed by. It also
    // means a failed load leaves no earlier picture behind.
    image.FreePlanes();
    kreplace::Target target;
    kswap::OpenFile file(target.OpenForLoad(path));
    KHeaders headers;
    const bool loaded = file && kheaders::Read(file.get(), headers) &&
                        kdecode::CheckLimits(headers, kdecode::Limits::load) &&
                        kdecode::LoadPixels(image, file.get(), headers, cancel);
    // A failure always has a reason, so an outcome never says "done" for it.
    if (!loaded && recorder.Outcome().Ok()) kfile::Fail(kfCannotOpen);
    return recorder.Outcome();
}

KOutcome KPeek(const char *path, int32_t &width, int32_t &height, bool unread) {
    kfile::Recorder recorder;
    kreplace::Target target;
    kswap::OpenFile file(
        target.OpenForLoad(path, unread ? kfile::Glance::onlyKept : kfile::Glance::keepTime));
    KHeaders headers;
    if (file && kheaders::Read(file.get(), headers) && kdecode::CheckLimits(headers, kdecode::Limits::load)) {
        // Written only when every check passed; on failure the caller's values stay as they were.
        width = headers.width;
        height = headers.height;
    } else if (recorder.Outcome().Ok()) {
        kfile::Fail(kfCannotOpen);
    }
    return recorder.Outcome();
}
