// Arbitrary bytes through the two entry points a user's file reaches. Loading
// must never crash, leak or touch memory it does not own; a loaded image must
// be whole and survive the swap as a 24-bit BMP of the same size; a refused
// file must come out of the swap byte for byte as it went in. Any breach
// aborts, which the fuzzer reports as a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KRgb.h"

namespace {

std::string workDir;

void RemoveWorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(workDir, ec);
}

// One private folder for the process. A memory-backed one when there is one:
// every successful swap ends in an fsync, which on a disk would cost far more
// than the decoding under test.
const std::string &WorkDir() {
    if (workDir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = base + "/tavelin-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        workDir = pattern;
        std::atexit(RemoveWorkDir);
    }
    return workDir;
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) std::abort();
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) std::abort();
    int c;
    while ((c = std::getc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = WorkDir() + "/input";
    WriteFile(path, data, size);

    int32_t width = 0, height = 0;
    int loaded;
    {
        KRgb image;
        loaded = image.Load(path.c_str());
        if (loaded) {
            Require(image.width > 0 && image.height > 0 && image.red && image.green && image.blue);
            // Reading every byte lets the address sanitizer check each row's extent.
            unsigned sum = 0;
            for (int32_t y = 0; y < image.height; ++y)
                for (int32_t x = 0; x < image.width; ++x)
                    sum += image.red[y][x] + image.green[y][x] + image.blue[y][x];
            volatile unsigned sink = sum;
            (void)sink;
            width = image.width;
            height = image.height;
        }
    }

    const int swapped = SwapColorsInFile(path.c_str(), 0, 0, 0, 255, 255, 255);
    if (!loaded) {
        Require(swapped == 1);
        const std::vector<uint8_t> after = ReadFile(path);
        Require(after.size() == size && std::equal(after.begin(), after.end(), data));
        return 0;
    }
    Require(swapped == 0);
    KRgb back;
    Require(back.Load(path.c_str()) == 1);
    Require(back.depth == 24 && back.width == width && back.height == height);
    return 0;
}
