/*
 * Gives tests their files and the bytes to put in them. Whole-file reads and writes throw when the
 * file cannot be opened, and temporary folders and scratch files get names no existing file has.
 * The little-endian put and get functions work on a byte vector at a given offset;
 * BmpBuilder::Build lays out its headers with them, then appends palette and rows, and tests read
 * fields back the same way.
 */
#include "TestFiles.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testfiles {

std::string TestData() {
    return std::string(TAVELIN_SOURCE_DIR) + "/tests/data";
}

Bytes ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes FromString(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

std::vector<std::string> SplitTabs(const std::string &line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // getline reports no field after a final tab: "a\t" yields only "a" in the loop, and the empty
    // second field is added here. An empty line has no fields at all.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

FILE *ScratchFile() {
#ifdef _WIN32
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned tries = 0; tries < 100; ++tries) {
        const std::filesystem::path name =
            base / ("tavelin-scratch-" + std::to_string(_getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                    std::to_string(tries));
        // Never one that exists, and removed when closed.
        const int fd = _wopen(name.wstring().c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY,
                              _S_IREAD | _S_IWRITE);
        // A name already taken fails under _O_EXCL, and the next try changes the name.
        if (fd < 0) continue;
        if (FILE *f = _fdopen(fd, "w+b")) return f;
        _close(fd);
    }
#else
    if (FILE *f = std::tmpfile()) return f;
#endif
    throw std::runtime_error("cannot make a scratch file");
}

TempDir::TempDir() {
#ifdef _WIN32
    // The user's temporary folder, as Windows programs find it.
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned tries = 0;; ++tries) {
        const std::filesystem::path candidate =
            base / ("tavelin-test-" + std::to_string(_getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
                    std::to_string(tries));
        // create_directory returns false for a folder that already exists, so one made by another
        // process is never adopted, nor later deleted by the destructor.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate.generic_string();
            return;
        }
        if (tries == 100) throw std::runtime_error("cannot make a temporary folder");
    }
#else
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavelin-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
#endif
}

// Every filesystem call here takes an error code, so a failed cleanup is passed over instead of
// throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files and folders behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A folder gets its permissions before the iterator's next step descends into it. With
        // nofollow, a symbolic link's target, which may lie outside this folder, keeps its own.
        std::filesystem::permissions(
            it->path(), std::filesystem::perms::owner_all,
            std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

// Low byte first: 0x1234 is stored as 34 12. A vector too short for the value grows, zero-filled
// up to it.
void PutU16(Bytes &b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}

void PutU32(Bytes &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// Unlike the put functions, reading never grows the vector: at() throws std::out_of_range past the
// end.
uint16_t GetU16(const Bytes &b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

uint32_t GetU32(const Bytes &b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
           (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

// Rounds the row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
// = 3 words, 12 bytes. A zero or negative width still gives 4.
size_t Stride(int bitCount, int width) {
    size_t bits = static_cast<size_t>(bitCount) * static_cast<size_t>(width < 0 ? 0 : width);
    size_t stride = (bits + 31) / 32 * 4;
    return stride < 4 ? 4 : stride;
}

// Stored blue first: the single pixel 0x0A141E becomes 1E 14 0A and one zero of padding.
Bytes Row24(const std::vector<uint32_t> &rgbPixels) {
    Bytes row;
    for (uint32_t p : rgbPixels) {
        row.push_back(p & 0xFF);
        row.push_back((p >> 8) & 0xFF);
        row.push_back((p >> 16) & 0xFF);
    }
    row.resize(Stride(24, static_cast<int>(rgbPixels.size())), 0);
    return row;
}

Bytes BmpBuilder::Build() const {
    const size_t entry = infoSize == 12 ? 3 : 4;
    // The mask bytes that don't fit in the header beyond its first 40 bytes. Three masks take 12:
    // with infoSize 40 all 12 follow the header, with 52 none do.
    const size_t masksAfter = 4 * masks.size() > (infoSize > 40 ? infoSize - 40 : 0)
                                  ? 4 * masks.size() - (infoSize > 40 ? infoSize - 40 : 0)
                                  : 0;
    size_t off =
        offBits >= 0 ? static_cast<size_t>(offBits) : 14 + infoSize + masksAfter + entry * palette.size();
    // Starts with room for the full 40-byte header whatever infoSize is; the resize after the
    // fields cuts it to 26 bytes for infoSize 12 or extends it with zeros for larger headers.
    Bytes b(14 + 40, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 10, static_cast<uint32_t>(off));
    PutU32(b, 14, infoSize);
    if (infoSize == 12) {
        PutU16(b, 18, static_cast<uint16_t>(width));
        PutU16(b, 20, static_cast<uint16_t>(height));
        PutU16(b, 22, 1);
        PutU16(b, 24, bitCount);
    } else {
        PutU32(b, 18, static_cast<uint32_t>(width));
        PutU32(b, 22, static_cast<uint32_t>(height));
        PutU16(b, 26, 1);
        PutU16(b, 28, bitCount);
        // A 16-byte header ends at offset 30, just where these fields would begin.
        if (infoSize > 16) {
            PutU32(b, 30, compression);
            PutU32(b, 34, sizeImage);
            PutU32(b, 46, clrUsed);
        }
    }
    b.resize(14 + infoSize, 0);
    for (size_t i = 0; i < masks.size(); ++i) PutU32(b, 54 + 4 * i, masks[i]);
    for (uint32_t c : palette) {
        b.push_back(c & 0xFF);
        b.push_back((c >> 8) & 0xFF);
        b.push_back((c >> 16) & 0xFF);
        if (entry == 4) b.push_back(0);
    }
    // The rows must start exactly at off. An offBits past the palette leaves a gap of zeros (100
    // after 54 bytes of headers gives 46), and a smaller one cuts away what was written beyond it.
    if (b.size() < off) b.resize(off, 0);
    b.resize(off);
    for (const Bytes &r : rows) b.insert(b.end(), r.begin(), r.end());
    // The file size is known only once the rows are in.
    PutU32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

}  // namespace testfiles
