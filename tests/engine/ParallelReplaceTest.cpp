// Many jobs replacing files in the same folders at once: their folder syncs
// are joined, and every one of them still returns, each file written whole.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "KColourRule.h"
#include "KRgb.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// A row of red, blue and a grey of its own, so that each file's result
// differs from every other's.
Bytes Row(uint32_t first, uint32_t second, int grey) {
    return Row24({first, second, 0x010101u * static_cast<uint32_t>(grey)});
}

Bytes Picture(uint32_t first, uint32_t second, int grey) {
    BmpBuilder bmp;
    bmp.width = 3;
    bmp.rows = {Row(first, second, grey)};
    return bmp.Build();
}

}  // namespace

TEST(ParallelReplace, ManyJobsInOneFolderEachLandWhole) {
    constexpr int kJobs = 16, kFilesEach = 12;
    TempDir one, other;
    auto pathOf = [&](int job, int i) {
        // Most jobs share one folder; a few work in a second one beside it.
        return (job % 4 == 3 ? other : one) / ("f" + std::to_string(job) + "-" + std::to_string(i) + ".bmp");
    };
    auto greyOf = [](int job, int i) { return 1 + job * kFilesEach + i; };
    for (int job = 0; job < kJobs; ++job)
        for (int i = 0; i < kFilesEach; ++i)
            WriteAll(pathOf(job, i), Picture(0xFF0000, 0x0000FF, greyOf(job, i)));
    const KColourRule rule = KColourRule::Swap(255, 0, 0, 0, 0, 255);
    std::vector<std::string> failures(kJobs);
    std::vector<std::thread> jobs;
    for (int job = 0; job < kJobs; ++job)
        jobs.emplace_back([&, job] {
            for (int i = 0; i < kFilesEach; ++i) {
                const KOutcome outcome = KSwapFile(pathOf(job, i).c_str(), rule);
                if (!outcome.Ok()) failures[job] += pathOf(job, i) + ": " + outcome.Text() + "\n";
            }
        });
    for (std::thread &t : jobs) t.join();
    for (int job = 0; job < kJobs; ++job) {
        EXPECT_EQ(failures[job], "");
        for (int i = 0; i < kFilesEach; ++i) {
            const Bytes written = ReadAll(pathOf(job, i));
            ASSERT_EQ(written.size(), 54u + 12u) << pathOf(job, i);
            EXPECT_TRUE(Bytes(written.begin() + 54, written.end()) == Row(0x0000FF, 0xFF0000, greyOf(job, i)))
                << pathOf(job, i);
        }
    }
}
