// What only Qt shows of the main window: object names, a label's width from
// its font, the title bar's hints, the menus' actions and key sequences, the
// minimum size and the menu bar's line.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

// Compares the Qt objects behind the main form with the values the layer's controls hold and with
// fixed figures. QtWidget, QtAction and QtMenuBar lead from a control, menu item or menu to its Qt
// counterpart, and the tests read that object's properties directly. Where lists are compared by
// index, their lengths are asserted first.
class MainWindowQt : public FormsTest {};

// The colour boxes take their digits as keys, whatever the input method's
// state: Qt gives them none. Another edit box keeps it.
TEST_F(MainWindowQt, TheColourBoxesTakeNoInputMethod) {
    for (TEdit *edit : {form->Edit2, form->Edit3, form->Edit4, form->Edit5, form->Edit6, form->Edit7}) {
        const QWidget *box = QtWidget(edit);
        EXPECT_FALSE(box->testAttribute(Qt::WA_InputMethodEnabled)) << edit->Name();
        EXPECT_TRUE(box->inputMethodHints() & Qt::ImhPreferLatin) << edit->Name();
        EXPECT_EQ(edit->ImeMode(), imClose) << edit->Name();
    }
    // A fresh edit box starts with the input method on, which shows that the colour boxes' state
    // comes from their ImeMode. Switching to imClose and back must work on a live widget.
    TEdit other(form);
    EXPECT_TRUE(QtWidget(&other)->testAttribute(Qt::WA_InputMethodEnabled));
    other.SetImeMode(imClose);
    EXPECT_FALSE(QtWidget(&other)->testAttribute(Qt::WA_InputMethodEnabled));
    other.SetImeMode(imDontCare);
    EXPECT_TRUE(QtWidget(&other)->testAttribute(Qt::WA_InputMethodEnabled));
    // Back at imDontCare, no hint may be left over from imClose.
    EXPECT_EQ(QtWidget(&other)->inputMethodHints(), Qt::ImhNone);
}

TEST_F(MainWindowQt, NamesEveryWidgetAndFitsLabelsToTheirFont) {
    struct Case {
        TControl *control;
        // Least width in pixels. At 20, a caption that measures 26 needs a label of 26, while one
        // that measures 15 leaves it at 20.
        int width;
    } cases[] = {
        {form->Label3, 20}, {form->Label4, 30}, {form->Label5, 23}, {form->Label1, 31}, {form->Label2, 31},
    };
    for (const Case &c : cases) {
        // The cast gives null if the control is not backed by a QLabel, and the assertion then
        // stops the test before the pointer is used.
        auto *label = qobject_cast<QLabel *>(QtWidget(c.control));
        ASSERT_NE(label, nullptr);
        // A label grows only as far as its whole caption needs.
        EXPECT_EQ(label->width(), std::max(c.width, label->fontMetrics().horizontalAdvance(label->text())))
            << c.control->Name();
    }
    for (TControl *c : std::initializer_list<TControl *>{
             form->Label1, form->Label2, form->Label3, form->Label4, form->Label5, form->Edit2, form->Edit3,
             form->Edit4, form->Edit5, form->Edit6, form->Edit7, form->ProgressBar1, form->Button_run,
             form->Button_can, form->Button_cls, form->ListBox1})
        EXPECT_EQ(QtWidget(c)->objectName().toStdString(), c->Name());
    const Qt::WindowFlags flags = QtWidget(form)->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(MainWindowQt, MenusAreTheItemsActionsWithTheirKeySequences) {
    // Items stand in the order the menus must show them, separators included. An empty pair of
    // braces is an empty key sequence, so such an item must have no shortcut at all.
    const std::vector<std::pair<TMenuItem *, std::vector<std::pair<TMenuItem *, QKeySequence>>>> menus = {
        {form->File1, {{form->N1, QKeySequence("Ctrl+O")}, {form->Close1, {}}}},
        {form->Edit1,
         {{form->Menu_run, QKeySequence("F3")},
          {form->Menu_cls, QKeySequence("Ctrl+Del")},
          {form->N3, {}},
          {form->Menu_map, QKeySequence("Ctrl+L")},
          {form->Menu_palettes, {}},
          {form->Menu_swap, {}},
          {form->N2, {}},
          {form->Menu_keep, QKeySequence("Ctrl+K")}}},
        {form->Help1, {{form->About1, {}}}},
    };
    auto *bar = QtWidget(form)->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar, QtMenuBar(form->MainMenu1));
    // Must match the table's three menus, as the loop below indexes the bar's actions by the
    // table's positions.
    ASSERT_EQ(bar->actions().size(), 3);
    for (size_t i = 0; i < menus.size(); ++i) {
        QAction *title = bar->actions()[int(i)];
        EXPECT_EQ(title, QtAction(menus[i].first));
        ASSERT_NE(title->menu(), nullptr);
        const QList<QAction *> actions = title->menu()->actions();
        // Equal lengths keep the index below in range and make an extra or absent menu entry fail.
        ASSERT_EQ(actions.size(), qsizetype(menus[i].second.size()));
        for (size_t j = 0; j < menus[i].second.size(); ++j) {
            // Compares pointers, so an action that merely has the same text does not pass.
            EXPECT_EQ(actions[int(j)], QtAction(menus[i].second[j].first));
            EXPECT_EQ(actions[int(j)]->shortcut(), menus[i].second[j].second)
                << menus[i].second[j].first->Name();
        }
    }
}

TEST_F(MainWindowQt, TheDesignedSizeIsTheMinimumAndTheMenuTitlesKeepOneLine) {
    const QSize designed = QtWidget(form)->size();
    EXPECT_EQ(QtWidget(form)->minimumSize(), designed);
    // Qt holds a resize to the minimum size, so the title positions below are measured at the
    // smallest size the window takes.
    QtWidget(form)->resize(100, 100);
    // Lets pending layout events run before the menu bar's geometry is read.
    QCoreApplication::processEvents();
    // Every menu title keeps its place on one line of the menu bar.
    auto *bar = QtWidget(form)->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    for (QAction *title : bar->actions()) {
        // A title pushed out of the bar fails the first check. One wrapped to a second row fails
        // the other, because its top differs from the first title's.
        const QRect r = bar->actionGeometry(title);
        EXPECT_TRUE(bar->rect().contains(r)) << title->text().toStdString();
        EXPECT_EQ(r.top(), bar->actionGeometry(bar->actions().first()).top()) << title->text().toStdString();
    }
}

}  // namespace
