// Internal to the engine: keep mode's way through a file. The part a swap may
// change (the stored rows, or a colour table taken as one row of entries) is
// read in blocks of about 1 MiB and handed out a piece at a time; every other
// byte is copied as it is. Memory stays at one block whatever the picture's
// size, since a row wider than a block is handed out in pieces of whole
// pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "os/KWriter.h"

namespace kkeep {

// Where the stored rows lie and how pixels sit in them.
struct RowStretch {
    uint64_t offset = 0;       // first stored row
    uint64_t rows = 0;         // stored rows, one after another
    uint64_t stride = 0;       // bytes per stored row, padding included
    int32_t width = 0;         // pixels per row
    uint32_t groupBytes = 1;   // the shortest run of whole bytes that holds whole pixels:
    uint32_t groupPixels = 1;  // 3 bytes for 1 pixel at 24 bits, 1 byte for 8 pixels at 1 bit

    // Bytes of a row that hold pixels; the rest of the stride is padding.
    uint64_t PixelBytes() const;
    // False when the stretch makes no sense (pixels wider than the stride,
    // or a size that does not fit 64 bits).
    bool Valid() const;
    uint64_t End() const { return offset + rows * stride; }
};

// A piece of one stored row: the bytes of `pixels` whole pixels, starting
// `first` pixels into stored row `row` (counted in file order).
struct Piece {
    unsigned char *bytes;
    int32_t pixels;
    int32_t first;
    uint64_t row;
};

// Reads the rows of the stretch from fd and hands each piece to look, which
// returns false to stop early. 1 when the stretch was read as far as asked,
// 0 with the reason when it could not be (kfTruncated when the file ended
// early, kfReadError when the system failed the read).
int ScanRows(FILE *file, const RowStretch &stretch, const std::function<bool(const Piece &)> &look);

// Writes a file of `length` bytes through out: every byte of fd outside the
// stretch as it is, and the stretch's rows after edit has had each piece in
// place (padding is not handed out, so it is copied too). False when
// reading fails (reason recorded) or the write fails (out.Error()).
bool CopyEditing(FILE *file, uint64_t length, const RowStretch &stretch,
                 const std::function<void(const Piece &)> &edit, kfile::BlockWriter &out);

}  // namespace kkeep
