// The batch run over real files: progress, the question for a failed file,
// cancelling, bad colour text, and the running and idle states.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "EngineStandIn.h"
#include "FormsTest.h"
#include "KFile.h"
#include "KRgb.h"
#include "LayerWatch.h"
#include "TestFiles.h"

namespace {

using testfiles::Bytes;

constexpr uint32_t kColour1 = 0x0A141E;  // (10, 20, 30)
constexpr uint32_t kColour2 = 0xC86432;  // (200, 100, 50)
// Neither colour 1 nor colour 2, so a run with the colours from SetUp must leave it alone.
constexpr uint32_t kOther = 0x010203;

// A 3 x 1 picture holding colour 1, colour 2 and another colour.
const std::vector<uint32_t> kOriginal = {kColour1, kColour2, kOther};
// What one pass makes of kOriginal. A second pass with the same colours gives kOriginal back, so
// the pixels tell an odd number of passes from an even one, and several tests below count on that.
const std::vector<uint32_t> kSwapped = {kColour2, kColour1, kOther};

void WriteBmp(const std::string &path, const std::vector<uint32_t> &pixels) {
    testfiles::BmpBuilder bmp;
    bmp.width = static_cast<int32_t>(pixels.size());
    bmp.height = 1;
    bmp.rows = {testfiles::Row24(pixels)};
    testfiles::WriteAll(path, bmp.Build());
}

// The pixels of a one-row 24-bit BMP as 0xRRGGBB.
std::vector<uint32_t> Pixels(const std::string &path) {
    const Bytes b = testfiles::ReadAll(path);
    // A file too short for the two headers, or not 24-bit, gives an empty list, which then fails
    // the comparison with the expected pixels instead of reading past the end.
    if (b.size() < 54 || testfiles::GetU16(b, 28) != 24) return {};
    const uint32_t offset = testfiles::GetU32(b, 10);
    const int32_t width = static_cast<int32_t>(testfiles::GetU32(b, 18));
    std::vector<uint32_t> pixels;
    // Stops at the width or at the last whole pixel in the file, whichever comes first, so a
    // truncated file yields fewer pixels. The row's padding is not read.
    for (int32_t x = 0; x < width && offset + 3 * x + 2 < b.size(); ++x) {
        const size_t at = offset + 3 * x;
        // Pixels are stored blue first: the bytes 1E 14 0A come back as 0x0A141E.
        pixels.push_back(uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at]);
    }
    return pixels;
}

// Fixture for runs over real files in a temporary folder of their own. A test lists files, queues
// with driver::Soon what should happen during the run, starts the run, and looks at pixels,
// progress and controls once the starting call has returned.
class BatchRun : public FormsTest {
protected:
    void SetUp() override {
        FormsTest::SetUp();
        SetColours(kColour1, kColour2);
    }
    void SetColours(uint32_t c1, uint32_t c2) {
        TEdit *edits[] = {form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7};
        // Edit2 to Edit4 take red, green and blue of the first colour, Edit5 to Edit7 those of the
        // second. The shift goes 16, 8, 0, so 0x0A141E fills the first three boxes with 10, 20 and
        // 30.
        for (int i = 0; i < 3; ++i) {
            edits[i]->SetText(std::to_string((c1 >> (16 - 8 * i)) & 0xFF));
            edits[3 + i]->SetText(std::to_string((c2 >> (16 - 8 * i)) & 0xFF));
        }
    }
    // Lists three pictures; the one named "bad" holds no picture at all.
    void ListFiles(const std::vector<std::string> &names) {
        for (const std::string &name : names) {
            if (name.find("bad") != std::string::npos)
                testfiles::WriteAll(dir / name, testfiles::FromString("not a picture"));
            else
                WriteBmp(dir / name, kOriginal);
            form->ListBox1->Items()->Add(NativePath(dir / name));
        }
    }
    // The click returns only when the run has ended, so anything meant to happen during it must be
    // queued beforehand.
    void Run() { driver::Click(form->Button_run); }

    // The idle or running state, all of it (shown or hidden even while the
    // window itself is closed).
    void ExpectState(bool running, const std::string &when) {
        EXPECT_EQ(driver::Shown(form->Button_run), !running) << when;
        EXPECT_EQ(form->Button_run->Enabled(), !running) << when;
        EXPECT_EQ(driver::Shown(form->Button_can), running) << when;
        EXPECT_EQ(form->Button_can->Enabled(), running) << when;
        EXPECT_EQ(driver::Shown(form->ProgressBar1), running) << when;
        for (TMenuItem *menu : {form->File1, form->Edit1, form->Help1})
            EXPECT_EQ(menu->Enabled(), !running) << when;
        EXPECT_EQ(form->ListBox1->Enabled(), !running) << when;
        EXPECT_EQ(form->Button_cls->Enabled(), !running) << when;
        // The properties were checked above; this compares them with the state the driver finds,
        // so that a property changed without its effect on the control is noticed.
        for (TControl *c : std::initializer_list<TControl *>{form->Button_run, form->Button_can,
                                                             form->ListBox1, form->Button_cls})
            EXPECT_EQ(driver::Enabled(c), c->Enabled()) << c->Name() << ", " << when;
        for (const driver::MenuEntry &title : driver::MenuBar(form))
            EXPECT_EQ(title.enabled, !running) << title.caption << ", " << when;
    }

    testfiles::TempDir dir;
};

TEST_F(BatchRun, SwapsEveryListedFileInEitherStateAndReturnsToIdle) {
    ListFiles({"a.bmp", "b.bmp"});
    ExpectState(false, "before");
    bool checked = false;
    // Queued before the key is sent, because the F3 press below does not return until the run is
    // over.
    driver::Soon([&] {  // runs at the first message processing
        checked = true;
        ExpectState(true, "during");
        EXPECT_EQ(form->ProgressBar1->Max(), 2);
        EXPECT_EQ(form->ProgressBar1->Position(), 0);  // advanced right after this
        // The silenced shortcuts neither re-enter the run nor clear the list.
        EXPECT_EQ(driver::Focused(), form->Edit2);
        // F3 would start a second run, and the other two keys act on the list. The count after
        // them, and the single swap of each file at the end, show that they did nothing.
        for (auto [key, shift] : {std::pair<WORD, TShiftState>{VK_F3, 0}, {VK_DELETE, ssCtrl}, {'O', ssCtrl}})
            driver::Key(key, shift);
        EXPECT_EQ(form->ListBox1->Items()->Count(), 2);
    });
    ASSERT_TRUE(driver::Focus(form->Edit2));
    driver::Key(VK_F3);
    EXPECT_TRUE(checked);
    ExpectState(false, "after");
    EXPECT_EQ(form->ProgressBar1->Position(), 2);
    EXPECT_EQ(Pixels(dir / "a.bmp"), kSwapped);
    EXPECT_EQ(Pixels(dir / "b.bmp"), kSwapped);
}

TEST_F(BatchRun, AsksAboutAFileThatFailsAndGoesOnOnlyOnYes) {
    struct Case {
        const char *answer;
        std::vector<uint32_t> third;
        // A failed file does not advance the bar: with Yes the first and third of the three files
        // count, giving 2, and with No only the first.
        int progress;
    } cases[] = {{"はい(&Y)", kSwapped, 2}, {"いいえ(&N)", kOriginal, 1}};
    for (const Case &c : cases) {
        form->ListBox1->Clear();
        // Writes the files anew, so the second case starts from kOriginal again and not from the
        // result of the first.
        ListFiles({"1.bmp", "2bad.bmp", "3.bmp"});
        driver::DialogSeen seen;
        driver::ModalAnswers answers({driver::Record(seen, c.answer)});
        Run();
        EXPECT_EQ(answers.answered(), 1);
        // rfind with position 0 can match only at the start, so this is a prefix check. The reason
        // that follows is left to the next test.
        EXPECT_EQ(
            seen.text.rfind(NativePath(dir / "2bad.bmp") + "の処理に失敗しました。処理を続けますか？\n", 0),
            0u)
            << seen.text;
        EXPECT_EQ(seen.caption, "確認");
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"はい(&Y)", "いいえ(&N)"}));
        EXPECT_EQ(seen.defaultButton, "はい(&Y)");
        EXPECT_EQ(Pixels(dir / "1.bmp"), kSwapped) << c.answer;
        EXPECT_EQ(Pixels(dir / "3.bmp"), c.third) << c.answer;
        EXPECT_EQ(form->ProgressBar1->Position(), c.progress) << c.answer;
        ExpectState(false, c.answer);
    }
}

// The question names the file first, as it always has; below come why the
// file failed and, when the overwrite failed after the complete result was
// written, where that result was kept. The reason lives on the worker thread
// that called the engine, so it reaches the question only if the worker
// hands it over.
TEST_F(BatchRun, TheQuestionSaysWhyAFileFailedAndWhereItsResultWasKept) {
    const std::string kept = dir / ".tavelin-Kq3xZ9";
    struct Case {
        const char *name;
        std::function<void(const std::string &path)> make;        // empty: nothing is there
        std::function<KOutcome(const std::string &path)> engine;  // empty: the engine itself
        std::string below;
    } cases[] = {
        {"not a picture",
         [](const std::string &path) { testfiles::WriteAll(path, testfiles::FromString("not a picture")); },
         nullptr, "理由: BMP、PPM、PGM、GIF、PNG のどれでもありません"},
        {"missing", nullptr, nullptr, "理由: ファイルがありません"},
        {"a folder", [](const std::string &path) { std::filesystem::create_directory(path); }, nullptr,
         "理由: ファイルではなくフォルダーです"},
        {"two bits per pixel",
         [](const std::string &path) {
             testfiles::BmpBuilder two;
             two.bitCount = 2;
             two.palette = {0, 0xFFFFFF, 0xFF0000, 0x00FF00};
             two.rows = {{0, 1, 2, 3}};
             testfiles::WriteAll(path, two.Build());
         },
         nullptr, "理由: 2 ビットには対応していません"},
        {"overwrite failed, copy kept", [](const std::string &path) { WriteBmp(path, kOriginal); },
         [&](const std::string &) {
             KOutcome outcome(kfCopyKept);
             outcome.SetKeptCopy(kept);
             return outcome;
         },
         "理由: 上書きできませんでした。完全な結果は別のファイルに残してあります\n"
         "処理後の画像は次の名前で残してあります:\n" +
             kept},
    };
    for (const Case &c : cases) {
        form->ListBox1->Clear();
        const std::string path = dir / (std::string(c.name) + ".bmp");
        if (c.make) c.make(path);
        form->ListBox1->Items()->Add(path);
        const EngineStandIn engine(c.engine);
        form->UseEngine(&engine);
        driver::DialogSeen seen;
        {
            driver::ModalAnswers answers({driver::Record(seen, "いいえ(&N)")});
            Run();
        }
        form->UseEngine(nullptr);
        EXPECT_EQ(seen.text, path + "の処理に失敗しました。処理を続けますか？\n\n" + c.below) << c.name;
        ExpectState(false, c.name);
    }
}

TEST_F(BatchRun, CancelOrClosingStopsAfterTheFileInProgress) {
    struct Case {
        const char *name;
        std::function<void(TForm1 *)> stop;
    } cases[] = {
        {"Cancel", [](TForm1 *f) { driver::Click(f->Button_can); }},
        {"Escape", [](TForm1 *) { driver::Key(VK_ESCAPE); }},
    };
    for (const Case &c : cases) {
        form->ListBox1->Clear();
        ListFiles({"1.bmp", "2.bmp", "3.bmp"});
        // Escape closes the window, and the focus can only go to a window that is shown.
        form->Show();
        ASSERT_TRUE(driver::Focus(form->Edit2));
        // Runs while the first file is in progress. That file is still finished, and the stop
        // takes effect before the second, hence one swapped file and two untouched ones.
        driver::Soon([&] { c.stop(form); });
        driver::Key(VK_F3);  // the focus stays in the edit box
        EXPECT_EQ(Pixels(dir / "1.bmp"), kSwapped) << c.name;
        EXPECT_EQ(Pixels(dir / "2.bmp"), kOriginal) << c.name;
        EXPECT_EQ(Pixels(dir / "3.bmp"), kOriginal) << c.name;
        ExpectState(false, c.name);
        // A new run goes over the whole list again.
        form->Show();
        Run();
        // The first file is swapped for the second time and is back at its original, while the
        // other two get their first pass. A run that resumed after the first file would leave it
        // swapped.
        EXPECT_EQ(Pixels(dir / "1.bmp"), kOriginal) << c.name;
        EXPECT_EQ(Pixels(dir / "2.bmp"), kSwapped) << c.name;
        EXPECT_EQ(Pixels(dir / "3.bmp"), kSwapped) << c.name;
    }
}

TEST_F(BatchRun, TextThatIsNoIntegerEndsTheRunWithTheConversionMessage) {
    struct Case {
        const char *name;
        // Members of the form rather than controls, so that the table names the boxes and the loop
        // applies them to the form with ->*.
        std::vector<std::pair<TEdit * TForm1::*, const char *>> texts;
        bool listed;
        const char *shown;  // nullptr: no message
    } cases[] = {
        {"letters in Edit6", {{&TForm1::Edit6, "abc"}}, true, "'abc' は整数ではありません."},
        {"first bad box from Edit7 down",
         {{&TForm1::Edit3, "x"}, {&TForm1::Edit6, "y"}},
         true,
         "'y' は整数ではありません."},
        {"blank after a number", {{&TForm1::Edit2, "10 "}}, true, "'10 ' は整数ではありません."},
        {"tab before a number", {{&TForm1::Edit7, "\t5"}}, true, "'\t5' は整数ではありません."},
        {"empty list", {{&TForm1::Edit6, "abc"}}, false, nullptr},
    };
    for (const Case &c : cases) {
        form->ListBox1->Clear();
        // Puts good numbers back into the boxes that the case before left bad.
        SetColours(kColour1, kColour2);
        for (auto [edit, text] : c.texts) (form->*edit)->SetText(text);
        if (c.listed) ListFiles({"a.bmp"});
        driver::DialogSeen seen;
        {
            // The exception display is modal and opens inside the click, so
            // once Run returns, a message that did not come never will.
            driver::ModalAnswers answers({driver::Record(seen, "OK")});
            Run();
        }
        // With an empty list nothing is converted, so the same bad text that gives a message in
        // the first case must give none.
        EXPECT_EQ(seen.seen, c.shown != nullptr) << c.name;
        if (c.shown) {
            EXPECT_EQ(seen.text, c.shown) << c.name;
        }
        ExpectState(false, c.name);
        if (c.listed) {
            // The conversion fails before the file is touched, so its pixels stay as written.
            EXPECT_EQ(Pixels(dir / "a.bmp"), kOriginal) << c.name;
        }
    }
}

TEST_F(BatchRun, EmptyBoxesBecomeZeroAndHexadecimalIsAccepted) {
    form->Edit2->SetText("");
    // A blank is not an empty box: it has to stay as it is, while the empty Edit2 and Edit7 turn
    // into 0.
    form->Edit3->SetText(" ");
    form->Edit7->SetText("");
    Run();  // an empty list: no conversion at all
    EXPECT_EQ(form->Edit2->Text(), "0");
    EXPECT_EQ(form->Edit3->Text(), " ");
    EXPECT_EQ(form->Edit7->Text(), "0");

    // With $1F as the first red and zeros elsewhere, the colours are 0x1F0000 and 0x000000,
    // exactly the two pixels of this file, so the swap reverses them.
    WriteBmp(dir / "hex.bmp", {0x1F0000, 0x000000});
    form->ListBox1->Items()->Add(dir / "hex.bmp");
    for (TEdit *e : {form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7})
        e->SetText("0");
    form->Edit2->SetText("$1F");
    Run();
    EXPECT_EQ(Pixels(dir / "hex.bmp"), (std::vector<uint32_t>{0x000000, 0x1F0000}));
}

TEST_F(BatchRun, ColoursTypedDuringARunApplyFromTheNextFile) {
    ListFiles({"1.bmp", "2.bmp"});
    const uint32_t newColour2 = kOther;
    // Runs during the first file, whose colours have been taken by then, so 1.bmp is still swapped
    // with the old pair.
    driver::Soon([&] { SetColours(kColour1, newColour2); });
    Run();
    EXPECT_EQ(Pixels(dir / "1.bmp"), kSwapped);
    // The pair is now kColour1 and kOther: the first and third pixels trade places and kColour2 in
    // the middle is no longer affected.
    EXPECT_EQ(Pixels(dir / "2.bmp"), (std::vector<uint32_t>{kOther, kColour2, kColour1}));
}

// A point the worker stops at, for every file, until the test releases it.
class Gate {
public:
    // On the worker: counts the file and waits to be released.
    void Pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++passed_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Waits until a file has reached the point; false if none comes (a
    // safety bound, not a measure).
    bool WaitUntilReached() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return passed_ > 0; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int passed_ = 0;
    bool open_ = false;
};

// Holds the engine's work for every file at its start until released.
class WorkerGate : public Gate {
public:
    WorkerGate() {
        layerwatch::workerStart = [this] { Pass(); };
    }
    ~WorkerGate() {
        Release();
        layerwatch::workerStart = nullptr;
    }
    bool WaitUntilHeld() { return WaitUntilReached(); }
};

// Stands in for the engine with the engine's own swap, after which the
// worker waits, its file written, until released.
class HeldAfterWrite : public Gate {
public:
    explicit HeldAfterWrite(TForm1 *form)
        : form_(form), engine_([this](const std::string &path) {
              auto part = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
              const KOutcome done =
                  KSwapFile(path.c_str(),
                            KColourRule::Swap(part(kColour1, 16), part(kColour1, 8), part(kColour1, 0),
                                              part(kColour2, 16), part(kColour2, 8), part(kColour2, 0)),
                            ksmDefault);
              Pass();
              return done;
          }) {
        form_->UseEngine(&engine_);
    }
    ~HeldAfterWrite() {
        Release();
        form_->UseEngine(nullptr);
    }
    bool WaitUntilWritten() { return WaitUntilReached(); }

private:
    TForm1 *form_;
    const EngineStandIn engine_;
};

// Drops while b.bmp, the first, is written and not yet done: one sorting
// before it (which moves it on), one between it and the next, one after
// all, and b.bmp itself by another name, now a new file. A file swapped
// twice would be back as it was.
TEST_F(BatchRun, FilesDroppedDuringARunAreEachProcessedOnceWhereverTheySort) {
    ListFiles({"b.bmp", "d.bmp"});
    for (const char *name : {"a0.bmp", "c.bmp", "e.bmp"}) WriteBmp(dir / name, kOriginal);
    std::filesystem::create_directory(dir / "sub");
    const std::string otherName = dir / "sub/../b.bmp";
    int maxAtStart = -1;
    {
        HeldAfterWrite gate(form);
        driver::Soon([&] {
            maxAtStart = form->ProgressBar1->Max();
            ASSERT_TRUE(gate.WaitUntilWritten());
            ASSERT_EQ(Pixels(dir / "b.bmp"), kSwapped);
            driver::DropFiles(form, {dir / "a0.bmp", dir / "c.bmp", otherName});
            driver::DropFiles(form, {dir / "e.bmp"});
            gate.Release();
        });
        Run();
    }
    EXPECT_EQ(maxAtStart, 2);
    EXPECT_EQ(form->ProgressBar1->Max(), 2);
    for (const char *name : {"a0.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"})
        EXPECT_EQ(Pixels(dir / name), kSwapped) << name;
    const std::vector<std::string> listed = {NativePath(dir / "a0.bmp"), NativePath(dir / "b.bmp"),
                                             NativePath(dir / "c.bmp"), NativePath(dir / "d.bmp"),
                                             NativePath(dir / "e.bmp")};
    EXPECT_EQ(Listed(form), listed);
    // The list knows b.bmp as the file the run left under its name.
    driver::DropFiles(form, {otherName, dir / "b.bmp"});
    EXPECT_EQ(Listed(form), listed);
    // The next run takes every file once more.
    Run();
    for (const char *name : {"a0.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"})
        EXPECT_EQ(Pixels(dir / name), kOriginal) << name;
}

TEST_F(BatchRun, TheWindowPaintsAndTakesInputWhileAFileIsInProgress) {
    ListFiles({"1.bmp", "2.bmp"});
    WorkerGate gate;
    bool checked = false;
    driver::Soon([&] {
        // From here the first file has begun but the engine has not touched it, so the checks
        // below see a run truly in progress.
        ASSERT_TRUE(gate.WaitUntilHeld());
        // This very timer fired with the file held; so does one started now.
        bool fired = false;
        driver::Post([&] { fired = true; });
        EXPECT_TRUE(driver::WaitUntil([&] { return fired; }));
        EXPECT_TRUE(driver::Repaints(form->ListBox1));
        // Cancel is taken now and acts once the file is written.
        driver::Click(form->Button_can);
        // Still the original, because the engine is held at its start; the click on Cancel has not
        // ended the run either.
        EXPECT_EQ(Pixels(dir / "1.bmp"), kOriginal);
        ExpectState(true, "held");
        checked = true;
        // Without this the held file could not finish and Run would not return.
        gate.Release();
    });
    Run();
    // Set near the end of the queued function, so it also shows that the wait for the held file
    // did not fail and leave early.
    EXPECT_TRUE(checked);
    EXPECT_EQ(Pixels(dir / "1.bmp"), kSwapped);
    EXPECT_EQ(Pixels(dir / "2.bmp"), kOriginal);
    EXPECT_EQ(form->ProgressBar1->Position(), 1);
    ExpectState(false, "after");
}

TEST_F(BatchRun, ClosingDuringAFileWaitsForItAndLeavesItComplete) {
    struct Case {
        const char *first;
        std::vector<uint32_t> firstAfter;  // empty: not a picture
    } cases[] = {{"1.bmp", kSwapped}, {"1bad.bmp", {}}};
    for (const Case &c : cases) {
        // A new folder for each case, so that the count of entries at the end covers this case's
        // two files only.
        testfiles::TempDir here;
        form->ListBox1->Clear();
        form->Show();
        for (const char *name : {c.first, "2.bmp"}) {
            if (c.firstAfter.empty() && std::string(name) == c.first)
                testfiles::WriteAll(here / name, testfiles::FromString("not a picture"));
            else
                WriteBmp(here / name, kOriginal);
            form->ListBox1->Items()->Add(here / name);
        }
        // Declared inside the loop, since an opened gate does not close again and each case needs
        // to hold its first file.
        WorkerGate gate;
        bool shownWhileHeld = false;
        driver::Soon([&] {
            ASSERT_TRUE(gate.WaitUntilHeld());
            EXPECT_TRUE(driver::Focus(form->Edit2));
            driver::Key(VK_ESCAPE);
            driver::ProcessEvents();
            // Recorded while the file is held and checked after the run: the window must stay
            // until the file is done, then be gone.
            shownWhileHeld = driver::WindowVisible(form);
            gate.Release();
        });
        driver::DialogSeen question;
        {
            // The bad file would normally bring up the question. The answer is there to record it
            // if it comes, and the check below expects that it does not.
            driver::ModalAnswers answers({driver::Record(question, "いいえ(&N)")});
            Run();
        }
        EXPECT_TRUE(shownWhileHeld) << c.first;
        EXPECT_FALSE(driver::WindowVisible(form)) << c.first;
        EXPECT_FALSE(question.seen) << c.first << ": closing asks nothing";
        if (!c.firstAfter.empty()) {
            EXPECT_EQ(Pixels(here / c.first), c.firstAfter) << c.first;
            EXPECT_EQ(form->ProgressBar1->Position(), 1);
        }
        EXPECT_EQ(Pixels(here / "2.bmp"), kOriginal) << c.first;
        ExpectState(false, c.first);
        // Nothing but the two files is left in the folder.
        const auto entries = std::filesystem::directory_iterator(here.path());
        // A temporary file left beside the pictures would make this 3.
        EXPECT_EQ(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries)), 2);
    }
}

TEST_F(BatchRun, FocusGoesBackToTheControlThatHadItWhenTheRunStarted) {
    ListFiles({"a.bmp"});
    struct Case {
        const char *name;
        std::function<TControl *(TForm1 *)> control;
        bool mouse;  // else F3
    } cases[] = {
        {"Run button clicked", [](TForm1 *f) -> TControl * { return f->Button_run; }, true},
        {"F3 in a colour box", [](TForm1 *f) -> TControl * { return f->Edit3; }, false},
        {"F3 in the list", [](TForm1 *f) -> TControl * { return f->ListBox1; }, false},
    };
    for (const Case &c : cases) {
        TControl *control = c.control(form);
        // Each case starts with the focus in Edit2, so ending on the right control cannot be a
        // leftover of the case before.
        ASSERT_TRUE(driver::Focus(form->Edit2));
        if (c.mouse) {
            driver::Click(control);
        } else {
            ASSERT_TRUE(driver::Focus(control));
            driver::Key(VK_F3);
        }
        EXPECT_EQ(driver::Focused(), control) << c.name;
        // Giving the focus back must not select the text of a colour box, or the next key typed
        // would replace it.
        EXPECT_FALSE(driver::HasSelectedText(form->Edit2)) << c.name;
        EXPECT_FALSE(driver::HasSelectedText(form->Edit3)) << c.name;
    }
}

}  // namespace
