// The toolkit layer's own rules: integer conversion, the exception display,
// the message dialog, and menus whose shortcuts fall silent.
#include <climits>
#include <functional>
#include <stdexcept>

#include "FormsTest.h"

namespace {

// Leading blanks are skipped, a sign may precede decimal digits, and hexadecimal may start with $,
// x or 0x in either case. The accepted values reach both ends of int, and extra leading zeros do
// not count as overflow.
TEST(StrToInt, AcceptsWhatTheConversionAccepts) {
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"0", 0},
        {"123", 123},
        {"   42", 42},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"-0", 0},
        {"$1F", 31},
        {"$1f", 31},
        {"x1F", 31},
        {"X1f", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"  $ff", 255},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"+2147483647", INT_MAX},
        {"$7FFFFFFF", INT_MAX},
        {"00000000000000000012", 12},
    };
    for (const Case &c : cases) {
        // The outer macro turns a refusal into a failure of this one case, so the loop still tries
        // the remaining texts.
        EXPECT_NO_THROW(EXPECT_EQ(StrToInt(c.text), c.value) << c.text) << c.text;
    }
}

// Blanks are allowed only in front, and a tab is not a blank. A sign cannot be combined with a
// hexadecimal prefix. Hexadecimal values past $7FFFFFFF are refused rather than wrapped round to
// negative numbers: "$80000000" does not become INT_MIN.
TEST(StrToInt, RefusesEverythingElseWithItsMessage) {
    const char *cases[] = {
        "",          " ",          "abc",
        "1 ",        "\t1",        "1\t",
        "1a",        "+",          "-",
        "+-1",       "--1",        "$",
        "x",         "0x",         "-$1F",
        "+$1F",      "-0x1F",      " -x1",
        "$1G",       "0x1G",       "1.5",
        "1,000",     "2147483648", "-2147483649",
        "$80000000", "0xFFFFFFFF", "99999999999999999999",
        "１２",      "1e3",        "$ 1",
        "- 1",
    };
    for (const char *text : cases) {
        try {
            StrToInt(text);
            // Reached only when StrToInt returned normally. It records the failure without leaving
            // the loop.
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError &error) {
            // The message quotes the text unchanged, blanks included, so "1 " appears as '1 '. An
            // exception of an unrelated type would pass this handler and fail the test.
            EXPECT_EQ(error.Message(), std::string("'") + text + "' は整数ではありません");
        }
    }
}

// The last byte is what counts, compared with '.' (0x2E). '/' is 0x2F and gets a stop, while ')'
// (0x29), '!' (0x21) and '%' (0x25) do not. Japanese text in UTF-8 ends in a byte above 0x7F, so
// it gets one too, and an empty message stays empty.
TEST(ExceptionDisplay, AppendsAFullStopAfterCharactersThatSortAfterIt) {
    struct Case {
        const char *message, *shown;
    } cases[] = {
        {"", ""},
        {"abc", "abc."},
        {"abc.", "abc."},
        {"abc!", "abc!"},
        {"a)", "a)"},
        {"a/", "a/."},
        {"'x' は整数ではありません", "'x' は整数ではありません."},
        {"100%", "100%"},
    };
    for (const Case &c : cases) EXPECT_EQ(TApplication::ExceptionText(c.message), c.shown) << c.message;
}

// Every way into a handler that the forms use: a button, a menu shortcut, a
// key in the list, the form's own key preview.
class EscapingExceptions : public FormsTest {};

TEST_F(EscapingExceptions, GoToTheExceptionDisplayAndTheProgramGoesOn) {
    auto thrower = [](TObject *) { throw EConvertError("'q' は整数ではありません"); };
    form->Button_cls->OnClick = thrower;
    form->Menu_cls->OnClick = thrower;
    // A standard library exception instead of EConvertError, so the display must handle both
    // kinds.
    form->ListBox1->OnKeyDown = [](TObject *, WORD &, TShiftState) { throw std::runtime_error("list key"); };

    struct Case {
        const char *name;
        std::function<void()> trigger;
        std::string shown;
    } cases[] = {
        {"button", [&] { driver::Click(form->Button_cls); }, "'q' は整数ではありません."},
        {"menu shortcut",
         [&] {
             ASSERT_TRUE(driver::Focus(form->Edit2));
             // Ctrl+Delete is the shortcut of Menu_cls, so the handler is reached through the menu
             // although the edit box has the focus.
             driver::Key(VK_DELETE, ssCtrl);
         },
         "'q' は整数ではありません."},
        {"list key",
         [&] {
             ASSERT_TRUE(driver::Focus(form->ListBox1));
             driver::Key('A');
         },
         "list key."},
    };
    for (const Case &c : cases) {
        driver::DialogSeen seen;
        {
            // The answer must be prepared before the trigger, because the dialog opens inside it
            // and waits there. The record is declared outside this block so that it can still be
            // read once the answers are gone.
            driver::ModalAnswers answers({driver::Record(seen, "OK")});
            c.trigger();
        }
        ASSERT_TRUE(seen.seen) << c.name;
        EXPECT_EQ(seen.caption, "Tavelin") << c.name;
        EXPECT_EQ(seen.text, c.shown) << c.name;
        EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"}) << c.name;
        // The form must still be on screen after the dialog closes, which shows that the exception
        // did not end the program.
        EXPECT_TRUE(driver::WindowVisible(form)) << c.name;
    }
}

// Besides the two buttons, Escape must answer No and Enter must answer Yes, the default button.
TEST(MessageDlg, AsksWithTheConfirmationTextsAndAnswers) {
    struct Case {
        const char *name;
        driver::ModalAnswers::Act act;
        int expected;
    } cases[] = {
        {"yes clicked", driver::Press("はい(&Y)"), mrYes},
        {"no clicked", driver::Press("いいえ(&N)"), mrNo},
        {"escape", [](driver::Dialog &box) { box.Key(VK_ESCAPE); }, mrNo},
        {"enter", [](driver::Dialog &box) { box.Key(VK_RETURN); }, mrYes},
    };
    for (const Case &c : cases) {
        driver::DialogSeen seen;
        bool centred = false;
        // Runs while MessageDlg is still waiting. Everything is read from the box before the
        // case's action, since that action closes it.
        driver::ModalAnswers answers({[&](driver::Dialog &box) {
            centred = box.Centred(4);
            seen.seen = true;
            seen.caption = box.Caption();
            seen.text = box.Text();
            seen.buttons = box.Buttons();
            seen.defaultButton = box.DefaultButton();
            c.act(box);
        }});
        const int result =
            MessageDlg("C:/a.bmpの処理に失敗しました。処理を続けますか？", mtConfirmation, mbYes | mbNo, 0);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_TRUE(seen.seen) << c.name;
        EXPECT_EQ(seen.caption, "確認");
        EXPECT_EQ(seen.text, "C:/a.bmpの処理に失敗しました。処理を続けますか？");
        EXPECT_EQ(seen.buttons, (std::vector<std::string>{"はい(&Y)", "いいえ(&N)"}));
        EXPECT_EQ(seen.defaultButton, "はい(&Y)");
        EXPECT_TRUE(centred) << c.name;
    }
}

// A disabled top-level menu silences its items' shortcuts and eats the key,
// so that it reaches neither the handler nor the focused control.
class DisabledMenus : public FormsTest {};

TEST_F(DisabledMenus, SilenceAndSwallowTheirItemsShortcuts) {
    struct Case {
        const char *name;
        TMenuItem *TForm1::*item;
        TMenuItem *TForm1::*top;
        WORD key;
        TShiftState shift;
    } cases[] = {
        {"Ctrl+O", &TForm1::N1, &TForm1::File1, 'O', ssCtrl},
        {"F3", &TForm1::Menu_run, &TForm1::Edit1, VK_F3, 0},
        {"Ctrl+Del", &TForm1::Menu_cls, &TForm1::Edit1, VK_DELETE, ssCtrl},
    };
    for (const Case &c : cases) {
        // The counter replaces the item's own handler, so the key press can be counted without
        // running the command itself.
        int clicks = 0;
        (form->*c.item)->OnClick = [&](TObject *) { ++clicks; };
        // The enabled round comes first to show that the shortcut works from each control;
        // otherwise a count of 0 in the disabled round would prove nothing.
        for (bool enabled : {true, false}) {
            (form->*c.top)->SetEnabled(enabled);
            for (TControl *focus :
                 std::initializer_list<TControl *>{form->Edit2, form->ListBox1, form->Button_cls}) {
                form->Edit2->SetText("12 34");
                ASSERT_TRUE(driver::Focus(form->Edit2));
                // SetText may leave the caret at the end, where Delete has nothing to remove and a
                // key that slipped through would go unnoticed.
                driver::Key(VK_HOME);  // a key the edit box took would now change its text
                ASSERT_TRUE(driver::Focus(focus));
                // Reset for each press, so the expected count is exactly 1 or 0 and does not build
                // up over the three controls.
                clicks = 0;
                driver::Key(c.key, c.shift);
                EXPECT_EQ(clicks, enabled ? 1 : 0)
                    << c.name << (enabled ? " enabled" : " disabled") << " from " << focus->Name();
                EXPECT_EQ(form->Edit2->Text(), "12 34") << c.name << " from " << focus->Name();
            }
        }
        (form->*c.top)->SetEnabled(true);
    }
}

// Sizes set through the common control type still follow each kind's rule.
class ControlKinds : public FormsTest {};

TEST_F(ControlKinds, SetBoundsThroughTheBaseKeepsEachKindsOwnRule) {
    TControl *asControl = form;
    // The call goes through a TControl pointer, yet the form must apply its own rule. The outer
    // size is 388 x 309; the frame takes 8 from the width, and frame, caption and menu take 47
    // from the height, which leaves 380 x 262.
    asControl->SetBounds(188, 147, 338 + 50, 289 + 20);
    EXPECT_EQ(form->ClientWidth(), 330 + 50);  // outer size: frame, caption and menu taken off
    EXPECT_EQ(form->ClientHeight(), 242 + 20);

    auto *label = new TLabel(form);
    label->SetCaption("a caption much wider than ten pixels");
    asControl = label;
    asControl->SetBounds(4, 4, 10, 12);
    // The label fits itself to its caption, so the requested width of 10 must not stick, and the
    // width it reports must match that of the shown widget.
    EXPECT_GT(driver::Geometry(label).width, 10);
    EXPECT_EQ(driver::Geometry(label).width, label->Width());
    delete label;
}

TEST_F(ControlKinds, AControlThatDiesBeforeItsFormTakesItsWidgetAlong) {
    // One owned by the form, one placed on a panel that goes first.
    auto *edit = new TEdit(form);
    edit->SetTabOrder(20);
    edit->OnKeyDown = [](TObject *, WORD &, TShiftState) { ADD_FAILURE() << "a dead control was called"; };
    // Obtained while the control still exists; the returned function can then be asked again after
    // the delete without using the dead pointer.
    const std::function<bool()> editWindow = driver::NativeAlive(edit);
    EXPECT_TRUE(editWindow());
    delete edit;
    EXPECT_FALSE(editWindow());
    // Only the pointer values are compared; the deleted control is not accessed.
    for (TControl *c : form->TabOrderList()) EXPECT_NE(c, edit);

    auto *panel = new TPanel(form);
    // Owner and parent differ here: the form owns this label but it sits on the panel, while the
    // next one is owned by the panel itself. Deleting the panel destroys the second label and only
    // the widget of the first.
    auto *onPanel = new TLabel(form);
    onPanel->SetParent(panel);
    auto *ownedByPanel = new TLabel(panel);
    const std::function<bool()> onPanelWindow = driver::NativeAlive(onPanel);
    const std::function<bool()> ownedWindow = driver::NativeAlive(ownedByPanel);
    delete panel;  // its own components go with it; the other keeps only its bookkeeping
    EXPECT_FALSE(ownedWindow());
    EXPECT_FALSE(onPanelWindow());
    // The surviving label must not keep a pointer to the deleted panel.
    EXPECT_EQ(onPanel->Parent(), nullptr);
    EXPECT_FALSE(driver::HasNative(onPanel));
    // The form owns this label, so deleting it by hand must also take it off the form's books, or
    // TearDown would delete it twice.
    delete onPanel;
    // The form still works.
    ASSERT_TRUE(driver::Focus(form->Edit2));
    // Typing into the edit box shows that focus and key handling still work after the three
    // deletions.
    driver::Key('5');
    EXPECT_EQ(form->Edit2->Text(), "5");
}

}  // namespace
