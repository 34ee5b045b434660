// Internal to the engine: the new image data of a rewritten PNG. Rows come in
// as raw samples in stored order (pass by pass) with the filter type each
// had; they leave as IDAT chunks. A picture whose rows fit one deflate piece
// is held whole: a small one is encoded a few ways until one is about as
// small as the original, a larger one filtered with each row's own filter
// type and deflated at once. Past one piece, the rows are filtered as they
// stream, each with its own filter type, and deflated in pieces on the
// processors at the compression level the original stream announced, with
// the zlib settings common encoders use.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "os/KWriter.h"
#include "png/PngDeflate.h"
#include "png/PngRows.h"

namespace kpng {

// Stored bytes of all rows (filter bytes included) up to which a picture is
// held whole; above it, the rows stream in pieces.
inline constexpr uint64_t kHeldRowsLimit = kDeflatePiece;
// Pictures up to this size are held raw and may be filtered anew; larger
// held pictures are filtered as they come, each row with its own filter type.
inline constexpr uint64_t kTrialRowsLimit = uint64_t{64} << 10;

// The most data one written IDAT chunk carries.
inline constexpr size_t kIdatPiece = size_t{1} << 20;

class IdatEncoder {
public:
    // announcedLevel: the level field of the original stream's header (0..3),
    // -1 when unknown; originalBytes: the size of the original image data
    // (0 when unknown). With `sequence`, the data goes out as a frame's fdAT
    // chunks, numbered from *sequence on (which is moved past them). With
    // `deflater`, the pieces' threads and memory are taken from it, or left
    // in it for the next picture of the file.
    IdatEncoder(const Header &header, int announcedLevel, uint64_t originalBytes, kfile::BlockWriter &out,
                uint32_t *sequence = nullptr, std::unique_ptr<PieceDeflater> *deflater = nullptr);
    ~IdatEncoder();
    IdatEncoder(const IdatEncoder &) = delete;
    IdatEncoder &operator=(const IdatEncoder &) = delete;

    // The next row of the pass, `n` raw bytes, first stored with `filter`.
    bool Row(const unsigned char *raw, size_t n, uint8_t filter);
    // Ends the pass; the next row starts a new one (interlaced pictures).
    void EndPass();
    // Writes whatever is left; false on a failure (reason recorded, or the
    // writer's error). originalBytes: the size of the image data read.
    bool Finish(uint64_t originalBytes);

private:
    enum class Mode { trial, held, pieces };
    void Filter(const unsigned char *raw, size_t n, uint8_t filter, unsigned char *out);
    bool PieceRow(const unsigned char *raw, size_t n, uint8_t filter);
    // Stream output gathered into whole IDAT chunks.
    bool Gather(const unsigned char *data, size_t n);
    bool WriteIdat(const unsigned char *data, size_t n);

    const Header header_;
    const int level_;
    kfile::BlockWriter &out_;
    uint32_t *const sequence_;
    const size_t step_;
    Mode mode_ = Mode::pieces;
    // Trial: every raw row with its filter byte in front, as stored.
    std::vector<unsigned char> rows_;
    // Held: every row filtered with its own filter type, as stored.
    std::unique_ptr<unsigned char[]> held_;
    size_t heldSize_ = 0, heldAt_ = 0;
    // The previous raw row of the pass (zero at a pass's start), and room for
    // a filtered row.
    std::vector<unsigned char> prev_, filtered_;
    bool firstRow_ = true;
    // Pieces: the deflater, and its output not yet written.
    PieceDeflater *deflater_ = nullptr;
    std::unique_ptr<PieceDeflater> ownDeflater_;
    std::vector<unsigned char> piece_;
    size_t pieceAt_ = 0;
};

// Encodes raw rows held as stored (filter byte in front of each row, pass by
// pass) a few ways, cheapest first, until one is within 1.5 % of
// originalBytes, and returns the smallest zlib stream made (empty when none
// could be). announcedLevel as for IdatEncoder.
std::vector<unsigned char> EncodeHeld(const Header &header, const std::vector<unsigned char> &rows,
                                      int announcedLevel, uint64_t originalBytes);

}  // namespace kpng
