/*
 * Builds the benchmarks' picture files and does the synced copy that swaps are timed against.
 * WriteBmp24 joins the pieces: BmpHeader lays out the header field by field through Put, and
 * WriteRows streams it and then the rows, holding one row in memory. Failures to create, close or
 * copy a file are thrown as runtime_error, while FileSize answers 0 for a file it cannot stat.
 */
#include "BenchFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace benchfiles {

const std::string &Dir() {
    // Runs once per process, so a later change of the variable has no effect.
    static const std::string dir = [] {
        const char *env = std::getenv("TAVELIN_BENCH_DIR");
        // A variable set to nothing counts as unset.
        std::string d = env && *env ? env : "bench-files";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

void WriteRows(const std::string &path, const std::string &header, size_t rowBytes, int rows,
               const std::function<void(int, unsigned char *)> &fill) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path);
    std::fwrite(header.data(), 1, header.size(), f);
    std::vector<unsigned char> row(rowBytes);
    for (int y = 0; y < rows; ++y) {
        fill(y, row.data());
        std::fwrite(row.data(), 1, row.size(), f);
    }
    // Closing flushes what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path);
}

void Put(std::string &h, uint32_t v, int bytes) {
    // Low byte first: 1078 in 4 bytes becomes 36 04 00 00 in hex.
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string BmpHeader(int width, int height, int bitCount, uint32_t compression, const std::string &tables) {
    // Rows are padded to whole 4-byte units: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 * 4
    // = 16 bytes.
    const uint32_t stride = (static_cast<uint32_t>(width) * bitCount + 31) / 32 * 4;
    // Pixels start after the 14 + 40 header bytes and the tables; a 256-entry palette of 1024
    // bytes gives 1078.
    const uint32_t offBits = 54 + static_cast<uint32_t>(tables.size());
    std::string h = "BM";
    Put(h, offBits + stride * height, 4);
    Put(h, 0, 4);
    Put(h, offBits, 4);
    Put(h, 40, 4);
    Put(h, width, 4);
    Put(h, height, 4);
    Put(h, 1, 2);
    Put(h, static_cast<uint32_t>(bitCount), 2);
    Put(h, compression, 4);
    Put(h, stride * height, 4);
    Put(h, 0, 8);
    Put(h, bitCount == 8 ? 256 : 0, 4);
    Put(h, 0, 4);
    return h + tables;
}

void Settle() {
    ::sync();
}

void WriteBmp24(const std::string &path, int width, int height) {
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    const std::string h = BmpHeader(width, height, 24, 0, "");
    WriteRows(path, h, stride, height, [width, stride](int y, unsigned char *row) {
        for (int x = 0; x < width; ++x) {
            // Stripes of white, black and a shade: about a third of the pixels
            // match each swapped colour.
            const int band = ((x / 64) + y / 64) % 3;
            // At y = 0, x = 0 is white, x = 64 black and x = 130 the grey 130.
            const unsigned char v = band == 0 ? 255 : band == 1 ? 0 : static_cast<unsigned char>(x ^ y);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
        for (size_t p = 3 * static_cast<size_t>(width); p < stride; ++p) row[p] = 0;
    });
}

void SyncedCopy(const std::string &src, const std::string &dst) {
    const std::string temp = dst + ".tmp";
    const int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) throw std::runtime_error("copy: cannot open");
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) throw std::runtime_error("copy: read failed");
        if (n == 0) break;
        // A short write counts as a failure too; it is not resumed.
        if (write(out, buf.data(), static_cast<size_t>(n)) != n)
            throw std::runtime_error("copy: write failed");
    }
    // Synced before the rename, so that dst never names data still waiting to be written.
    if (fsync(out) != 0) throw std::runtime_error("copy: fsync failed");
    close(in);
    close(out);
    if (rename(temp.c_str(), dst.c_str()) != 0) throw std::runtime_error("copy: rename failed");
}

uint64_t FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace benchfiles
