// The dry run: what a swap would change and whether its write would be
// refused, with nothing written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "KFile.h"
#include "KRgb.h"

namespace {

bool InByteRange(int v) {
    return v >= 0 && v <= 255;
}

KFailure FromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return kfPermission;
        case EROFS:
            return kfReadOnlyFs;
        case ENAMETOOLONG:
            return kfNameTooLong;
        default:
            return kfCannotWrite;
    }
}

// The checks a write makes before it touches anything: the file the path
// leads to is a regular file someone may write, this user may write it, and
// a new file can be made in its folder. Root passes access() for anything
// writable at all, so a file without any write bit counts as refused.
KFailure WriteRefusal(const char *path, const KRgb &image) {
    const uint64_t total = 54 + kfile::RowStride(24, image.width) * static_cast<uint64_t>(image.height);
    if (total > UINT32_MAX) return kfDimensions;
    struct stat st;
    if (stat(path, &st) != 0) return FromErrno(errno);
    if (!S_ISREG(st.st_mode)) return kfCannotWrite;
    if ((st.st_mode & 0222) == 0) return kfPermission;
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return FromErrno(errno);

    // The folder of the file itself, past any symbolic link in the path.
    char *resolved = realpath(path, nullptr);
    if (!resolved) return FromErrno(errno);
    std::string folder = resolved;
    std::free(resolved);
    const size_t slash = folder.rfind('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return FromErrno(errno);
    return kfNone;
}

uint64_t CountRow(const unsigned char *r, const unsigned char *g, const unsigned char *b, int32_t width,
                  int red, int green, int blue) {
    uint64_t n = 0;
    for (int32_t x = 0; x < width; ++x) n += (r[x] == red) & (g[x] == green) & (b[x] == blue);
    return n;
}

}  // namespace

int CountColorsInFile(const char *path, int r1, int g1, int b1, int r2, int g2, int b2, KSwapCount &count) {
    count = KSwapCount{};
    KRgb image;
    if (!image.Load(path)) return 1;

    const bool active1 = InByteRange(r1) && InByteRange(g1) && InByteRange(b1);
    const bool active2 = InByteRange(r2) && InByteRange(g2) && InByteRange(b2);
    // Equal colours: a pixel of it is taken as colour 1 and becomes itself.
    count.same = active1 && active2 && r1 == r2 && g1 == g2 && b1 == b2;
    for (int32_t y = 0; y < image.height; ++y) {
        if (active1)
            count.first += CountRow(image.red[y], image.green[y], image.blue[y], image.width, r1, g1, b1);
        if (active2 && !count.same)
            count.second += CountRow(image.red[y], image.green[y], image.blue[y], image.width, r2, g2, b2);
    }
    count.writeRefused = WriteRefusal(path, image);
    return 0;
}
