// Internal to the engine: the row procedure shared by all BMP row decoders.
#pragma once

#include <cstdlib>

#include "KFile.h"
#include "KRgb.h"

namespace kbmp {

// Reads every stored row from bfOffBits in file order and hands it to
// decode(row, y) with y the image row it belongs to. LoadBmp has already
// checked that all rows lie inside the file, so a short read here means the
// file changed under us; it still fails cleanly.
template <class Decode>
int ForEachStoredRow(const KRgb &image, const BmpFileHeader &fh, const BmpInfoHeader &ih, FILE *file,
                     Decode &&decode) {
    const size_t stride = ih.biSizeImage / static_cast<uint32_t>(image.height);
    if (!kfile::SeekTo(file, fh.bfOffBits)) return kfile::Fail(kfTruncated);
    auto *row = static_cast<unsigned char *>(std::malloc(stride));
    if (!row) return kfile::Fail(kfNoMemory);
    const bool bottomUp = ih.biHeight > 0;
    for (int32_t stored = 0; stored < image.height; ++stored) {
        if (!kfile::ReadBytes(file, row, stride)) {
            std::free(row);
            return kfile::Fail(kfTruncated);
        }
        decode(static_cast<const unsigned char *>(row), bottomUp ? image.height - 1 - stored : stored);
    }
    std::free(row);
    return 1;
}

}  // namespace kbmp
