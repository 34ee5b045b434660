// Every system writes byte for byte the same files: the swap of each fixture
// under tests/data, in both modes, against a table of digests the Linux build
// made. PNG image data, an animation's frames' too, is compared as decoded
// pixels, since zlib and libdeflate compress the same rows differently;
// every other chunk byte for byte. After a deliberate change to what the engine writes, remake the
// table with TAVELIN_WRITE_DIGESTS=<path of the table> on Linux.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "KRgb.h"
#include "PngFiles.h"
#include "TestFiles.h"
#include "png/Png.h"

using namespace testfiles;
namespace fs = std::filesystem;

namespace {

struct Fnv {
    uint64_t hash = 0xcbf29ce484222325ull;
    void Add(const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
    }
};

// The pixels of a PNG file as kpng::Decode gives them; false when it refuses.
bool AddPixels(const std::string &path, Fnv &fnv) {
    FILE *file = std::fopen(path.c_str(), "rb");
    kpng::Header header;
    const int decoded = file && kpng::Decode(file, header, [&](const kpng::Span &s) {
                            const uint32_t where[2] = {s.x0, s.y};
                            fnv.Add(reinterpret_cast<const unsigned char *>(where), sizeof where);
                            for (uint32_t i = 0; i < s.count; ++i) fnv.Add(s.rgba + 4 * i, 4);
                            return true;
                        });
    if (file) std::fclose(file);
    return decoded;
}

// The file's bytes; for a PNG its chunks but the image data (an fdAT chunk by
// its sequence number alone), and the pixels of its default image and of
// each frame.
std::string Digest(const std::string &path) {
    const Bytes bytes = ReadAll(path);
    Fnv fnv;
    static const unsigned char kPng[] = {0x89, 'P', 'N', 'G'};
    if (bytes.size() < 8 || !std::equal(kPng, kPng + 4, bytes.begin())) {
        fnv.Add(bytes.data(), bytes.size());
    } else {
        size_t end = 0;
        for (const ChunkSpan &chunk : PngChunkList(bytes, &end))
            if (chunk.type == "fdAT")
                fnv.Add(bytes.data() + chunk.offset + 8, 4);
            else if (chunk.type != "IDAT")
                fnv.Add(bytes.data() + chunk.offset, chunk.size);
        fnv.Add(bytes.data() + end, bytes.size() - end);
        if (!AddPixels(path, fnv)) return "undecodable";
        const std::vector<ApngPicture> pictures = ApngPictures(bytes);
        TempDir dir;
        for (size_t i = 1; i < pictures.size(); ++i) {
            WriteAll(dir / "frame.png", pictures[i].png);
            if (!AddPixels(dir / "frame.png", fnv)) return "undecodable";
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(fnv.hash));
    return text;
}

// Every picture under tests/data, by its path there with forward slashes.
std::vector<std::string> Fixtures() {
    std::vector<std::string> names;
    const fs::path root = TestData();
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".bmp" || ext == ".png" || ext == ".ppm" || ext == ".pgm" ||
                                        ext == ".pnm" || ext == ".pbm" || ext == ".gif"))
            names.push_back(entry.path().lexically_relative(root).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(OutputDigests, EverySystemWritesTheSameFiles) {
    const std::string table = TestData() + "/output-digests.tsv";
    std::map<std::string, std::string> made;
    for (const std::string &name : Fixtures()) {
        for (const KSwapMode mode : {ksmDefault, ksmKeep}) {
            TempDir dir;
            const std::string path = dir / fs::path(name).filename().string();
            WriteAll(path, ReadAll(TestData() + "/" + name));
            const int result = SwapColorsInFile(path.c_str(), 0, 0, 0, 255, 255, 255, mode);
            made[name + (mode == ksmKeep ? "\tkeep" : "\tbmp24")] =
                std::to_string(result) + "\t" + Digest(path);
        }
    }
    ASSERT_GT(made.size(), 400u);
    if (const char *out = std::getenv("TAVELIN_WRITE_DIGESTS")) {
        std::ofstream file(out, std::ios::binary);
        for (const auto &[key, value] : made) file << key << '\t' << value << '\n';
        ASSERT_TRUE(file.good()) << "cannot write " << out;
        return;
    }
    std::ifstream in(table, std::ios::binary);
    ASSERT_TRUE(in) << "no table at " << table;
    size_t checked = 0;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> f = SplitTabs(line);
        ASSERT_EQ(f.size(), 4u) << line;
        const auto it = made.find(f[0] + "\t" + f[1]);
        ASSERT_NE(it, made.end()) << "a fixture in the table is gone: " << f[0];
        EXPECT_EQ(it->second, f[2] + "\t" + f[3]) << f[0] << " (" << f[1] << ")";
        ++checked;
    }
    EXPECT_EQ(checked, made.size()) << "fixtures missing from the table";
}
