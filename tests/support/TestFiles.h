// Small helpers shared by the test binaries: temporary folders, whole-file
// reads and writes, and a builder for BMP bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testfiles {

using Bytes = std::vector<uint8_t>;

// The public test pictures the repository carries: <root>/tests/data.
std::string TestData();

Bytes ReadAll(const std::string &path);
void WriteAll(const std::string &path, const Bytes &bytes);
Bytes FromString(const std::string &text);
// A file for a test to write and read back, gone once closed. Where the C
// library's tmpfile takes names from a counter of its own (Windows), test
// programs running side by side take the same names and all but one get
// nothing; this never returns null.
FILE *ScratchFile();
// The fields of one line of a tab-separated manifest; a trailing tab ends
// with an empty field.
std::vector<std::string> SplitTabs(const std::string &line);

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void PutU16(Bytes &b, size_t at, uint16_t v);
void PutU32(Bytes &b, size_t at, uint32_t v);
uint16_t GetU16(const Bytes &b, size_t at);
uint32_t GetU32(const Bytes &b, size_t at);

// Builds a BMP. Rows are given as stored bytes (already padded or not, as the
// test wants; run-length data as one "row") in file order. The info header is
// 40 bytes unless infoSize says otherwise: 12 gives the OS/2 1.x layout
// (16-bit width and height, 3-byte palette entries), 16 stops after the bit
// count, and other sizes keep the 40-byte fields, zero-filled beyond them,
// with masks inside the header from offset 54 as far as it reaches.
struct BmpBuilder {
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40;
    uint32_t clrUsed = 0;
    uint32_t sizeImage = 0;
    int64_t offBits = -1;           // -1: right after header, palette and masks
    std::vector<uint32_t> palette;  // 0x00RRGGBB each, written as B, G, R, 0
    std::vector<uint32_t> masks;    // from offset 54: in the header as far as it reaches, then after it
    std::vector<Bytes> rows;        // stored rows in file order
    Bytes Build() const;
};

// One stored 24-bit row from (r, g, b) triples, padded to a multiple of 4.
Bytes Row24(const std::vector<uint32_t> &rgbPixels);

// Stride rule shared with the engine, restated independently for tests.
size_t Stride(int bitCount, int width);

// A file opened for reading, as the engine's readers take it.
class OpenedFile {
public:
    OpenedFile() = default;
    ~OpenedFile() {
        if (file_) std::fclose(file_);
    }
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;
    int Open(const char *path) {
        file_ = std::fopen(path, "rb");
        return file_ != nullptr;
    }
    FILE *File() const { return file_; }

private:
    FILE *file_ = nullptr;
};

}  // namespace testfiles
