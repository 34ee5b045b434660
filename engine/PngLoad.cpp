// PNG in the engine's load stages: its headers (signature and IHDR) and its
// pixels decoded into a load's rows.
#include <cstring>

#include "KDecode.h"
#include "KFile.h"
#include "KHeaders.h"
#include "Png.h"

namespace kheaders {

int ReadPng(FILE *file, KHeaders &headers) {
    headers = KHeaders{};
    headers.format = KFormat::png;
    headers.fileLength = kfile::Length(file);
    kpng::Header h;
    if (!kfile::SeekTo(file, 0) || !kpng::ReadHeader(file, h)) return 0;
    headers.width = static_cast<int32_t>(h.width);
    headers.height = static_cast<int32_t>(h.height);
    headers.depth = h.BitsPerPixel();
    return 1;
}

}  // namespace kheaders

namespace kdecode::png {

int DecodePixels(FILE *file, const KHeaders &headers, const RowTarget &target,
                 const std::atomic<bool> *cancel) {
    if (!kfile::SeekTo(file, 0)) return kfile::Fail(kfTruncated);
    kpng::Header header;
    uint32_t rows = 0;  // spans handed over, a cancel looked at every 64
    const int decoded = kpng::Decode(file, header, [&](const kpng::Span &span) {
        if ((++rows & 63) == 0 && Cancelled(cancel)) {
            kfile::Fail(kfCancelled);
            return false;
        }
        if (header.width != uint32_t(headers.width) || header.height != uint32_t(headers.height)) {
            kfile::Fail(kfChanged);  // not the file whose headers were read
            return false;
        }
        const RowOut out = target.row(target.self, static_cast<int32_t>(span.y));
        const unsigned char *p = span.rgba;
        for (uint32_t i = 0, x = span.x0; i < span.count; ++i, x += span.dx, p += 4) {
            out.r[x] = p[0];
            out.g[x] = p[1];
            out.b[x] = p[2];
            if (out.a) out.a[x] = p[3];
        }
        if (target.done && header.interlace == 0) target.done(target.self, static_cast<int32_t>(span.y));
        return true;
    });
    if (!decoded) return 0;
    if (target.done && header.interlace != 0)
        for (int32_t y = 0; y < headers.height; ++y) target.done(target.self, y);
    return 1;
}

}  // namespace kdecode::png
