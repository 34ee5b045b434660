// The version dialog: its layout and how it opens and closes.
#include <functional>

#include "FormsTest.h"
#include "TavelinVersion.h"

namespace {

// The empty subclass gives these tests their own suite name while they share what FormsTest sets
// up.
class AboutBoxTest : public FormsTest {};

TEST_F(AboutBoxTest, IsLaidOutAsDesigned) {
    TAboutBox *box = AboutBox;
    // Bounds are left, top, width and height within the parent, so the children of Panel1 count
    // from the panel's corner and not the dialog's.
    struct Case {
        TControl *control;
        TWinControl *parent;
        driver::Rect bounds;
    } cases[] = {
        {box->Panel1, box, {8, 8, 281, 161}},
        {box->ProgramIcon, box->Panel1, {8, 8, 65, 57}},
        {box->ProductName, box->Panel1, {88, 16, 74, 12}},
        {box->Version, box->Panel1, {88, 40, 63, 12}},
        {box->Copyright, box->Panel1, {31, 81, 81, 12}},
        {box->Label1, box->Panel1, {29, 103, 102, 12}},
        {box->Label2, box->Panel1, {28, 118, 213, 12}},
        {box->OKButton, box, {111, 180, 75, 25}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.control->Parent(), c.parent) << c.control->Name();
        const driver::Rect bounds = driver::Geometry(c.control);
        if (dynamic_cast<TLabel *>(c.control)) {
            // A label grows only when its whole caption needs it, and never
            // past its panel.
            EXPECT_EQ(bounds.left, c.bounds.left) << c.control->Name();
            EXPECT_EQ(bounds.top, c.bounds.top) << c.control->Name();
            EXPECT_EQ(bounds.height, c.bounds.height) << c.control->Name();
            EXPECT_GE(bounds.width, c.bounds.width) << c.control->Name();
            // The last column a label covers must not lie past the panel's client width: Label2 at
            // its designed size ends at 28 + 213 - 1 = 240.
            EXPECT_LE(bounds.left + bounds.width - 1, c.parent->ClientWidth()) << c.control->Name();
            // The text the driver reads from the label must equal the property, so a caption that
            // was set but not passed on is caught.
            EXPECT_EQ(driver::Text(c.control), static_cast<TLabel *>(c.control)->Caption())
                << c.control->Name();
        } else {
            EXPECT_EQ(bounds, c.bounds) << c.control->Name();
        }
    }
    // Captions are compared as properties here. The labels' text as the driver reads it was
    // already matched to them in the loop above, and the button's is checked after this loop.
    const struct {
        const char *name;
        std::string caption, expected;
    } captions[] = {
        {"ProductName", box->ProductName->Caption(), "Tavelin"},
        {"Version", box->Version->Caption(), "Version " TAVELIN_VERSION},
        {"Copyright", box->Copyright->Caption(), "Copyright (C) Tavelin developers"},
        // No addresses until real ones exist: where to read more, and the licence.
#ifdef _WIN32
        {"Label1", box->Label1->Caption(), "詳しくは README.txt をご覧ください"},
#else
        {"Label1", box->Label1->Caption(), "詳しくは man tavelin をご覧ください"},
#endif
        {"Label2", box->Label2->Caption(), "MIT ライセンスで配布しています"},
        {"OKButton", box->OKButton->Caption(), "OK"},
    };
    for (const auto &c : captions) {
        EXPECT_EQ(c.caption, c.expected) << c.name;
        EXPECT_EQ(c.caption.find('@'), std::string::npos) << c.name;
        EXPECT_EQ(c.caption.find("://"), std::string::npos) << c.name;
    }
    EXPECT_EQ(driver::Text(box->OKButton), "OK");
    EXPECT_EQ(box->Caption(), "ﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_EQ(driver::Text(box), "ﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_EQ(box->ClientWidth(), 299);
    // The client area ends 8 below the OK button: 180 + 25 + 8 = 213.
    EXPECT_EQ(box->ClientHeight(), 213);
    const driver::TitleButtons buttons = driver::TitleButtonsOf(box);
    EXPECT_FALSE(buttons.minimise);
    EXPECT_FALSE(buttons.maximise);
    EXPECT_TRUE(buttons.close);
    // The program's icon.
    EXPECT_TRUE(driver::HasPicture(box->ProgramIcon));
}

TEST_F(AboutBoxTest, OpensCentredFromTheHelpMenuAndOnlyEnterOrOkOrTheCloseBoxCloseIt) {
    struct Case {
        const char *name;
        std::function<void(driver::Dialog &)> close;
    } cases[] = {
        {"Enter", [](driver::Dialog &) { driver::Key(VK_RETURN); }},
        {"OK", [](driver::Dialog &) { driver::Click(AboutBox->OKButton); }},
        {"close box", [](driver::Dialog &dialog) { dialog.Close(); }},
    };
    for (const Case &c : cases) {
        driver::MoveWindow(form, 0, 0);  // wherever the main window is
        // Shows that the handler below ran, since expectations inside a handler that is not called
        // cannot fail.
        bool checked = false;
        // The handler has to be in place before the menu command is sent, because that call does
        // not return while the box is open.
        driver::ModalAnswers answers({[&](driver::Dialog &dialog) {
            checked = true;
            EXPECT_TRUE(dialog.Is(AboutBox));
            EXPECT_EQ(driver::Focused(), AboutBox->OKButton);
            EXPECT_TRUE(dialog.Centred(2));
            // Escape is tried first, while the box is still open, and the events are processed so
            // that a wrong close would have happened before Visible is asked. Only then does the
            // case's own way of closing it run.
            driver::Key(VK_ESCAPE);
            driver::ProcessEvents();
            EXPECT_TRUE(dialog.Visible()) << "Escape closed the About box";
            c.close(dialog);
        }});
        driver::SendMenuCommand(form, form->About1);  // returns when the box has closed
        EXPECT_TRUE(checked) << c.name;
        EXPECT_FALSE(driver::WindowVisible(AboutBox)) << c.name;
        EXPECT_EQ(answers.answered(), 1);
    }
}

}  // namespace
