#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KFile.h"
#include "KRgb.h"
#include "Pixels.h"

void WriteInt32LE(uint32_t value, FILE *file) {
    const unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 24)};
    std::fwrite(b, 1, 4, file);
}

static void WriteU16LE(uint16_t value, FILE *file) {
    const unsigned char b[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    std::fwrite(b, 1, 2, file);
}

int WriteBmpHeader(const KRgb &image, FILE *file, int bitCount, int paletteEntries) {
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24) return 0;
    if (!kfile::SeekTo(file, 0)) return 0;
    const uint64_t stride = kfile::RowStride(static_cast<uint64_t>(bitCount), image.width);
    const uint32_t entries = bitCount == 24 ? 0 : static_cast<uint32_t>(paletteEntries);
    const uint32_t offBits = 54 + 4 * entries;
    const uint32_t sizeImage = static_cast<uint32_t>(stride * static_cast<uint64_t>(image.height));
    WriteU16LE(0x4D42, file);
    WriteInt32LE(offBits + sizeImage, file);
    WriteU16LE(0, file);
    WriteU16LE(0, file);
    WriteInt32LE(offBits, file);
    WriteInt32LE(40, file);
    WriteInt32LE(static_cast<uint32_t>(image.width), file);
    WriteInt32LE(static_cast<uint32_t>(image.height), file);
    WriteU16LE(1, file);
    WriteU16LE(static_cast<uint16_t>(bitCount), file);
    WriteInt32LE(0, file);
    WriteInt32LE(sizeImage, file);
    WriteInt32LE(0, file);
    WriteInt32LE(0, file);
    WriteInt32LE(entries, file);
    WriteInt32LE(0, file);
    return std::ferror(file) ? 0 : 1;
}

namespace {

// The mode a newly created file gets, as open(..., 0666) would give it.
mode_t NewFileMode() {
    mode_t mask = 022;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// Where the bytes really go: a symbolic link is written through to the file
// it names, so the link stays a link.
bool ResolveTarget(const char *path, std::string &target) {
    struct stat lst;
    if (lstat(path, &lst) != 0) {
        if (errno != ENOENT) return false;
        target = path;
        return true;
    }
    if (!S_ISLNK(lst.st_mode)) {
        target = path;
        return true;
    }
    char *resolved = realpath(path, nullptr);
    if (!resolved) return false;  // a dangling link has nothing to replace
    target = resolved;
    std::free(resolved);
    return true;
}

bool WriteImage(const KRgb &image, FILE *file) {
    if (!WriteBmpHeader(image, file, 24, 0)) return false;
    const size_t stride = kfile::RowStride(24, image.width);
    auto *row = static_cast<unsigned char *>(std::calloc(stride, 1));  // padding stays zero
    if (!row) return false;
    bool ok = true;
    for (int32_t y = image.height - 1; y >= 0 && ok; --y) {
        kpix::PackBgr(image.red[y], image.green[y], image.blue[y], row, image.width);
        ok = std::fwrite(row, 1, stride, file) == stride;
    }
    std::free(row);
    return ok;
}

}  // namespace

// The new picture goes to a temporary file beside the target and replaces it
// only once every byte is written and on disk; on any failure the original
// stays exactly as it was.
int SaveBmp24(const KRgb &image, const char *path) {
    kfile::ClearFailure();
    if (!path || image.width <= 0 || image.height <= 0 || !image.red || !image.green || !image.blue)
        return kfile::Fail(kfCannotWrite);
    const uint64_t total = 54 + kfile::RowStride(24, image.width) * static_cast<uint64_t>(image.height);
    if (total > UINT32_MAX) return kfile::Fail(kfDimensions);  // the header's size fields cannot hold it

    std::string target;
    if (!ResolveTarget(path, target)) return kfile::Fail(kfCannotWrite);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return kfile::Fail(kfCannotWrite);
        // A file marked read-only is never replaced, not even by root, for
        // whom access() would say yes.
        if ((st.st_mode & 0222) == 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return kfile::Fail(kfCannotWrite);
    }

    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "/." + base + ".tavelin-XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return kfile::Fail(kfCannotWrite);

    FILE *file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temp.c_str());
        return kfile::Fail(kfCannotWrite);
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    bool ok = WriteImage(image, file) && std::fflush(file) == 0 &&
              fchmod(fd, exists ? (st.st_mode & 07777) : NewFileMode()) == 0;
    // Keeping the owner only works for root; anyone else already owns it.
    if (ok && exists && geteuid() == 0) (void)!fchown(fd, st.st_uid, st.st_gid);
    ok = ok && fsync(fd) == 0;
    ok = (std::fclose(file) == 0) && ok;
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return kfile::Fail(kfCannotWrite);
    }
    // Make the rename itself durable.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return 1;
}
