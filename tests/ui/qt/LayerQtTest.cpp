// What only Qt shows of the layer's dialogs and labels: the message box's
// icons and a label's width from its font.
#include <QLabel>
#include <QMessageBox>

#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

// Opens the exception display and a question box in turn, letting a prepared answer record what
// each box shows and close it by the named button, then compares the icon. A second test sizes a
// label through its base class and measures the outcome against the label's own font.
class LayerQt : public FormsTest {};

TEST_F(LayerQt, TheExceptionDisplayAndTheQuestionShowTheirIcons) {
    struct Case {
        const char *name;
        std::function<void()> open;
        QString close;
        int icon;
    } cases[] = {
        {"exception display", [] { Application->ShowException(Exception("'q' は整数ではありません")); }, "OK",
         QMessageBox::Critical},
        {"question", [] { MessageDlg("C:/a.bmpの処理に失敗しました。", mtConfirmation, mbYes | mbNo, 0); },
         "いいえ(&N)", QMessageBox::Question},
    };
    for (const Case &c : cases) {
        BoxSeen seen;
        {
            // The answer has to be in place before open is called, because a modal box holds up
            // the caller until something closes it.
            ModalAnswers answers({Record(seen, c.close)});
            c.open();
        }
        EXPECT_TRUE(seen.seen) << c.name;
        EXPECT_EQ(seen.icon, c.icon) << c.name;
    }
}

TEST_F(LayerQt, ALabelSetThroughTheBaseTakesItsCaptionsWidth) {
    auto *label = new TLabel(form);
    label->SetCaption("a caption much wider than ten pixels");
    TControl *asControl = label;
    // Ten pixels is far less than the caption needs, so a width equal to the text's advance shows
    // the label replaced the width it was given.
    asControl->SetBounds(4, 4, 10, 12);
    const auto *widget = static_cast<QLabel *>(QtWidget(label));
    EXPECT_EQ(widget->width(), widget->fontMetrics().horizontalAdvance(widget->text()));
    delete label;
}

}  // namespace
