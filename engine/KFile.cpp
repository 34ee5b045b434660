#include "KFile.h"

#include <sys/stat.h>

#include <cstdarg>
#include <string>

namespace {
thread_local KFailure lastFailure = kfNone;
thread_local std::string keptCopy;
thread_local char detail[160] = "";
}  // namespace

const char *KLastFailureText() {
    return detail[0] ? detail : KFailureText(lastFailure);
}

const char *KKeptCopy() {
    return keptCopy.c_str();
}

KFailure KLastFailure() {
    return lastFailure;
}

const char *KFailureText(KFailure failure) {
    switch (failure) {
        case kfNone:
            return "no error";
        case kfCannotOpen:
            return "cannot be opened";
        case kfNotImage:
            return "not a BMP or PNM file";
        case kfRle:
            return "run-length coded BMP";
        case kfBmpHeader:
            return "unsupported BMP header";
        case kfBitDepth:
            return "unsupported bit depth";
        case kfMasks:
            return "colour masks missing or not contiguous";
        case kfDimensions:
            return "dimensions not valid";
        case kfTooLarge:
            return "picture too large for the format";
        case kfTruncated:
            return "file ends early";
        case kfMaxval:
            return "maximum sample value not supported";
        case kfCannotWrite:
            return "cannot be written";
        case kfNoMemory:
            return "not enough memory";
        case kfNoSpace:
            return "no space left on the device";
        case kfPermission:
            return "permission denied";
        case kfReadOnlyFs:
            return "read-only file system";
        case kfNameTooLong:
            return "name too long";
        case kfChanged:
            return "file changed while it was processed";
        case kfCopyKept:
            return "could not be overwritten; the complete result was kept";
        case kfPngSignature:
            return "damaged PNG signature";
        case kfPngCrc:
            return "PNG chunk CRC mismatch";
        case kfPngHeader:
            return "invalid PNG header";
        case kfPngChunks:
            return "PNG chunks missing, misplaced or invalid";
        case kfPngCritical:
            return "unknown critical PNG chunk";
        case kfPngAnimated:
            return "animated PNG not supported yet";
        case kfPngData:
            return "PNG image data damaged or of the wrong length";
        case kfPngUnstorable:
            return "a colour the PNG cannot hold";
        case kfPngTransparency:
            return "the swap would change which pixels are transparent";
        case kfPngIndex:
            return "palette indices beyond the table read as black, which cannot change";
    }
    return "unknown error";
}

namespace kfile {

bool ReadBytes(FILE *file, void *buffer, size_t count) {
    return std::fread(buffer, 1, count, file) == count;
}

bool ReadU16LE(FILE *file, uint16_t &value) {
    unsigned char b[2];
    if (!ReadBytes(file, b, 2)) return false;
    value = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool ReadU32LE(FILE *file, uint32_t &value) {
    unsigned char b[4];
    if (!ReadBytes(file, b, 4)) return false;
    value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
            (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

bool SeekTo(FILE *file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

uint64_t Length(FILE *file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

int Fail(KFailure failure) {
    lastFailure = failure;
    detail[0] = '\0';
    return 0;
}

int Fail(KFailure failure, const char *format, ...) {
    Fail(failure);
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    return 0;
}

int FailKeepingCopy(const std::string &copy) {
    keptCopy = copy;
    return Fail(kfCopyKept);
}

void ClearFailure() {
    lastFailure = kfNone;
    detail[0] = '\0';
    keptCopy.clear();
}

}  // namespace kfile
