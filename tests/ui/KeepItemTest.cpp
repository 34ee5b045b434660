// The check item "元の形式で保存" and what the toolkit gives it: check marks
// turned over by a click or the shortcut, separators, and a disabled menu
// that leaves the mark alone.
#include <algorithm>
#include <filesystem>
#include <string>

#include "FormsTest.h"
#include "TestFiles.h"

namespace {

// The "元の形式で保存" item as the menu bar shows it.
driver::MenuEntry KeepShown(TForm1 *form) {
    const std::vector<driver::MenuEntry> bar = driver::MenuBar(form);
    if (bar.size() < 2 || bar[1].items.empty()) {
        ADD_FAILURE() << "no edit menu";
        return {};
    }
    return bar[1].items.back();
}

class KeepItem : public FormsTest {};

TEST_F(KeepItem, EndsTheEditMenuAfterASeparatorUncheckedAtStart) {
    const std::vector<driver::MenuEntry> bar = driver::MenuBar(form);
    ASSERT_GE(bar.size(), 2u);
    const std::vector<driver::MenuEntry> &items = bar[1].items;
    ASSERT_GE(items.size(), 2u);
    const driver::MenuEntry &line = items[items.size() - 2];
    const driver::MenuEntry &keep = items.back();
    EXPECT_TRUE(line.separator);
    EXPECT_EQ(form->Edit1->Items(form->Edit1->Count() - 2), form->N2);
    EXPECT_TRUE(form->N2->IsLine());
    EXPECT_EQ(form->Edit1->Items(form->Edit1->Count() - 1), form->Menu_keep);
    EXPECT_EQ(keep.caption, "元の形式で保存");
    EXPECT_EQ(form->Menu_keep->ShortCut(), 16459);
    EXPECT_FALSE(keep.checked);
    EXPECT_FALSE(form->Menu_keep->Checked());
}

TEST_F(KeepItem, TurnsOverWithCtrlKFromAnyControlAndWithAClick) {
    bool expected = false;
    for (TControl *focus : std::initializer_list<TControl *>{form->Edit2, form->ListBox1, form->Button_cls}) {
        form->Edit2->SetText("12 34");
        ASSERT_TRUE(driver::Focus(form->Edit2));
        driver::Key(VK_HOME);  // a key the edit box took would now change its text
        ASSERT_TRUE(driver::Focus(focus));
        driver::Key('K', ssCtrl);
        expected = !expected;
        EXPECT_EQ(form->Menu_keep->Checked(), expected) << "Ctrl+K from " << focus->Name();
        EXPECT_EQ(KeepShown(form).checked, expected) << "the mark shown";
        // The key belongs to the menu, not to the edit box.
        EXPECT_EQ(form->Edit2->Text(), "12 34") << "Ctrl+K from " << focus->Name();
    }
    for (int i = 0; i < 2; ++i) {
        driver::ChooseMenu(form, form->Menu_keep);
        expected = !expected;
        EXPECT_EQ(form->Menu_keep->Checked(), expected) << "click " << i;
        EXPECT_EQ(KeepShown(form).checked, expected);
    }
}

TEST_F(KeepItem, IsDisabledWithItsMenuDuringARun) {
    testfiles::TempDir dir;
    testfiles::BmpBuilder bmp;
    bmp.rows = {testfiles::Row24({0x0A141E})};
    testfiles::WriteAll(dir / "a.bmp", bmp.Build());
    form->ListBox1->Items()->Add(dir / "a.bmp");
    for (TEdit *e : {form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7})
        e->SetText("1");

    for (bool checked : {false, true}) {
        form->Menu_keep->SetChecked(checked);
        bool during = false;
        driver::Soon([&] {  // at the run's first message processing
            during = true;
            EXPECT_FALSE(form->Edit1->Enabled());
            EXPECT_EQ(driver::Focused(), form->Edit2);
            driver::Key('K', ssCtrl);
            EXPECT_EQ(form->Menu_keep->Checked(), checked) << "Ctrl+K";
            EXPECT_EQ(KeepShown(form).checked, checked) << "the mark shown after Ctrl+K";
            driver::SendMenuCommand(form, form->Menu_keep);
            EXPECT_EQ(form->Menu_keep->Checked(), checked) << "triggered";
            EXPECT_EQ(KeepShown(form).checked, checked) << "the mark shown when triggered";
        });
        ASSERT_TRUE(driver::Focus(form->Edit2));
        driver::Key(VK_F3);
        EXPECT_TRUE(during);
        EXPECT_TRUE(form->Edit1->Enabled());
        EXPECT_EQ(form->Menu_keep->Checked(), checked) << "after the run";
        driver::Key('K', ssCtrl);
        EXPECT_EQ(form->Menu_keep->Checked(), !checked) << "idle again";
    }
}

// ---- Runs with and without the item

class KeepRun : public FormsTest {
protected:
    void SetColours(int r1, int g1, int b1, int r2, int g2, int b2) {
        const int values[] = {r1, g1, b1, r2, g2, b2};
        TEdit *edits[] = {form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7};
        for (int i = 0; i < 6; ++i) edits[i]->SetText(std::to_string(values[i]));
    }
    // Runs the list, answering No to a failure question, whose text it gives
    // (empty when none came).
    std::string RunAndAsk() {
        driver::DialogSeen seen;
        {
            driver::ModalAnswers answers({driver::Record(seen, "いいえ(&N)")});
            EXPECT_TRUE(driver::Focus(form->Edit2));
            driver::Key(VK_F3);
        }
        return seen.seen ? seen.text : std::string();
    }
    testfiles::TempDir dir;
};

// An 8-bit file: magenta and white entries, pixels 0, 1, 0.
testfiles::Bytes Pal8() {
    testfiles::BmpBuilder b;
    b.width = 3;
    b.bitCount = 8;
    b.clrUsed = 2;
    b.palette = {0xFF00FF, 0xFFFFFF};
    b.rows = {{0, 1, 0, 0}};
    return b.Build();
}

TEST_F(KeepRun, TheItemKeepsEachFileInItsOwnFormat) {
    const std::string path = dir / "a.bmp";
    SetColours(255, 0, 255, 255, 255, 255);
    form->ListBox1->Items()->Add(path);
    for (bool keep : {true, false}) {
        testfiles::WriteAll(path, Pal8());
        form->Menu_keep->SetChecked(keep);
        EXPECT_TRUE(RunAndAsk().empty());
        const testfiles::Bytes now = testfiles::ReadAll(path);
        ASSERT_GE(now.size(), 30u);
        EXPECT_EQ(testfiles::GetU16(now, 28), keep ? 8 : 24) << (keep ? "kept" : "converted");
        if (keep) {
            testfiles::Bytes want = Pal8();
            std::swap_ranges(want.begin() + 54, want.begin() + 57, want.begin() + 58);
            EXPECT_EQ(now, want) << "only the two entries changed";
        }
    }
}

// A keep-mode refusal names the colour and the nearest the file can hold,
// in Japanese.
TEST_F(KeepRun, AKeepModeRefusalSaysWhyInJapanese) {
    const std::string path = dir / "a.bmp";
    testfiles::BmpBuilder b;
    b.width = 2;
    b.bitCount = 16;
    b.rows = {{0x1F, 0x7C, 0x00, 0x00}};  // 248,0,248 and black, 5-5-5
    const testfiles::Bytes original = b.Build();
    testfiles::WriteAll(path, original);
    form->ListBox1->Items()->Add(path);
    form->Menu_keep->SetChecked(true);
    SetColours(248, 0, 248, 255, 0, 255);
    EXPECT_EQ(RunAndAsk(), path +
                               "の処理に失敗しました。処理を続けますか？\n\n理由: 色 255,0,255 "
                               "は元の形式では保存できません。保存できる最も近い色は 248,0,248 です");
    EXPECT_EQ(testfiles::ReadAll(path), original);
}

// A file refused as a 24-bit BMP that keep mode would take says so, naming
// the item; one that keep mode would refuse too does not.
TEST_F(KeepRun, ARefusalKeepModeWouldNotMakeNamesTheItem) {
    // 1 bit, 40000 x 36000: its 24-bit output would pass 4 GiB. Sparse.
    const std::string giant = dir / "giant.bmp";
    testfiles::BmpBuilder b;
    b.bitCount = 1;
    b.palette = {0x000000, 0xFFFFFF};
    testfiles::Bytes head = b.Build();
    head.resize(62);
    const uint64_t stride = testfiles::Stride(1, 40000), length = 62 + stride * 36000;
    testfiles::PutU32(head, 18, 40000);
    testfiles::PutU32(head, 22, 36000);
    testfiles::PutU32(head, 2, static_cast<uint32_t>(length));
    testfiles::WriteAll(giant, head);
    std::error_code error;
    std::filesystem::resize_file(giant, length, error);
    ASSERT_FALSE(error) << error.message();
    const std::string text = dir / "text.bmp";
    testfiles::WriteAll(text, testfiles::FromString("not a picture"));
    SetColours(0, 0, 0, 255, 255, 255);
    const std::string note =
        "\n編集メニューの「元の形式で保存」(Ctrl+K) をオンにすれば、元の形式のまま処理できます";

    form->ListBox1->Items()->Add(giant);
    const std::string asked = RunAndAsk();
    EXPECT_EQ(asked.rfind(giant + "の処理に失敗しました。", 0), 0u) << asked;
    EXPECT_TRUE(asked.size() >= note.size() &&
                asked.compare(asked.size() - note.size(), note.size(), note) == 0)
        << asked;

    form->ListBox1->Clear();
    form->ListBox1->Items()->Add(text);
    EXPECT_EQ(RunAndAsk().find("元の形式で保存"), std::string::npos);
}

}  // namespace
