// What only Qt shows of the check item: its action in the edit menu, its key
// sequence and check box, and actions triggered behind the layer's back.
#include <QAction>
#include <QMenu>

#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

class KeepItemQt : public FormsTest {};

TEST_F(KeepItemQt, IsTheLastCheckableActionOfTheEditMenuAfterTheSeparatorsAction) {
    const QList<QAction *> actions = QtAction(form->Edit1)->menu()->actions();
    ASSERT_GE(actions.size(), 2);
    QAction *line = actions[actions.size() - 2];
    QAction *keep = actions.back();
    EXPECT_TRUE(line->isSeparator());
    EXPECT_EQ(line, QtAction(form->N2));
    // A separator with a text is drawn as a heading: Fusion shows the "-".
    EXPECT_TRUE(line->text().isEmpty()) << line->text().toStdString();
    EXPECT_EQ(form->N2->Caption(), "-");
    EXPECT_EQ(keep, QtAction(form->Menu_keep));
    EXPECT_EQ(keep->text(), "元の形式で保存");
    EXPECT_EQ(keep->shortcut(), QKeySequence("Ctrl+K"));
    EXPECT_TRUE(keep->isCheckable());
    EXPECT_FALSE(keep->isChecked());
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
