// The check item "元の形式で保存" and what the toolkit gives it: check marks
// turned over by a click or the shortcut, separators, and a disabled menu
// that leaves the mark alone.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include "TestFiles.h"
#include "UiTestSupport.h"

namespace {

// Opens the item's menu from the menu bar and clicks the item, as a user does.
void ClickInMenu(TForm1 *form, TMenuItem *item) {
    auto *bar = form->Widget()->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    QAction *title = item->Parent()->Action();
    QMenu *menu = title->menu();
    ASSERT_NE(menu, nullptr);
    bar->setActiveAction(title);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QRect where = menu->actionGeometry(item->Action());
    ASSERT_TRUE(where.isValid());
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, where.center());
    QCoreApplication::processEvents();
}

class KeepItem : public FormsTest {};

TEST_F(KeepItem, EndsTheEditMenuAfterASeparatorUncheckedAtStart) {
    const QList<QAction *> actions = form->Edit1->Action()->menu()->actions();
    ASSERT_GE(actions.size(), 2);
    QAction *line = actions[actions.size() - 2];
    QAction *keep = actions.back();
    EXPECT_TRUE(line->isSeparator());
    EXPECT_EQ(line, form->N2->Action());
    EXPECT_TRUE(form->N2->IsLine());
    EXPECT_EQ(keep, form->Menu_keep->Action());
    EXPECT_EQ(keep->text(), "元の形式で保存");
    EXPECT_EQ(form->Menu_keep->ShortCut(), 16459);
    EXPECT_EQ(keep->shortcut(), QKeySequence("Ctrl+K"));
    EXPECT_TRUE(keep->isCheckable());
    EXPECT_FALSE(keep->isChecked());
    EXPECT_FALSE(form->Menu_keep->Checked());
}

TEST_F(KeepItem, TurnsOverWithCtrlKFromAnyControlAndWithAClick) {
    auto *edit = static_cast<QLineEdit *>(form->Edit2->Widget());
    bool expected = false;
    for (TControl *focus : std::initializer_list<TControl *>{form->Edit2, form->ListBox1, form->Button_cls}) {
        edit->setText("12 34");
        edit->setCursorPosition(0);
        FocusOn(focus);
        KeyToFocus(Qt::Key_K, Qt::ControlModifier);
        expected = !expected;
        EXPECT_EQ(form->Menu_keep->Checked(), expected) << "Ctrl+K from " << focus->Name();
        EXPECT_EQ(form->Menu_keep->Action()->isChecked(), expected) << "the mark shown";
        // The key belongs to the menu, not to the edit box.
        EXPECT_EQ(edit->text(), "12 34") << "Ctrl+K from " << focus->Name();
    }
    for (int i = 0; i < 2; ++i) {
        ClickInMenu(form, form->Menu_keep);
        expected = !expected;
        EXPECT_EQ(form->Menu_keep->Checked(), expected) << "click " << i;
        EXPECT_EQ(form->Menu_keep->Action()->isChecked(), expected);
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
            QTest::keyClick(form->Edit2->Widget(), Qt::Key_K, Qt::ControlModifier);
            EXPECT_EQ(form->Menu_keep->Checked(), checked) << "Ctrl+K";
            EXPECT_EQ(form->Menu_keep->Action()->isChecked(), checked) << "the mark shown after Ctrl+K";
            form->Menu_keep->Action()->trigger();
            EXPECT_EQ(form->Menu_keep->Checked(), checked) << "triggered";
            EXPECT_EQ(form->Menu_keep->Action()->isChecked(), checked) << "the mark shown when triggered";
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

    plain.Action()->trigger();
    EXPECT_TRUE(plain.Checked());
    EXPECT_TRUE(plain.Action()->isChecked());
    automatic.Action()->trigger();
    EXPECT_TRUE(automatic.Checked());
    automatic.Click();
    EXPECT_FALSE(automatic.Checked());
    EXPECT_EQ(clicks, 3);

    top.SetEnabled(false);
    automatic.Action()->trigger();
    automatic.Click();
    EXPECT_FALSE(automatic.Checked());
    EXPECT_FALSE(automatic.Action()->isChecked());
    EXPECT_EQ(clicks, 3);
}

}  // namespace
