// Outcomes by value: the words of a reason in either language, read errors
// told from files that end early, and keep mode's verdict the same for every
// format.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "EngineChecks.h"
#include "EngineSeams.h"
#include "KFile.h"
#include "KRgb.h"
#include "PngFiles.h"
#include "TestFiles.h"

using namespace testfiles;

namespace {

// Printable ASCII letters in a Japanese sentence are English words that
// leaked into it; names of formats and values are allowed by the caller.
bool HasEnglishWord(const std::string &text) {
    int run = 0;
    for (const char c : text) {
        run = (c >= 'a' && c <= 'z') ? run + 1 : 0;
        if (run >= 3) return true;
    }
    return false;
}

KOutcome Recorded(const std::function<void()> &fail) {
    kfile::Recorder recorder;
    fail();
    return recorder.Outcome();
}

}  // namespace

// Values are rendered in the language asked for: numbers with their
// conversions, names as they are, and words (a nested reason, a state) in the
// sentence's own language.
TEST(Outcome, WordsComeInTheLanguageAsked) {
    const KOutcome nested = Recorded([] {
        kfile::Fail(kfWrittenAsNew, "as new (failed: %s); links %s; %u of %llu; mask 0x%08X; chunk %s",
                    "新規（失敗: %s）。リンク: %s。%u / %llu。マスク 0x%08X。チャンク %s", kfNoSpace,
                    kfile::Words{"were not touched", "書き換えられていません"}, 3u, 12345678901ull, 0x7C00u,
                    "IDAT");
    });
    EXPECT_EQ(nested.Reason(), kfWrittenAsNew);
    EXPECT_EQ(nested.Text(),
              "as new (failed: no space left on the device); links were not touched; 3 of 12345678901; mask "
              "0x00007C00; chunk IDAT");
    EXPECT_EQ(nested.TextJa(),
              "新規（失敗: ディスクの空きが足りません）。リンク: 書き換えられていません。3 / 12345678901。"
              "マスク 0x00007C00。チャンク IDAT");

    // A reason with no values of its own speaks in its general words.
    const KOutcome plain = Recorded([] { kfile::Fail(kfReadError); });
    EXPECT_EQ(plain.Text(), "read error");
    EXPECT_FALSE(HasEnglishWord(plain.TextJa())) << plain.TextJa();

    // A nested recorder keeps its answer from its caller's outcome.
    const KOutcome outer = Recorded([] {
        kfile::Fail(kfTruncated);
        kfile::Recorder probe;
        kfile::Fail(kfPermission);
        EXPECT_EQ(probe.Outcome().Reason(), kfPermission);
    });
    EXPECT_EQ(outer.Reason(), kfTruncated);
}

// A failing device and a file that ends early are different reasons, in
// every format and mode, through the swap and through its dry run; the file
// is left as it was.
TEST(Outcome, ReadErrorsAndShortReadsAreReportedAsWhatTheyAre) {
    BmpBuilder bmp;
    bmp.width = 8;
    bmp.height = 8;
    for (int y = 0; y < 8; ++y)
        bmp.rows.push_back(Row24(std::vector<uint32_t>(8, y % 2 ? 0xFF0000 : 0x0000FF)));
    PngBuilder png;
    png.width = 8;
    png.height = 8;
    for (int y = 0; y < 8; ++y) png.rows.push_back(Bytes(24, y % 2 ? 0xFF : 0x00));
    Bytes ppm = FromString("P6\n8 8\n255\n");
    for (int i = 0; i < 8 * 8; ++i) ppm.insert(ppm.end(), {0xFF, 0x00, 0x00});
    const struct {
        const char *name;
        Bytes bytes;
    } files[] = {{"a.bmp", bmp.Build()}, {"a.png", png.Build()}, {"a.ppm", ppm}};
    // Reads that reach past byte 60 fail, or stop there as if the file ended.
    static engineseam::ReadFault fail = [](uint64_t offset, size_t n) -> long long {
        return offset + n > 60 ? -2 : -1;
    };
    static engineseam::ReadFault cut = [](uint64_t offset, size_t n) -> long long {
        return offset + n > 60 ? (offset < 60 ? static_cast<long long>(60 - offset) : 0) : -1;
    };
    const struct {
        const char *what;
        engineseam::ReadFault fault;
        KFailure reason;
    } faults[] = {{"I/O error", fail, kfReadError}, {"short read", cut, kfTruncated}};

    const KColourRule rule = KColourRule::Swap(255, 0, 0, 0, 0, 255);
    for (const auto &file : files) {
        for (const auto &fault : faults) {
            for (const KSwapMode mode : {ksmDefault, ksmKeep}) {
                for (const bool dry : {false, true}) {
                    SCOPED_TRACE(std::string(file.name) + ", " + fault.what +
                                 (mode == ksmKeep ? ", keep" : "") + (dry ? ", dry run" : ""));
                    TempDir dir;
                    const std::string path = dir / file.name;
                    WriteAll(path, file.bytes);
                    engineseam::SetReadFault(fault.fault);
                    KSwapCount count;
                    const KOutcome outcome = dry ? KCountFile(path.c_str(), rule, mode, count)
                                                 : KSwapFile(path.c_str(), rule, mode);
                    engineseam::SetReadFault(nullptr);
                    EXPECT_EQ(outcome.Reason(), fault.reason) << outcome.Text();
                    EXPECT_EQ(ReadAll(path), file.bytes);
                }
            }
        }
    }
}

// Keep mode's verdict reads the write's refusal the same way for a PNG as for
// any other file: a read-only file with something to change is refused, so
// the window never suggests keep mode for it.
#ifdef _WIN32
// The read-only attribute that chmod sets there has a reason of its own.
constexpr KFailure kReadOnlyFile = kfReadOnly;
#else
constexpr KFailure kReadOnlyFile = kfPermission;
#endif

TEST(Outcome, KeepModeVerdictRefusesAReadOnlyFileOfEveryFormat) {
    BmpBuilder bmp;
    bmp.rows = {Row24({0xFF0000})};
    PngBuilder png;
    png.rows = {Bytes{0xFF, 0x00, 0x00}};
    const struct {
        const char *name;
        Bytes bytes;
    } files[] = {{"a.bmp", bmp.Build()}, {"a.png", png.Build()}};
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        TempDir dir;
        const std::string path = dir / file.name;
        WriteAll(path, file.bytes);
        EXPECT_TRUE(KKeepModeVerdict(path.c_str(), KColourRule::Swap(255, 0, 0, 0, 0, 255)).Ok());
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        const KOutcome verdict = KKeepModeVerdict(path.c_str(), KColourRule::Swap(255, 0, 0, 0, 0, 255));
        EXPECT_EQ(verdict.Reason(), kReadOnlyFile) << verdict.Text();
        EXPECT_FALSE(KeepModeWouldTake(path.c_str(), 255, 0, 0, 0, 0, 255));
        // Nothing to change: nothing would be written, so nothing refuses it.
        EXPECT_TRUE(KKeepModeVerdict(path.c_str(), KColourRule::Swap(1, 2, 3, 4, 5, 6)).Ok());
    }
}
