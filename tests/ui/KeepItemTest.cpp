// The check item "元の形式で保存" and what the toolkit gives it: check marks
// turned over by a click or the shortcut, separators, and a disabled menu
// that leaves the mark alone.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <algorithm>
#include <string>

#include "TestFiles.h"
#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

// Opens the item's menu from the menu bar and clicks the item, as a user does.
void ClickInMenu(TForm1 *form, TMenuItem *item) {
    auto *bar = QtWidget(form)->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    QAction *title = QtAction(item->Parent());
    QMenu *menu = title->menu();
    ASSERT_NE(menu, nullptr);
    bar->setActiveAction(title);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QRect where = menu->actionGeometry(QtAction(item));
    ASSERT_TRUE(where.isValid());
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, where.center());
    QCoreApplication::processEvents();
}

class KeepItem : public FormsTest {};

TEST_F(KeepItem, EndsTheEditMenuAfterASeparatorUncheckedAtStart) {
    const QList<QAction *> actions = QtAction(form->Edit1)->menu()->actions();
    ASSERT_GE(actions.size(), 2);
    QAction *line = actions[actions.size() - 2];
    QAction *keep = actions.back();
    EXPECT_TRUE(line->isSeparator());
    EXPECT_EQ(line, QtAction(form->N2));
    EXPECT_TRUE(form->N2->IsLine());
    EXPECT_EQ(keep, QtAction(form->Menu_keep));
    EXPECT_EQ(keep->text(), "元の形式で保存");
    EXPECT_EQ(form->Menu_keep->ShortCut(), 16459);
    EXPECT_EQ(keep->shortcut(), QKeySequence("Ctrl+K"));
    EXPECT_TRUE(keep->isCheckable());
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(form->Menu_keep->Checked());
}

TEST_F(KeepItem, TurnsOverWithCtrlKFromAnyControlAndWithAClick) {
    auto *edit = static_cast<QLineEdit *>(QtWidget(form->Edit2));
    bool expected = false;
    for (TControl *focus : std::initializer_list<TControl *>{form->Edit2, form->ListBox1, form->Button_cls}) {
        edit->setText("12 34");
        edit->setCursorPosition(0);
        FocusOn(focus);
        KeyToFocus(Qt::Key_K, Qt::ControlModifier);
        expected = !expected;
        EXPECT_EQ(form->Menu_keep->Checked(), expected) << "Ctrl+K from " << focus->Name();
        EXPECT_EQ(QtAction(form->Menu_keep)->isChecked(), expected) << "the mark shown";
        // The key belongs to the menu, not to the edit box.
        EXPECT_EQ(edit->text(), "12 34") << "Ctrl+K from " << focus->Name();
    }
    for (int i = 0; i < 2; ++i) {
        ClickInMenu(form, form->Menu_keep);
        expected = !expected;
        EXPECT_EQ(form->Menu_keep->Checked(), expected) << "click " << i;
        EXPECT_EQ(QtAction(form->Menu_keep)->isChecked(), expected);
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
        QTimer::singleShot(0, [&] {  // at the run's first message processing
            during = true;
            EXPECT_FALSE(form->Edit1->Enabled());
            QTest::keyClick(QtWidget(form->Edit2), Qt::Key_K, Qt::ControlModifier);
            EXPECT_EQ(form->Menu_keep->Checked(), checked) << "Ctrl+K";
            EXPECT_EQ(QtAction(form->Menu_keep)->isChecked(), checked) << "the mark shown after Ctrl+K";
            QtAction(form->Menu_keep)->trigger();
            EXPECT_EQ(form->Menu_keep->Checked(), checked) << "triggered";
            EXPECT_EQ(QtAction(form->Menu_keep)->isChecked(), checked) << "the mark shown when triggered";
        });
        FocusOn(form->Edit2);
        KeyToFocus(Qt::Key_F3);
        EXPECT_TRUE(during);
        EXPECT_TRUE(form->Edit1->Enabled());
        EXPECT_EQ(form->Menu_keep->Checked(), checked) << "after the run";
        KeyToFocus(Qt::Key_K, Qt::ControlModifier);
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
    QString RunAndAsk() {
        BoxSeen seen;
        {
            ModalAnswers answers({Record(seen, "いいえ(&N)")});
            FocusOn(form->Edit2);
            KeyToFocus(Qt::Key_F3);
        }
        return seen.seen ? seen.text : QString();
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
        EXPECT_TRUE(RunAndAsk().isEmpty());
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
    EXPECT_EQ(RunAndAsk(), QString::fromStdString(
                               path + "の処理に失敗しました。処理を続けますか？\n\n理由: 色 255,0,255 "
                                      "は元の形式では保存できません。保存できる最も近い色は 248,0,248 です"));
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
    ASSERT_EQ(truncate(giant.c_str(), static_cast<off_t>(length)), 0);
    const std::string text = dir / "text.bmp";
    testfiles::WriteAll(text, testfiles::FromString("not a picture"));
    SetColours(0, 0, 0, 255, 255, 255);
    const std::string note =
        "\n編集メニューの「元の形式で保存」(Ctrl+K) をオンにすれば、元の形式のまま処理できます";

    form->ListBox1->Items()->Add(giant);
    const QString asked = RunAndAsk();
    EXPECT_TRUE(asked.startsWith(QString::fromStdString(giant + "の処理に失敗しました。")));
    EXPECT_TRUE(asked.endsWith(QString::fromStdString(note))) << asked.toStdString();

    form->ListBox1->Clear();
    form->ListBox1->Items()->Add(text);
    EXPECT_FALSE(RunAndAsk().contains("元の形式で保存"));
}

// The toolkit on its own: an item without AutoCheck shows the mark it is
// given and keeps it when clicked; a disabled item above leaves it too.
TEST(CheckItems, TurnOverOnlyWithAutoCheckAndOnlyWhenEnabled) {
    TMenuItem top(nullptr), plain(nullptr), automatic(nullptr);
    top.Add(&plain);
    top.Add(&automatic);
    int clicks = 0;
    plain.OnClick = automatic.OnClick = [&](TObject *) { ++clicks; };
    plain.SetChecked(true);
    automatic.SetAutoCheck(true);

    QtAction(&plain)->trigger();
    EXPECT_TRUE(plain.Checked());
    EXPECT_TRUE(QtAction(&plain)->isChecked());
    QtAction(&automatic)->trigger();
    EXPECT_TRUE(automatic.Checked());
    automatic.Click();
    EXPECT_FALSE(automatic.Checked());
    EXPECT_EQ(clicks, 3);

    top.SetEnabled(false);
    QtAction(&automatic)->trigger();
    automatic.Click();
    EXPECT_FALSE(automatic.Checked());
    EXPECT_FALSE(QtAction(&automatic)->isChecked());
    EXPECT_EQ(clicks, 3);
}

}  // namespace
