// Internal to the engine: the row procedure shared by all BMP row decoders.
#pragma once

#include <cstdlib>

#include "KFile.h"
#include "KRgb.h"

namespace kbmp {

// Reads every stored row from bfOffBits in file order and hands it to
// decode(row, y) with y the image row it belongs to. Rows are read a batch at
// a time, about 1 MiB, so a large picture costs few system calls. LoadBmp has
// already checked that all rows lie inside the file, so a short read here
// means the file changed under us; it still fails cleanly.
template <class Decode>
int ForEachStoredRow(const KRgb &image, const BmpFileHeader &fh, const BmpInfoHeader &ih, FILE *file,
                     Decode &&decode) {
    const size_t stride = ih.biSizeImage / static_cast<uint32_t>(image.height);
    const size_t batchRows = stride >= (1u << 20) ? 1 : (1u << 20) / stride;
    if (!kfile::SeekTo(file, fh.bfOffBits)) return kfile::Fail(kfTruncated);
    const size_t rowsHeld = batchRows < static_cast<size_t>(image.height) ? batchRows : image.height;
    auto *batch = static_cast<unsigned char *>(std::malloc(stride * rowsHeld));
    if (!batch) return kfile::Fail(kfNoMemory);
    const bool bottomUp = ih.biHeight > 0;
    for (int32_t stored = 0; stored < image.height;) {
        const size_t left = static_cast<size_t>(image.height - stored);
        const size_t rows = left < rowsHeld ? left : rowsHeld;
        if (!kfile::ReadBytes(file, batch, stride * rows)) {
            std::free(batch);
            return kfile::Fail(kfTruncated);
        }
        for (size_t i = 0; i < rows; ++i, ++stored)
            decode(static_cast<const unsigned char *>(batch + i * stride),
                   bottomUp ? image.height - 1 - stored : stored);
    }
    std::free(batch);
    return 1;
}

}  // namespace kbmp
