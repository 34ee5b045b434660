// The public BMP suite and the PNM samples, walked through their manifests:
// every "decode" file must load and equal its reference picture, every
// "refuse" file must be refused (for the reason the manifest names, where it
// names one) and survive a swap byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EngineChecks.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

using Row = std::map<std::string, std::string>;

// Rows of a tab-separated manifest, each keyed by the header's column names.
std::vector<Row> ReadManifest(const std::string &path) {
    // A file that can't be opened fails the first getline just as an empty one does, so both come
    // back as no rows, which WalkManifest turns into a test failure.
    std::ifstream in(path);
    std::vector<Row> rows;
    std::string line;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> columns = SplitTabs(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> fields = SplitTabs(line);
        Row row;
        // A short line is padded with empty strings and surplus fields are dropped, so at() is
        // sure to find any column the header names and throws only for one it lacks.
        for (size_t i = 0; i < columns.size(); ++i) row[columns[i]] = i < fields.size() ? fields[i] : "";
        rows.push_back(row);
    }
    return rows;
}

// A reference picture: binary PPM with the header "P6\n<w> <h>\n255\n".
struct Reference {
    // Rows run from the top with three bytes per pixel and no padding between them.
    int width = 0, height = 0;
    Bytes rgb;
};

bool ReadReference(const std::string &path, Reference &ref) {
    const Bytes file = ReadAll(path);
    // sscanf needs a terminated string, so only the start of the file is copied; the minimum keeps
    // the range inside files shorter than 64 bytes.
    const std::string head(file.begin(), file.begin() + std::min<size_t>(file.size(), 64));
    int consumed = 0;
    // %n is not included in sscanf's result, so 2 only proves that both sizes were read; consumed
    // stays 0 unless the 255 matched too. For "P6\n2 1\n255\n" it becomes 11, and six pixel bytes
    // must follow.
    if (std::sscanf(head.c_str(), "P6\n%d %d\n255\n%n", &ref.width, &ref.height, &consumed) != 2 ||
        consumed == 0)
        return false;
    ref.rgb.assign(file.begin() + consumed, file.end());
    // The exact size is what keeps the indexing in ExpectMatchesReference within rgb. The cast
    // makes the product size_t rather than int.
    return ref.rgb.size() == static_cast<size_t>(ref.width) * ref.height * 3;
}

void ExpectMatchesReference(const KRgb &img, const Reference &ref) {
    // Both sizes must agree before the loops, which use the reference's bounds to index the
    // image's planes.
    ASSERT_EQ(img.width, ref.width);
    ASSERT_EQ(img.height, ref.height);
    int wrong = 0;
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            // With a width of 4, pixel 1,2 starts at byte 3 * (2 * 4 + 1) = 27.
            const uint8_t *want = &ref.rgb[3 * (static_cast<size_t>(y) * ref.width + x)];
            const uint8_t got[3] = {img.red[y][x], img.green[y][x], img.blue[y][x]};
            if (got[0] == want[0] && got[1] == want[1] && got[2] == want[2]) continue;
            // Only the first three differences are printed, but counting goes on so that the final
            // check reports the total.
            if (++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(got[0]) << " " << int(got[1])
                              << " " << int(got[2]) << ", want " << int(want[0]) << " " << int(want[1]) << " "
                              << int(want[2]);
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the reference";
}

// The reasons a manifest may name, by their names in the engine.
KFailure ReasonNamed(const std::string &name) {
    static const std::map<std::string, KFailure> reasons = {
        {"kfNotImage", kfNotImage},
        {"kfRle", kfRle},
        {"kfBmpHeader", kfBmpHeader},
        {"kfBitDepth", kfBitDepth},
        {"kfMasks", kfMasks},
        {"kfDimensions", kfDimensions},
        {"kfTooLarge", kfTooLarge},
        {"kfTruncated", kfTruncated},
        {"kfMaxval", kfMaxval},
        {"kfEmbedded", kfEmbedded},
        {"kfOs2Huffman", kfOs2Huffman},
        {"kfOs2Rle24", kfOs2Rle24},
        {"kfCompression", kfCompression},
        {"kfRleSkipped", kfRleSkipped},
        {"kfMalformed", kfMalformed},
    };
    const auto it = reasons.find(name);
    // An unknown name is recorded as a failure without stopping the walk; the return then avoids
    // dereferencing end().
    EXPECT_NE(it, reasons.end()) << "no reason named " << name;
    return it == reasons.end() ? kfNone : it->second;
}

// Walks one manifest, counting the decode and refuse rows it checked.
void WalkManifest(const std::string &folder, int &decoded, int &refused) {
    const std::vector<Row> rows = ReadManifest(folder + "/manifest.tsv");
    // A fatal assertion leaves only this function, so the calling test still runs its checks on
    // the counts reached so far.
    ASSERT_FALSE(rows.empty()) << "no manifest in " << folder;
    for (const Row &row : rows) {
        const std::string &name = row.at("path");
        const std::string &expect = row.at("expect");
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        KRgb img;
        const int loaded = img.Load(path.c_str());
        if (expect == "decode") {
            ++decoded;
            ASSERT_EQ(loaded, 1) << KFailureText(KLastFailure());
            // The column may be absent from a manifest, hence count() before at(). A derived
            // picture, where named, takes precedence over "ref".
            const std::string derived = row.count("derived") ? row.at("derived") : "";
            const std::string refName = derived.empty() ? row.at("ref") : derived;
            ASSERT_FALSE(refName.empty()) << "decode row without a reference";
            Reference ref;
            ASSERT_TRUE(ReadReference(folder + "/" + refName, ref)) << refName;
            // A size mismatch in here ends only the comparison, and the walk continues with the
            // next row.
            ExpectMatchesReference(img, ref);
        } else {
            // Any other word in the column, such as a misspelling, stops the walk instead of
            // passing as a refusal.
            ASSERT_EQ(expect, "refuse");
            ++refused;
            EXPECT_EQ(loaded, 0);
            const std::string reason = row.count("reason") ? row.at("reason") : "";
            ExpectRefused(ReadAll(path), reason.empty() ? kfNone : ReasonNamed(reason));
        }
    }
}

}  // namespace

TEST(Corpus, BmpSuiteDecodesOrRefusesAsTheManifestSays) {
    int decoded = 0, refused = 0;
    WalkManifest(TestData() + "/bmpsuite", decoded, refused);
    // Without these two checks, a manifest holding rows of only one kind would pass with the other
    // kind untested.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}

TEST(Corpus, PnmSamplesDecodeOrRefuseAsTheManifestSays) {
    int decoded = 0, refused = 0;
    WalkManifest(TestData() + "/pnm", decoded, refused);
    EXPECT_GT(decoded, 0);
    EXPECT_GT(refused, 0);
}
