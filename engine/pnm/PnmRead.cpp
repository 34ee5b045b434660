// Binary PPM (P6) and PGM (P5) readers.
//
// The header is taken as a sequence of reads (signature token, whitespace,
// comment lines, two numbers, the maximum-value line) rather than by a full
// tokenizer, because that is how the files the program has always accepted
// were read; every field is checked, every loop stops at the end of the
// file, and the size the header promises is compared with the file before
// anything is allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "KRgb.h"
#include "KSize.h"
#include "Pixels.h"
#include "bmp/BmpRows.h"

namespace {

bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips whitespace, line feeds included; the first other byte stays unread.
// Returns false at the end of the file.
bool SkipSpace(FILE *file) {
    int c;
    while ((c = std::getc(file)) != EOF && IsSpace(c)) {
    }
    if (c == EOF) return false;
    std::ungetc(c, file);
    return true;
}

// A decimal integer as "%d" takes it: optional sign, at least one digit.
// Values beyond 32 bits, missing digits and the end of the file all fail.
int ReadDimension(FILE *file, int32_t &value) {
    if (!SkipSpace(file)) return kfile::FailRead(file);
    int c = std::getc(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::getc(file);
    }
    if (c == EOF) return kfile::FailRead(file);
    if (c < '0' || c > '9') return kfile::Fail(kfDimensions);
    int64_t v = 0;
    for (; c >= '0' && c <= '9'; c = std::getc(file)) {
        v = v * 10 + (c - '0');
        if (v > INT32_MAX)
            return kfile::Fail(kfTooLarge, "picture too large (a side of more than %d pixels)",
                               "画像が大きすぎて扱えません（一辺が %d ピクセルを超えています）", INT32_MAX);
    }
    if (c != EOF) std::ungetc(c, file);
    value = static_cast<int32_t>(negative ? -v : v);
    return 1;
}

// Reads the maximum-value line through its line feed. It must hold one
// decimal number, optionally surrounded by blanks (a CR before the LF is one).
int ReadMaxval(FILE *file, int &maxval) {
    int c;
    // Blanks before the number; a line feed here would end an empty line.
    while ((c = std::getc(file)) != EOF && c != '\n' && IsSpace(c)) {
    }
    long v = 0;
    int digits = 0;
    for (; c >= '0' && c <= '9'; c = std::getc(file), ++digits) {
        if (v <= 1000000) v = v * 10 + (c - '0');  // anything larger is refused anyway
    }
    bool clean = digits > 0;
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        if (!IsSpace(c)) clean = false;
    }
    // Without the line feed the pixel data has no defined start.
    if (c == EOF) return kfile::FailRead(file);
    if (!clean) return kfile::Fail(kfMaxval, "maximum sample value not a number", "最大値が数ではありません");
    if (v > 1000000)
        return kfile::Fail(kfMaxval, "maximum sample value above 1000000 not supported",
                           "1000000 を超える最大値には対応していません");
    if (v < 1 || v > 255)
        return kfile::Fail(kfMaxval, "maximum sample value %ld not supported",
                           "最大値 %ld の PPM/PGM には対応していません", v);
    maxval = static_cast<int>(v);
    return 1;
}

// Samples of a maximum below 255 are stretched to 0..255, rounded. A sample
// above the maximum is out of the format; it is kept at full intensity.
void BuildScale(int maxval, unsigned char (&scale)[256]) {
    for (int v = 0; v < 256; ++v) {
        const int s = (v * 255 + maxval / 2) / maxval;
        scale[v] = static_cast<unsigned char>(s > 255 ? 255 : s);
    }
}

// Skips lines holding a "#" anywhere, read in pieces of at most 255 bytes as
// a line read into a 256-byte buffer would take them, and leaves the file at
// the start of the first piece that holds none. Stops at the end of the file.
void SkipComments(FILE *file) {
    for (;;) {
        const int64_t start = kfile::Tell(file);
        if (start < 0) return;
        int length = 0;
        bool comment = false;
        int c;
        while (length < 255 && (c = std::getc(file)) != EOF) {
            ++length;
            if (c == '#') comment = true;
            if (c == '\n') break;
        }
        if (length == 0) return;
        if (!comment) {
            kfile::SeekTo(file, static_cast<uint64_t>(start));
            return;
        }
    }
}

}  // namespace

namespace kheaders {

int ReadPnm(FILE *file, int channels, KHeaders &h) {
    h = KHeaders{};
    h.format = channels == 3 ? KFormat::ppm : KFormat::pgm;
    h.depth = channels == 3 ? 24 : 8;
    h.fileLength = kfile::Length(file);
    if (!kfile::SeekTo(file, 0)) return kfile::Fail(kfTruncated);

    // The signature token is only skipped, so no buffer holds it at all.
    int c;
    while ((c = std::getc(file)) != EOF && !IsSpace(c)) {
    }
    if (c == EOF || !SkipSpace(file)) return kfile::FailRead(file);

    SkipComments(file);
    int32_t width = 0, height = 0;
    if (!ReadDimension(file, width) || !ReadDimension(file, height)) return 0;
    if (width <= 0 || height <= 0) return kfile::FailDimensions(width, height);
    SkipSpace(file);
    SkipComments(file);
    if (!ReadMaxval(file, h.maxval)) return 0;

    uint64_t rowBytes = 0, promised = 0;
    if (!ksize::Mul(static_cast<uint64_t>(width), static_cast<uint64_t>(channels), rowBytes) ||
        !ksize::Mul(rowBytes, static_cast<uint64_t>(height), promised) || rowBytes > SIZE_MAX)
        return kfile::FailTooLarge(width, height);
    const int64_t dataStart = kfile::Tell(file);
    if (dataStart < 0) return kfile::FailRead(file);
    h.width = width;
    h.height = height;
    h.pixelOffset = static_cast<uint64_t>(dataStart);
    h.stride = rowBytes;
    if (!ksize::Within(h.pixelOffset, promised, h.fileLength)) return kfile::Fail(kfTruncated);
    return 1;
}

}  // namespace kheaders

namespace kdecode::pnm {

void SampleScale(int maxval, unsigned char (&scale)[256]) {
    BuildScale(maxval, scale);
}

int DecodePixels(FILE *file, const KHeaders &h, const RowTarget &target, const std::atomic<bool> *cancel) {
    unsigned char scale[256];
    const bool scaled = h.maxval != 255;
    if (scaled) BuildScale(h.maxval, scale);
    const size_t w = static_cast<size_t>(h.width);
    auto eachRow = [&](auto &&convert) {
        return kbmp::ForEachStoredRow(file, h.pixelOffset, static_cast<size_t>(h.stride), h.height, false,
                                      target, cancel, convert);
    };
    if (h.format == KFormat::pgm) {
        return eachRow([&](const unsigned char *row, RowOut out) {
            if (scaled) {
                for (size_t x = 0; x < w; ++x) out.r[x] = scale[row[x]];
            } else {
                std::memcpy(out.r, row, w);
            }
            std::memcpy(out.g, out.r, w);
            std::memcpy(out.b, out.r, w);
        });
    }
    return eachRow([&](const unsigned char *row, RowOut out) {
        if (scaled) {
            for (size_t x = 0; x < w; ++x) {
                out.r[x] = scale[row[3 * x]];
                out.g[x] = scale[row[3 * x + 1]];
                out.b[x] = scale[row[3 * x + 2]];
            }
        } else {
            // Samples come red first; the row unpacker takes blue first, so
            // the planes are handed over the other way round.
            kpix::UnpackBgr(row, out.b, out.g, out.r, h.width);
        }
    });
}

}  // namespace kdecode::pnm

namespace {

int LoadPnm(KRgb &image, FILE *file, int channels) {
    KHeaders headers;
    if (!kheaders::ReadPnm(file, channels, headers) || !kdecode::CheckLimits(headers, kdecode::Limits::load))
        return 0;
    return kdecode::LoadPixels(image, file, headers, nullptr);
}

}  // namespace

int KRgb::LoadPpm(FILE *file) {
    return LoadPnm(*this, file, 3);
}

int KRgb::LoadPgm(FILE *file) {
    return LoadPnm(*this, file, 1);
}

void KRgb::SkipCommentLines(FILE *file) {
    SkipComments(file);
}
