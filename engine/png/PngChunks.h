// Internal to the engine: the PNG chunk layer. A file is read front to back
// in blocks, one chunk at a time: its length and type, its data in pieces,
// then its CRC, with the order of the chunks checked as they come. Chunks
// are copied as the bytes they are, never rebuilt from what was parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "os/KWriter.h"

namespace kpng {

inline constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk type as the four letters read as one big-endian number.
constexpr uint32_t TypeCode(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}
inline constexpr uint32_t kIHDR = TypeCode("IHDR"), kPLTE = TypeCode("PLTE"), kIDAT = TypeCode("IDAT"),
                          kIEND = TypeCode("IEND"), kTRNS = TypeCode("tRNS"), kACTL = TypeCode("acTL"),
                          kFCTL = TypeCode("fcTL"), kFDAT = TypeCode("fdAT");

// The case of each letter carries a property: an upper-case first letter is
// critical (a reader must understand it), a lower-case fourth letter is safe
// to copy into a file whose image data an editor changed.
inline bool IsCritical(uint32_t type) {
    return (type & 0x20000000u) == 0;
}
inline bool IsSafeToCopy(uint32_t type) {
    return (type & 0x20u) != 0;
}

// CRC-32 as PNG uses it, continued from crc (0 to start).
uint32_t Crc(uint32_t crc, const void *data, size_t n);

uint32_t GetU32(const unsigned char *p);
void PutU32(unsigned char *p, uint32_t v);

// The length and type of the chunk being read. `head` holds both as stored.
struct ChunkHead {
    uint32_t length = 0;
    uint32_t type = 0;
    char name[5] = {};
    unsigned char head[8] = {};
};

// Reads a PNG file front to back. Every failure is recorded with
// kfile::Fail and returned as 0 (or false).
class ChunkReader {
public:
    explicit ChunkReader(FILE *file) : file_(file) {}

    // The signature: 1 when the file starts with it.
    int ReadSignature();

    // The next chunk's length and type; the previous chunk must be finished.
    // Refuses a length past 2^31 - 1 or a type that is not four letters.
    int Next(ChunkHead &chunk);
    // Up to n bytes of the current chunk's data (at most what is left of it).
    // Returns the count read, 0 at the end of the data; -1 when the file ends
    // early.
    long Read(void *buffer, size_t n);
    // Reads and checks the CRC once all data is read; copies the stored CRC
    // into crc when it is given.
    int Finish(unsigned char *crc = nullptr);
    // Reads the rest of the data, then Finish.
    int Skip();
    // The whole chunk (head, data, CRC) to out as it is stored; checked as it
    // is read. The first `readBytes` bytes of its data, already read, are
    // given in `read`.
    int Copy(kfile::BlockWriter &out, const unsigned char *read = nullptr, size_t readBytes = 0);
    // Whatever follows IEND, to out as it is.
    int CopyRest(kfile::BlockWriter &out);

    // Bytes of the current chunk's data not read yet.
    uint32_t Left() const { return left_; }

private:
    bool Fill(size_t n);  // at least n bytes buffered, else false

    FILE *file_;
    ChunkHead chunk_;
    uint32_t left_ = 0;
    uint32_t crc_ = 0;
    unsigned char buffer_[1 << 16];
    size_t at_ = 0, end_ = 0;
};

// Writes whole chunks: head, data, CRC. A frame's data chunk (fdAT) starts
// with its sequence number, given as `sequence`.
bool WriteChunk(kfile::BlockWriter &out, uint32_t type, const unsigned char *data, size_t n);
bool WriteFrameChunk(kfile::BlockWriter &out, uint32_t sequence, const unsigned char *data, size_t n);

}  // namespace kpng
