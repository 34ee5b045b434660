/*
 * Moves PNG chunks between a file and a block writer while checking them. A reader takes the
 * signature once, then for each chunk its head, its data in pieces and its CRC, so a chunk must be
 * finished before the next head is asked for. The steps share one read-ahead buffer, the count of
 * data bytes left and a running CRC. New chunks are built separately, with their lengths and CRCs
 * computed from the data given.
 */
#include "png/PngChunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "KFile.h"

namespace kpng {

uint32_t Crc(uint32_t crc, const void *data, size_t n) {
    const auto *p = static_cast<const Bytef *>(data);
    // zlib takes lengths as uInt.
    while (n > 0) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, p, piece));
        p += piece;
        n -= piece;
    }
    return crc;
}

uint32_t GetU32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void PutU32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Unread bytes move to the front to make room, so pointers into the buffer do not survive a call.
// n must not exceed the buffer's 65536 bytes. On false, whatever was read stays buffered, and the
// caller asks ReadFailed whether it was an error or the end of the file.
bool ChunkReader::Fill(size_t n) {
    if (end_ - at_ >= n) return true;
    std::memmove(buffer_, buffer_ + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (end_ < n) {
        const size_t got = kfile::ReadSome(file_, buffer_ + end_, sizeof buffer_ - end_);
        if (got == 0) return false;
        end_ += got;
    }
    return true;
}

int ChunkReader::ReadSignature() {
    if (!Fill(8)) return kfile::FailRead(file_);
    const bool ok = std::memcmp(buffer_ + at_, kSignature, 8) == 0;
    at_ += 8;
    return ok ? 1 : kfile::Fail(kfPngSignature);
}

int ChunkReader::Next(ChunkHead &chunk) {
    if (!Fill(8))
        return kfile::ReadFailed(file_)
                   ? kfile::FailRead(file_)
                   : kfile::Fail(kfTruncated, "file ends early: no IEND chunk",
                                 "ファイルが途中で終わっています（IEND チャンクがありません）");
    ChunkHead c;
    std::memcpy(c.head, buffer_ + at_, 8);
    at_ += 8;
    c.length = GetU32(c.head);
    c.type = GetU32(c.head + 4);
    std::memcpy(c.name, c.head + 4, 4);
    for (int i = 0; i < 4; ++i) {
        const unsigned char ch = c.head[4 + i];
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'))) {
            c.name[0] = 0;
            return kfile::Fail(kfPngChunks, "PNG chunk type is not four letters (bytes %02X %02X %02X %02X)",
                               "PNG のチャンクの種類が英字 4 文字ではありません（%02X %02X %02X %02X）",
                               c.head[4], c.head[5], c.head[6], c.head[7]);
        }
    }
    // By now the name is known to be four letters, so the message can print it.
    if (c.length > 0x7FFFFFFFu)
        return kfile::Fail(kfPngChunks, "PNG chunk %s has an invalid length %u",
                           "PNG のチャンク %s の長さ %u が正しくありません", c.name, c.length);
    chunk_ = c;
    chunk = c;
    left_ = c.length;
    // The CRC starts with the type; the length is not covered by it.
    crc_ = Crc(0, c.head + 4, 4);
    return 1;
}

long ChunkReader::Read(void *buffer, size_t n) {
    n = std::min<size_t>(n, left_);
    if (n == 0) return 0;
    auto *out = static_cast<unsigned char *>(buffer);
    size_t done = std::min(n, end_ - at_);
    std::memcpy(out, buffer_ + at_, done);
    at_ += done;
    if (done < n) {
        // Large reads go straight into the caller's buffer.
        if (n - done >= sizeof buffer_ / 2) {
            const size_t got = kfile::ReadSome(file_, out + done, n - done);
            done += got;
        } else if (Fill(n - done)) {
            std::memcpy(out + done, buffer_ + at_, n - done);
            at_ += n - done;
            done = n;
        }
        if (done < n) {
            if (kfile::ReadFailed(file_)) return kfile::FailRead(file_), -1;
            kfile::Fail(kfTruncated, "file ends early inside PNG chunk %s",
                        "ファイルが PNG のチャンク %s の途中で終わっています", chunk_.name);
            return -1;
        }
    }
    crc_ = Crc(crc_, out, n);
    left_ -= static_cast<uint32_t>(n);
    return static_cast<long>(n);
}

int ChunkReader::Finish(unsigned char *crc) {
    // A read error is told apart from a file that merely ends, which the next test reports as
    // truncated.
    if (left_ == 0 && !Fill(4) && kfile::ReadFailed(file_)) return kfile::FailRead(file_);
    if (left_ != 0 || !Fill(4))
        return kfile::Fail(kfTruncated, "file ends early inside PNG chunk %s",
                           "ファイルが PNG のチャンク %s の途中で終わっています", chunk_.name);
    const uint32_t stored = GetU32(buffer_ + at_);
    if (crc) std::memcpy(crc, buffer_ + at_, 4);
    at_ += 4;
#ifndef TAVELIN_FUZZ_SKIP_CRC
    if (stored != crc_)
        return kfile::Fail(kfPngCrc, "CRC mismatch in PNG chunk %s", "PNG のチャンク %s の CRC が合いません",
                           chunk_.name);
#else
    (void)stored;  // fuzz builds: mutations must get past the checksum
#endif
    return 1;
}

int ChunkReader::Skip() {
    unsigned char piece[4096];
    long got;
    // Skipped data still passes through Read, because Finish needs its CRC.
    while ((got = Read(piece, sizeof piece)) > 0) {
    }
    return got < 0 ? 0 : Finish();
}

// Bytes given in `read` are already in the running CRC, having come through Read. A mismatch shows
// only after the data has gone to out, so on 0 the output must be abandoned.
int ChunkReader::Copy(kfile::BlockWriter &out, const unsigned char *read, size_t readBytes) {
    if (!out.Write(chunk_.head, 8) || (readBytes > 0 && !out.Write(read, readBytes))) return 0;
    while (left_ > 0) {
        const size_t n = std::min<size_t>(left_, 1 << 16);
        unsigned char *room = out.Reserve(n);
        if (!room) return 0;
        if (Read(room, n) < 0) return 0;
        out.Commit(n);
    }
    unsigned char crc[4];
    return Finish(crc) && out.Write(crc, 4);
}

int ChunkReader::CopyRest(kfile::BlockWriter &out) {
    // Bytes read ahead past IEND go out first, or the tail would lose its beginning.
    if (end_ > at_ && !out.Write(buffer_ + at_, end_ - at_)) return 0;
    at_ = end_ = 0;
    size_t got;
    while ((got = kfile::ReadSome(file_, buffer_, sizeof buffer_)) > 0)
        if (!out.Write(buffer_, got)) return 0;
    if (kfile::ReadFailed(file_)) return kfile::FailRead(file_);
    return 1;
}

bool WriteChunk(kfile::BlockWriter &out, uint32_t type, const unsigned char *data, size_t n) {
    unsigned char head[8];
    PutU32(head, static_cast<uint32_t>(n));
    PutU32(head + 4, type);
    unsigned char crc[4];
    PutU32(crc, Crc(Crc(0, head + 4, 4), data, n));
    return out.Write(head, 8) && (n == 0 || out.Write(data, n)) && out.Write(crc, 4);
}

bool WriteFrameChunk(kfile::BlockWriter &out, uint32_t sequence, const unsigned char *data, size_t n) {
    unsigned char head[12];
    // The length counts the sequence number too: 100 data bytes give 104.
    PutU32(head, static_cast<uint32_t>(n + 4));
    PutU32(head + 4, kFDAT);
    PutU32(head + 8, sequence);
    unsigned char crc[4];
    // Eight bytes from head + 4 cover the type and the sequence number, both part of the CRC.
    PutU32(crc, Crc(Crc(0, head + 4, 8), data, n));
    return out.Write(head, 12) && (n == 0 || out.Write(data, n)) && out.Write(crc, 4);
}

}  // namespace kpng
