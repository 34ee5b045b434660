// The main window as it comes up: its controls, menus, keys and messages.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>
#include <functional>

#include "UiTestSupport.h"
#include "qt/QtAccess.h"
#include "vcl/Seams.h"

namespace {

class MainWindow : public FormsTest {};

TEST_F(MainWindow, PlacesEveryControlAsDesigned) {
    struct Case {
        TControl *control;
        int left, top, width, height;
        QString caption;  // empty for controls without one
    } cases[] = {
        {form->Label3, 104, 32, 20, 12, "Red"},
        {form->Label4, 149, 32, 30, 12, "Green"},
        {form->Label5, 195, 32, 23, 12, "Blue"},
        {form->Label1, 48, 56, 31, 12, "color1"},
        {form->Label2, 48, 72, 31, 12, "color2"},
        {form->Edit2, 96, 48, 41, 20, ""},
        {form->Edit3, 144, 48, 41, 20, ""},
        {form->Edit4, 192, 48, 41, 20, ""},
        {form->Edit5, 96, 72, 41, 20, ""},
        {form->Edit6, 144, 72, 41, 20, ""},
        {form->Edit7, 192, 72, 41, 20, ""},
        {form->ProgressBar1, 8, 4, 145, 15, ""},
        {form->Button_run, 159, 2, 75, 25, "実行  (F3) "},
        {form->Button_can, 159, 2, 75, 25, "キャンセル"},
        {form->Button_cls, 242, 2, 75, 25, "ﾌｧｲﾙｸﾘｱ"},
        {form->ListBox1, 8, 96, 313, 137, ""},
    };
    for (const Case &c : cases) {
        QWidget *w = QtWidget(c.control);
        EXPECT_EQ(w->objectName().toStdString(), c.control->Name());
        if (auto *label = qobject_cast<QLabel *>(w)) {
            // A label grows only as far as its whole caption needs.
            const int width = std::max(c.width, label->fontMetrics().horizontalAdvance(c.caption));
            EXPECT_EQ(w->geometry(), QRect(c.left, c.top, width, c.height)) << c.control->Name();
            EXPECT_EQ(label->text(), c.caption);
        } else {
            EXPECT_EQ(w->geometry(), QRect(c.left, c.top, c.width, c.height)) << c.control->Name();
        }
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            EXPECT_EQ(button->text(), c.caption);
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            EXPECT_TRUE(edit->text().isEmpty());
        }
    }
    EXPECT_EQ(QtWidget(form)->windowTitle(), "Tavelin");
    EXPECT_EQ(form->ClientWidth(), 330);
    EXPECT_EQ(form->ClientHeight(), 242);
    const Qt::WindowFlags flags = QtWidget(form)->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    // The idle state.
    EXPECT_TRUE(QtWidget(form->Button_run)->isVisible());
    EXPECT_FALSE(QtWidget(form->Button_can)->isVisible());
    EXPECT_FALSE(form->Button_can->Enabled());
    EXPECT_FALSE(QtWidget(form->ProgressBar1)->isVisible());
}

TEST_F(MainWindow, HasTheMenusWithTheirShortcuts) {
    struct Item {
        TMenuItem *item;
        QString caption;
        TShortCut shortcut;
        QKeySequence keys;
    };
    const std::vector<std::pair<Item, std::vector<Item>>> menus = {
        {{form->File1, "ﾌｧｲﾙ(&F)", 0, {}},
         {{form->N1, "ﾌｧｲﾙを開く", 16463, QKeySequence("Ctrl+O")}, {form->Close1, "閉じる (ESC)", 0, {}}}},
        {{form->Edit1, "編集(&E)", 0, {}},
         {{form->Menu_run, "実行", 114, QKeySequence("F3")},
          {form->Menu_cls, "ﾘｽﾄｸﾘｱ", 16430, QKeySequence("Ctrl+Del")},
          {form->N2, "-", 0, {}},
          {form->Menu_keep, "元の形式で保存", 16459, QKeySequence("Ctrl+K")}}},
        {{form->Help1, "ﾍﾙﾌﾟ(&H)", 0, {}}, {{form->About1, "ﾊﾞｰｼﾞｮﾝ情報 (&A)", 0, {}}}},
    };
    auto *bar = QtWidget(form)->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 3);
    for (size_t i = 0; i < menus.size(); ++i) {
        const auto &[top, subs] = menus[i];
        QAction *title = bar->actions()[int(i)];
        EXPECT_EQ(title->text(), top.caption);
        ASSERT_NE(title->menu(), nullptr);
        const QList<QAction *> actions = title->menu()->actions();
        ASSERT_EQ(actions.size(), qsizetype(subs.size()));
        for (size_t j = 0; j < subs.size(); ++j) {
            EXPECT_EQ(actions[int(j)], QtAction(subs[j].item));
            EXPECT_EQ(actions[int(j)]->text(), subs[j].caption);
            EXPECT_EQ(subs[j].item->ShortCut(), subs[j].shortcut);
            EXPECT_EQ(actions[int(j)]->shortcut(), subs[j].keys) << subs[j].caption.toStdString();
        }
    }
}

TEST_F(MainWindow, TabsThroughTheControlsInTabOrder) {
    EXPECT_EQ(QApplication::focusWidget(), QtWidget(form->ListBox1));
    const std::vector<TControl *> order = {form->Button_run, form->Button_cls, form->Edit2,
                                           form->Edit3,      form->Edit4,      form->Edit5,
                                           form->Edit6,      form->Edit7,      form->ListBox1};
    for (TControl *expected : order) {
        KeyToFocus(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), QtWidget(expected)) << "expected " << expected->Name();
    }
}

TEST_F(MainWindow, EscapeClosesTheWindowFromAnyControl) {
    for (TControl *focus : std::initializer_list<TControl *>{form->Edit2, form->Edit7, form->ListBox1,
                                                             form->Button_run, form->Button_cls}) {
        form->Show();
        FocusOn(focus);
        KeyToFocus(Qt::Key_Escape);
        EXPECT_FALSE(QtWidget(form)->isVisible()) << "Escape in " << focus->Name();
    }
    // Other keys do not close it.
    form->Show();
    FocusOn(form->Edit2);
    KeyToFocus(Qt::Key_A);
    EXPECT_TRUE(QtWidget(form)->isVisible());
    EXPECT_EQ(form->Edit2->Text(), "a");
}

TEST_F(MainWindow, CloseMenuClosesTheWindow) {
    QtAction(form->Close1)->trigger();
    EXPECT_FALSE(QtWidget(form)->isVisible());
}

TEST_F(MainWindow, ListGrowsWithTheWindowWhileTheRestStays) {
    const QSize size = QtWidget(form)->size();
    for (QSize delta : {QSize(120, 80), QSize(40, 0), QSize(0, 30), QSize(0, 0)}) {
        QtWidget(form)->resize(size + delta);
        QCoreApplication::processEvents();
        EXPECT_EQ(QtWidget(form->ListBox1)->geometry(),
                  QRect(8, 96, 313 + delta.width(), 137 + delta.height()));
        EXPECT_EQ(QtWidget(form->Button_cls)->geometry(), QRect(242, 2, 75, 25));
        EXPECT_EQ(QtWidget(form->Edit7)->geometry(), QRect(192, 72, 41, 20));
    }
}

TEST_F(MainWindow, CannotShrinkBelowTheDesignedSize) {
    const QSize designed = QtWidget(form)->size();
    EXPECT_EQ(QtWidget(form)->minimumSize(), designed);
    for (QSize smaller : {QSize(100, 100), QSize(designed.width() - 1, designed.height()),
                          QSize(designed.width(), designed.height() - 1)}) {
        QtWidget(form)->resize(smaller);
        QCoreApplication::processEvents();
        EXPECT_EQ(QtWidget(form)->size(), designed);
        EXPECT_EQ(form->ClientWidth(), 330);
        EXPECT_EQ(form->ClientHeight(), 242);
        EXPECT_EQ(QtWidget(form->ListBox1)->geometry(), QRect(8, 96, 313, 137));
    }
    // Every menu title keeps its place on one line of the menu bar.
    auto *bar = QtWidget(form)->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    for (QAction *title : bar->actions()) {
        const QRect r = bar->actionGeometry(title);
        EXPECT_TRUE(bar->rect().contains(r)) << title->text().toStdString();
        EXPECT_EQ(r.top(), bar->actionGeometry(bar->actions().first()).top()) << title->text().toStdString();
    }
}

// Every way a program or a window system asks for a maximise.
struct MaximiseWay {
    const char *name;
    std::function<void(QWidget *window)> ask;
};
const MaximiseWay kMaximiseWays[] = {
    {"showMaximized", [](QWidget *w) { w->showMaximized(); }},
    {"the widget's state", [](QWidget *w) { w->setWindowState(w->windowState() | Qt::WindowMaximized); }},
    {"the window system's state",
     [](QWidget *w) { w->windowHandle()->setWindowStates(Qt::WindowMaximized); }},
};

// Asks window for a maximise each way and expects it taken back, to the
// geometry it had.
void ExpectEveryMaximiseTakenBack(QWidget *window, const std::string &what) {
    for (const MaximiseWay &way : kMaximiseWays) {
        const QRect before = window->geometry();
        const int takenBefore = vclseam::maximisesTakenBack;
        way.ask(window);
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return vclseam::maximisesTakenBack > takenBefore && !window->isMaximized() &&
                   !(window->windowHandle()->windowStates() & Qt::WindowMaximized) &&
                   window->geometry() == before;
        })) << what
            << ", " << way.name << ": " << window->isMaximized();
    }
}

// The title bar offers no maximise, and the layer takes back any that comes
// anyway; the main window can still be resized, the dialogs keep their size.
TEST_F(MainWindow, NoWindowStaysMaximised) {
    QWidget *window = QtWidget(form);
    ExpectEveryMaximiseTakenBack(window, "main window");
    const int taken = vclseam::maximisesTakenBack;
    const QSize size = window->size();
    window->resize(size + QSize(60, 40));
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), size + QSize(60, 40));
    EXPECT_EQ(vclseam::maximisesTakenBack, taken);
    window->resize(size);

    struct Dialog {
        const char *name;
        std::function<void()> open;
        QString close;
    } dialogs[] = {
        {"About box", [] { AboutBox->ShowModal(); }, "OK"},
        {"message dialog", [] { MessageDlg("a.bmpの処理に失敗しました。", mtConfirmation, mbYes | mbNo, 0); },
         "いいえ(&N)"},
        {"exception display", [] { Application->ShowException(Exception("'q' は整数ではありません")); },
         "OK"},
    };
    for (const Dialog &d : dialogs) {
        ModalAnswers answers({[&](QWidget *dialog) {
            EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << d.name << " has a fixed size";
            ExpectEveryMaximiseTakenBack(dialog, d.name);
            Click(d.close)(dialog);
        }});
        d.open();
        EXPECT_EQ(answers.answered(), 1) << d.name;
    }
}

// Dispatch sends the drop message to WMDropFiles and nothing else.
class RoutingForm : public TForm1 {
public:
    using TForm1::TForm1;
    std::vector<unsigned> seen;
    void WMDropFiles(TMessage &Message) override { seen.push_back(Message.Msg); }
};

TEST(MainWindowMessages, DispatchRoutesTheDropMessageToWMDropFiles) {
    auto *form = new RoutingForm(Application);
    form->Perform(0x0232, 0, 0);
    form->Perform(WM_DROPFILES, 0, 0);
    form->Perform(0x0234, 0, 0);
    EXPECT_EQ(form->seen, std::vector<unsigned>{563});
    delete form;
}

}  // namespace
