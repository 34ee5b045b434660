/*
 * Builds PNG and APNG files in memory or straight to disk, and takes them apart again. PngChunk
 * frames each chunk the builders make, and PngChunkList finds the chunks of a finished file.
 * ApngBuilder builds on PngBuilder: it makes a still picture for the default image and another for
 * each frame, then moves their compressed data into the animation's chunks. ApngPictures goes the
 * other way, giving each picture back as a PNG that stands alone.
 */
#include "PngFiles.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace testfiles {

namespace {

void PutBE(Bytes &b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Bytes Ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace) {
    Bytes d;
    PutBE(d, w);
    PutBE(d, h);
    d.insert(d.end(), {depth, type, 0, 0, interlace});
    return PngChunk("IHDR", d);
}

}  // namespace

// type must be four characters: all of it is written, but the checksum reads exactly four.
Bytes PngChunk(const std::string &type, const Bytes &data) {
    Bytes b;
    PutBE(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), data.begin(), data.end());
    // The checksum runs over the type and then the data, without the length in front.
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type.data()), 4);
    if (!data.empty())
        crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));  // a null buffer restarts it
    PutBE(b, static_cast<uint32_t>(crc));
    return b;
}

Bytes PngBuilder::Build() const {
    Bytes out(kSig, kSig + 8);
    const Bytes ihdr = Ihdr(width, height, depth, colourType, 0);
    out.insert(out.end(), ihdr.begin(), ihdr.end());
    for (const Bytes &c : before) out.insert(out.end(), c.begin(), c.end());

    // Rows filtered with one type; Sub and Up only, which is all tests need.
    const size_t channels = colourType == 0 || colourType == 3 ? 1
                            : colourType == 4                  ? 2
                            : colourType == 2                  ? 3
                                                               : 4;
    // Bytes from a sample to the same one in the pixel on its left: 3 for 8-bit RGB, 8 for 16-bit
    // RGBA. One-bit grey would give 0, so it is raised to 1.
    const size_t step = std::max<size_t>(1, channels * depth / 8);
    Bytes filtered;
    Bytes prev;
    for (const Bytes &row : rows) {
        filtered.push_back(filter);
        for (size_t i = 0; i < row.size(); ++i) {
            // Differences are taken from the unfiltered bytes and wrap modulo 256: 5 after 10 is
            // stored as 251. The first pixel of a row under Sub and the first row under Up have no
            // neighbour and stay as they are. Up needs the row above to be at least as long as
            // this one. Other filter values are written in front of bytes left unchanged.
            uint8_t v = row[i];
            if (filter == 1 && i >= step) v = static_cast<uint8_t>(v - row[i - step]);
            if (filter == 2 && !prev.empty()) v = static_cast<uint8_t>(v - prev[i]);
            filtered.push_back(v);
        }
        prev = row;
    }
    // size goes in as the room available and comes back as the bytes used, hence the resize below.
    uLongf size = compressBound(static_cast<uLong>(filtered.size()));
    Bytes z(size);
    if (compress2(z.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    z.resize(size);
    // An idatPiece of 0 puts the whole stream in one IDAT. A 100-byte stream with a piece of 40
    // becomes chunks of 40, 40 and 20.
    const size_t piece = idatPiece ? idatPiece : z.size();
    size_t at = 0;
    do {
        const size_t n = std::min(piece, z.size() - at);
        const Bytes c =
            PngChunk("IDAT", Bytes(z.begin() + static_cast<long>(at), z.begin() + static_cast<long>(at + n)));
        out.insert(out.end(), c.begin(), c.end());
        at += n;
    } while (at < z.size());
    for (const Bytes &c : after) out.insert(out.end(), c.begin(), c.end());
    const Bytes iend = PngChunk("IEND", {});
    out.insert(out.end(), iend.begin(), iend.end());
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

// Skips the 8 signature bytes unchecked and walks from length to length, without verifying
// checksums. It stops after IEND or at the first chunk that does not fit whole, so end receives
// the offset just past the last whole chunk, where trailing bytes begin.
std::vector<ChunkSpan> PngChunkList(const Bytes &file, size_t *end) {
    std::vector<ChunkSpan> chunks;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t n = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                           uint32_t(file[at + 2]) << 8 | uint32_t(file[at + 3]);
        ChunkSpan c;
        c.type.assign(file.begin() + at + 4, file.begin() + at + 8);
        c.offset = at;
        // The 12 are length, type and checksum, four bytes each. The length is widened first so
        // that the sum does not wrap in 32 bits where size_t is larger.
        c.size = size_t{n} + 12;
        if (at + c.size > file.size()) break;
        chunks.push_back(c);
        at += c.size;
        if (c.type == "IEND") break;
    }
    if (end) *end = at;
    return chunks;
}

// Holds one row and a megabyte of output at a time, so a picture far larger than memory can be
// written. pixel is called in file order, which for an interlaced picture is pass by pass, so it
// should answer from x and y alone.
void WriteBigPng(const std::string &path, uint32_t width, uint32_t height, bool interlaced,
                 const std::function<void(uint32_t x, uint32_t y, unsigned char *rgb)> &pixel) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    Bytes head(kSig, kSig + 8);
    const Bytes ihdr = Ihdr(width, height, 8, 2, interlaced ? 1 : 0);
    head.insert(head.end(), ihdr.begin(), ihdr.end());
    std::fwrite(head.data(), 1, head.size(), f);

    z_stream z{};
    deflateInit(&z, 1);
    Bytes out(1 << 20), row;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Turns what has been compressed so far into one IDAT and gives deflate the whole buffer
    // again. Returning on 0 bytes avoids an empty chunk.
    auto flushOut = [&] {
        const size_t n = out.size() - z.avail_out;
        if (n == 0) return;
        const Bytes c = PngChunk("IDAT", Bytes(out.begin(), out.begin() + static_cast<long>(n)));
        std::fwrite(c.data(), 1, c.size(), f);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
    };
    auto feed = [&](int flush) {
        for (;;) {
            const int ret = deflate(&z, flush);
            // A full buffer may mean deflate still holds output, so it is emptied and deflate
            // called again, even when the input is used up. Otherwise a row is done once its input
            // is consumed, and the finish once the stream has ended.
            if (z.avail_out == 0) {
                flushOut();
                continue;
            }
            if (flush == Z_FINISH ? ret == Z_STREAM_END : z.avail_in == 0) return;
        }
    };
    // The Adam7 passes: each starts at (x0, y0) and moves by dx and dy. Pass 3 takes x 2, 6, 10 on
    // rows 0, 4, 8; pass 6 takes the odd rows whole.
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const uint32_t sx = interlaced ? x0[p] : 0, sy = interlaced ? y0[p] : 0;
        const uint32_t stepX = interlaced ? dx[p] : 1, stepY = interlaced ? dy[p] : 1;
        // A pass without pixels has no rows, so not even a filter byte may be written for it. A
        // picture 4 wide skips pass 1, which starts at x 4.
        if (sx >= width || sy >= height) continue;
        for (uint32_t y = sy; y < height; y += stepY) {
            row.assign(1, 0);
            for (uint32_t x = sx; x < width; x += stepX) {
                unsigned char rgb[3];
                pixel(x, y, rgb);
                row.insert(row.end(), rgb, rgb + 3);
            }
            z.next_in = row.data();
            z.avail_in = static_cast<uInt>(row.size());
            feed(Z_NO_FLUSH);
        }
    }
    feed(Z_FINISH);
    // The end of the stream usually leaves the buffer partly filled, and this writes that rest.
    flushOut();
    deflateEnd(&z);
    const Bytes iend = PngChunk("IEND", {});
    std::fwrite(iend.data(), 1, iend.size(), f);
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

// Drops the length and type in front and the checksum behind. The span must come from PngChunkList
// on the same file, which keeps it in range.
Bytes ChunkData(const Bytes &file, const ChunkSpan &chunk) {
    return Bytes(file.begin() + static_cast<long>(chunk.offset + 8),
                 file.begin() + static_cast<long>(chunk.offset + chunk.size - 4));
}

uint32_t GetBE(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

namespace {

// The zlib stream PngBuilder makes of rows for a picture of b's kind.
Bytes ImageData(const PngBuilder &b) {
    const Bytes png = b.Build();
    Bytes data;
    for (const ChunkSpan &c : PngChunkList(png))
        if (c.type == "IDAT") {
            const Bytes d = ChunkData(png, c);
            data.insert(data.end(), d.begin(), d.end());
        }
    return data;
}

void Append(Bytes &out, const Bytes &more) {
    out.insert(out.end(), more.begin(), more.end());
}

}  // namespace

Bytes ApngBuilder::Build() const {
    const Bytes still = image.Build();
    const std::vector<ChunkSpan> chunks = PngChunkList(still);
    Bytes out(kSig, kSig + 8), actl;
    Append(out, Bytes(still.begin() + 8, still.begin() + 8 + 25));  // IHDR
    // The default image counts as a frame unless it stands apart: two further frames give 3, or 2
    // when it does.
    PutBE(actl, static_cast<uint32_t>(frames.size() + (defaultApart ? 0 : 1)));
    PutBE(actl, 0);
    Append(out, PngChunk("acTL", actl));
    for (const Bytes &c : image.before) Append(out, c);
    // fcTL and fdAT share one count without gaps. A default image in the animation and one frame
    // in two pieces are numbered fcTL 0, fcTL 1, fdAT 2, fdAT 3.
    uint32_t sequence = 0;
    auto fctl = [&](uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
        Bytes d;
        for (uint32_t v : {sequence++, w, h, x, y}) PutBE(d, v);
        d.insert(d.end(), {0, 1, 0, 10, 0, 0});  // a tenth of a second; no disposal, no blending
        Append(out, PngChunk("fcTL", d));
    };
    if (!defaultApart) fctl(image.width, image.height, 0, 0);
    for (const ChunkSpan &c : chunks)
        if (c.type == "IDAT") Append(out, Bytes(still.begin() + c.offset, still.begin() + c.offset + c.size));
    for (const ApngFrame &f : frames) {
        fctl(f.width, f.height, f.x, f.y);
        // Copying image keeps depth, colour type and filter the same, which matters because the
        // single IHDR describes the frames too. The chunks copied along with it are dropped, as
        // ImageData takes IDAT alone.
        PngBuilder b = image;
        b.width = f.width;
        b.height = f.height;
        b.rows = f.rows;
        const Bytes data = ImageData(b);
        const size_t piece = f.piece ? f.piece : data.size();
        for (size_t at = 0; at < data.size(); at += piece) {
            Bytes d;
            PutBE(d, sequence++);
            d.insert(d.end(), data.begin() + static_cast<long>(at),
                     data.begin() + static_cast<long>(std::min(data.size(), at + piece)));
            Append(out, PngChunk("fdAT", d));
        }
        for (const Bytes &c : f.after) Append(out, c);
    }
    for (const Bytes &c : image.after) Append(out, c);
    Append(out, PngChunk("IEND", {}));
    return out;
}

// Gathers the data of each picture first and then wraps it in a file of its own. The default image
// comes first, whether or not it belongs to the animation.
std::vector<ApngPicture> ApngPictures(const Bytes &apng) {
    const std::vector<ChunkSpan> chunks = PngChunkList(apng);
    Bytes ihdr, colours;
    struct Part {
        uint32_t w, h, x, y;
        Bytes data;
    };
    std::vector<Part> parts;
    bool seenIdat = false;
    for (const ChunkSpan &c : chunks) {
        const Bytes d = ChunkData(apng, c);
        if (c.type == "IHDR") {
            ihdr = d;
        } else if ((c.type == "PLTE" || c.type == "tRNS") && !seenIdat) {
            Append(colours, Bytes(apng.begin() + c.offset, apng.begin() + c.offset + c.size));
        } else if (c.type == "IDAT") {
            // The size comes from IHDR, so an fcTL ahead of the first IDAT is passed over below.
            // Later fcTL chunks each open a new part.
            if (!seenIdat) parts.push_back({GetBE(&ihdr[0]), GetBE(&ihdr[4]), 0, 0, {}});
            seenIdat = true;
            Append(parts.front().data, d);
        } else if (c.type == "fcTL" && seenIdat) {
            parts.push_back({GetBE(&d[4]), GetBE(&d[8]), GetBE(&d[12]), GetBE(&d[16]), {}});
        } else if (c.type == "fdAT" && !parts.empty()) {
            // The first four bytes are the sequence number, not image data.
            parts.back().data.insert(parts.back().data.end(), d.begin() + 4, d.end());
        }
    }
    std::vector<ApngPicture> pictures;
    for (const Part &p : parts) {
        Bytes head = ihdr;
        // Only width and height are replaced; depth, colour type and interlacing stay those of the
        // animation.
        head.erase(head.begin(), head.begin() + 8);
        Bytes size;
        PutBE(size, p.w);
        PutBE(size, p.h);
        head.insert(head.begin(), size.begin(), size.end());
        Bytes png(kSig, kSig + 8);
        Append(png, PngChunk("IHDR", head));
        Append(png, colours);
        Append(png, PngChunk("IDAT", p.data));
        Append(png, PngChunk("IEND", {}));
        pictures.push_back({p.x, p.y, png});
    }
    return pictures;
}

}  // namespace testfiles
