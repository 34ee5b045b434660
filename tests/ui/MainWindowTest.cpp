// The main window as it comes up: its controls, menus, keys and messages.
#include <functional>

#include "FormsTest.h"
#include "LayerWatch.h"

namespace {

class MainWindow : public FormsTest {};

// Position and size as driver::Geometry reports them, in the order the tests build a driver::Rect
// from.
struct Placed {
    TControl *control;
    int left, top, width, height;
    std::string caption;  // empty for controls without one
};

// Built anew for the form at hand, since the rows hold pointers to that form's controls.
// Button_run and Button_can share one rectangle on purpose: when idle, the first is shown and the
// second hidden.
std::vector<Placed> Design(TForm1 *form) {
    return {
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
}

TEST_F(MainWindow, PlacesEveryControlAsDesigned) {
    for (const Placed &c : Design(form)) {
        const driver::Rect r = driver::Geometry(c.control);
        // Text width depends on the font, so for labels it is set to 0 on both sides of the
        // comparison and then checked separately as a lower bound.
        if (dynamic_cast<TLabel *>(c.control)) {
            // A label grows only when its whole caption needs it.
            EXPECT_EQ((driver::Rect{r.left, r.top, 0, r.height}), (driver::Rect{c.left, c.top, 0, c.height}))
                << c.control->Name();
            EXPECT_GE(r.width, c.width) << c.control->Name();
        } else {
            EXPECT_EQ(r, (driver::Rect{c.left, c.top, c.width, c.height})) << c.control->Name();
        }
        // The list and the progress bar have no caption to compare. For the edit boxes the empty
        // caption means they start without text.
        if (!dynamic_cast<TListBox *>(c.control) && !dynamic_cast<TProgressBar *>(c.control)) {
            EXPECT_EQ(driver::Text(c.control), c.caption) << c.control->Name();
        }
    }
    EXPECT_EQ(driver::Text(form), "Tavelin");
    // The list ends at 8 + 313 = 321 across and 96 + 137 = 233 down, which leaves 9 pixels to the
    // right and below.
    EXPECT_EQ(form->ClientWidth(), 330);
    EXPECT_EQ(form->ClientHeight(), 242);
    const driver::TitleButtons buttons = driver::TitleButtonsOf(form);
    EXPECT_TRUE(buttons.minimise);
    EXPECT_TRUE(buttons.close);
    EXPECT_FALSE(buttons.maximise);

    // The idle state.
    EXPECT_TRUE(driver::Shown(form->Button_run));
    EXPECT_FALSE(driver::Shown(form->Button_can));
    // Hidden and disabled are separate states, and the idle cancel button has to be both. The
    // form's property and the driver's view of the control are checked in turn.
    EXPECT_FALSE(form->Button_can->Enabled());
    EXPECT_FALSE(driver::Enabled(form->Button_can));
    EXPECT_FALSE(driver::Shown(form->ProgressBar1));
}

TEST_F(MainWindow, HasTheMenusWithTheirShortcuts) {
    struct Item {
        TMenuItem *item;
        std::string caption;
        // The key code with 16384 added for Ctrl: 16459 is 16384 + 75, Ctrl+K, while 114 is F3
        // alone. 0 means no shortcut.
        TShortCut shortcut;
    };
    const std::vector<std::pair<Item, std::vector<Item>>> menus = {
        {{form->File1, "ﾌｧｲﾙ(&F)", 0}, {{form->N1, "ﾌｧｲﾙを開く", 16463}, {form->Close1, "閉じる (ESC)", 0}}},
        {{form->Edit1, "編集(&E)", 0},
         {{form->Menu_run, "実行", 114},
          {form->Menu_cls, "ﾘｽﾄｸﾘｱ", 16430},
          {form->N3, "-", 0},
          {form->Menu_map, "変更リストを読み込む…", 16460},
          {form->Menu_palettes, "パレットで置き換え…", 0},
          {form->Menu_swap, "2 色の入れ替えに戻す", 0},
          {form->N2, "-", 0},
          {form->Menu_keep, "元の形式で保存", 16459}}},
        {{form->Help1, "ﾍﾙﾌﾟ(&H)", 0}, {{form->About1, "ﾊﾞｰｼﾞｮﾝ情報 (&A)", 0}}},
    };
    const std::vector<driver::MenuEntry> bar = driver::MenuBar(form);
    // An ASSERT, because the loop below indexes bar by the expected menus; with fewer menus it
    // would read past the end. The item count of each menu is guarded the same way.
    ASSERT_EQ(bar.size(), 3u);
    for (size_t i = 0; i < menus.size(); ++i) {
        const auto &[top, subs] = menus[i];
        EXPECT_EQ(bar[i].caption, top.caption);
        EXPECT_EQ(top.item->Caption(), top.caption);
        ASSERT_EQ(bar[i].items.size(), subs.size());
        for (size_t j = 0; j < subs.size(); ++j) {
            // A separator is written as the caption "-". The menu bar reports it by a flag, so its
            // shown caption is not compared, but the item's own caption still is.
            const bool line = subs[j].caption == "-";
            EXPECT_EQ(bar[i].items[j].separator, line) << subs[j].caption;
            if (!line) {
                EXPECT_EQ(bar[i].items[j].caption, subs[j].caption);
            }
            EXPECT_EQ(subs[j].item->Caption(), subs[j].caption);
            EXPECT_EQ(subs[j].item->ShortCut(), subs[j].shortcut);
        }
    }
}

TEST_F(MainWindow, TabsThroughTheControlsInTabOrder) {
    EXPECT_EQ(driver::Focused(), form->ListBox1);
    // Starts from the list, which has the focus at first, and comes back to it after nine Tabs,
    // showing that the order wraps round. The cancel button is left out because it is hidden and
    // disabled when idle.
    const std::vector<TControl *> order = {form->Button_run, form->Button_cls, form->Edit2,
                                           form->Edit3,      form->Edit4,      form->Edit5,
                                           form->Edit6,      form->Edit7,      form->ListBox1};
    for (TControl *expected : order) {
        driver::Key(VK_TAB);
        EXPECT_EQ(driver::Focused(), expected) << "expected " << expected->Name();
    }
}

TEST_F(MainWindow, EscapeClosesTheWindowFromAnyControl) {
    for (TControl *focus : std::initializer_list<TControl *>{form->Edit2, form->Edit7, form->ListBox1,
                                                             form->Button_run, form->Button_cls}) {
        // The Escape of the round before has closed the window. The form object outlives that, so
        // showing it again is enough.
        form->Show();
        ASSERT_TRUE(driver::Focus(focus));
        driver::Key(VK_ESCAPE);
        EXPECT_FALSE(driver::WindowVisible(form)) << "Escape in " << focus->Name();
    }
    // Other keys do not close it.
    form->Show();
    ASSERT_TRUE(driver::Focus(form->Edit2));
    // Without Shift the key gives a small "a". The box takes letters and "$" as typed; what
    // follows is appended to it, not put in its place.
    driver::Key('A');
    EXPECT_TRUE(driver::WindowVisible(form));
    EXPECT_EQ(form->Edit2->Text(), "a");
    driver::Type("$1F");
    EXPECT_EQ(form->Edit2->Text(), "a$1F");
    EXPECT_EQ(driver::Text(form->Edit2), "a$1F");
}

TEST_F(MainWindow, CloseMenuClosesTheWindow) {
    driver::ChooseMenu(form, form->Close1);
    EXPECT_FALSE(driver::WindowVisible(form));
}

TEST_F(MainWindow, ListGrowsWithTheWindowWhileTheRestStays) {
    const driver::Rect size = driver::WindowGeometry(form);
    // The amounts are added to the starting size, not to the size before, so the window both grows
    // and shrinks on the way and the last pair brings it back. Whatever the window gains has to go
    // to the list in full.
    for (auto [dw, dh] : {std::pair{120, 80}, {40, 0}, {0, 30}, {0, 0}}) {
        driver::ResizeWindow(form, size.width + dw, size.height + dh);
        EXPECT_EQ(driver::Geometry(form->ListBox1), (driver::Rect{8, 96, 313 + dw, 137 + dh}));
        EXPECT_EQ(driver::Geometry(form->Button_cls), (driver::Rect{242, 2, 75, 25}));
        EXPECT_EQ(driver::Geometry(form->Edit7), (driver::Rect{192, 72, 41, 20}));
    }
}

TEST_F(MainWindow, CannotShrinkBelowTheDesignedSize) {
    const driver::Rect designed = driver::WindowGeometry(form);
    // The second and third sizes are one pixel short in one direction only, so width and height
    // are each shown to be held on their own.
    for (auto [w, h] : {std::pair{100, 100},
                        {designed.width - 1, designed.height},
                        {designed.width, designed.height - 1}}) {
        driver::ResizeWindow(form, w, h);
        const driver::Rect now = driver::WindowGeometry(form);
        EXPECT_EQ(now.width, designed.width);
        EXPECT_EQ(now.height, designed.height);
        EXPECT_EQ(form->ClientWidth(), 330);
        EXPECT_EQ(form->ClientHeight(), 242);
        EXPECT_EQ(driver::Geometry(form->ListBox1), (driver::Rect{8, 96, 313, 137}));
    }
}

// The title bar offers no maximise, and the layer takes back any that comes
// anyway; the main window can still be resized, the dialogs keep their size.
TEST_F(MainWindow, NoWindowStaysMaximised) {
    EXPECT_TRUE(driver::MaximiseIsTakenBack(form)) << "main window";
    // Read after the attempt above, so that the plain resize that follows can be shown to leave
    // the count alone and not be mistaken for a maximise.
    const int taken = layerwatch::maximisesTakenBack;
    const driver::Rect size = driver::WindowGeometry(form);
    driver::ResizeWindow(form, size.width + 60, size.height + 40);
    const driver::Rect grown = driver::WindowGeometry(form);
    EXPECT_EQ(grown.width, size.width + 60);
    EXPECT_EQ(grown.height, size.height + 40);
    EXPECT_EQ(layerwatch::maximisesTakenBack, taken);
    driver::ResizeWindow(form, size.width, size.height);

    // open does not return until the dialog is closed, and close is the caption of the button that
    // does it, written with its "&N" mark where the button has one.
    struct Dialog {
        const char *name;
        std::function<void()> open;
        std::string close;
    } dialogs[] = {
        {"About box", [] { AboutBox->ShowModal(); }, "OK"},
        {"message dialog", [] { MessageDlg("a.bmpの処理に失敗しました。", mtConfirmation, mbYes | mbNo, 0); },
         "いいえ(&N)"},
        {"exception display", [] { Application->ShowException(Exception("'q' は整数ではありません")); },
         "OK"},
    };
    for (const Dialog &d : dialogs) {
        // Has to exist before d.open() is called, since the checks and the closing click run while
        // that call is still waiting.
        driver::ModalAnswers answers({[&](driver::Dialog &dialog) {
            EXPECT_TRUE(dialog.FixedSize()) << d.name << " has a fixed size";
            EXPECT_TRUE(dialog.MaximiseIsTakenBack()) << d.name;
            EXPECT_TRUE(dialog.ClickButton(d.close)) << d.name;
        }});
        d.open();
        EXPECT_EQ(answers.answered(), 1) << d.name;
    }
}

// Dispatch sends the drop message to WMDropFiles and nothing else.
class RoutingForm : public TForm1 {
public:
    using TForm1::TForm1;
    // Message numbers in the order they reached the handler, so both a wrong message and a
    // repeated one would show.
    std::vector<unsigned> seen;
    // Does not call the base handler: the messages sent here carry 0 for both parameters, so there
    // is no drop behind them to read.
    void WMDropFiles(TMessage &Message) override { seen.push_back(Message.Msg); }
};

// 0x0232 and 0x0234 are the numbers on either side of WM_DROPFILES, 0x0233 or 563, so a handler
// bound to the wrong number or to a range would be noticed.
TEST(MainWindowMessages, DispatchRoutesTheDropMessageToWMDropFiles) {
    // A form of its own, apart from the global Form1 and not shown, as Perform hands it the
    // messages directly.
    auto *form = new RoutingForm(Application);
    form->Perform(0x0232, 0, 0);
    form->Perform(WM_DROPFILES, 0, 0);
    form->Perform(0x0234, 0, 0);
    EXPECT_EQ(form->seen, std::vector<unsigned>{563});
    delete form;
}

}  // namespace
