// The version dialog: its layout and how it opens and closes.
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "TavelinVersion.h"
#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

class AboutBoxTest : public FormsTest {};

TEST_F(AboutBoxTest, IsLaidOutAsDesigned) {
    TAboutBox *box = AboutBox;
    struct Case {
        TControl *control;
        TWinControl *parent;
        QRect bounds;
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
        const QRect bounds = QtWidget(c.control)->geometry();
        if (auto *label = qobject_cast<QLabel *>(QtWidget(c.control)); label && label->pixmap().isNull()) {
            // A label grows only as far as its whole caption needs.
            EXPECT_EQ(bounds.topLeft(), c.bounds.topLeft()) << c.control->Name();
            EXPECT_EQ(bounds.height(), c.bounds.height()) << c.control->Name();
            EXPECT_EQ(bounds.width(),
                      std::max(c.bounds.width(), label->fontMetrics().horizontalAdvance(label->text())))
                << c.control->Name();
            EXPECT_LE(bounds.right(), c.parent->ClientWidth()) << c.control->Name();
        } else {
            EXPECT_EQ(bounds, c.bounds) << c.control->Name();
        }
    }
    const struct {
        const char *name;
        std::string caption, expected;
    } captions[] = {
        {"ProductName", box->ProductName->Caption(), "Tavelin"},
        {"Version", box->Version->Caption(), "Version " TAVELIN_VERSION},
        {"Copyright", box->Copyright->Caption(), "Copyright (C) Tavelin developers"},
        // No addresses until real ones exist: where to read more, and the licence.
        {"Label1", box->Label1->Caption(), "詳しくは man tavelin をご覧ください"},
        {"Label2", box->Label2->Caption(), "MIT ライセンスで配布しています"},
        {"OKButton", box->OKButton->Caption(), "OK"},
    };
    for (const auto &c : captions) {
        EXPECT_EQ(c.caption, c.expected) << c.name;
        EXPECT_EQ(c.caption.find('@'), std::string::npos) << c.name;
        EXPECT_EQ(c.caption.find("://"), std::string::npos) << c.name;
    }
    EXPECT_EQ(box->Caption(), "ﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_EQ(QtWidget(box)->size(), QSize(299, 213));
    EXPECT_EQ(QtWidget(box)->minimumSize(), QtWidget(box)->maximumSize());  // fixed size
    const Qt::WindowFlags flags = QtWidget(box)->windowFlags();
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // The program's icon at its own size, top left.
    auto *icon = static_cast<QLabel *>(QtWidget(box->ProgramIcon));
    ASSERT_FALSE(icon->pixmap().isNull());
    EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(icon->pixmap().toImage(), QApplication::windowIcon().pixmap(32, 32).toImage());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    // Drawn large enough to stay sharp wherever the desktop shows the window icon.
    int largest = 0;
    for (const QSize &size : QApplication::windowIcon().availableSizes())
        largest = std::max(largest, size.width());
    EXPECT_GE(largest, 256);
}

TEST_F(AboutBoxTest, OpensCentredFromTheHelpMenuAndOnlyEnterOrOkOrTheCloseBoxCloseIt) {
    struct Case {
        const char *name;
        std::function<void(QWidget *)> close;
    } cases[] = {
        {"Enter", [](QWidget *) { KeyToFocus(Qt::Key_Return); }},
        {"OK", [](QWidget *) { QTest::mouseClick(QtWidget(AboutBox->OKButton), Qt::LeftButton); }},
        {"close box", [](QWidget *dialog) { dialog->close(); }},
    };
    for (const Case &c : cases) {
        QtWidget(form)->move(0, 0);  // wherever the main window is
        bool checked = false;
        ModalAnswers answers({[&](QWidget *dialog) {
            checked = true;
            EXPECT_EQ(dialog, QtWidget(AboutBox));
            EXPECT_EQ(QApplication::focusWidget(), QtWidget(AboutBox->OKButton));
            const QPoint offset =
                dialog->frameGeometry().center() - dialog->screen()->availableGeometry().center();
            EXPECT_LE(offset.manhattanLength(), 2);
            KeyToFocus(Qt::Key_Escape);
            QCoreApplication::processEvents();
            EXPECT_TRUE(dialog->isVisible()) << "Escape closed the About box";
            c.close(dialog);
        }});
        QtAction(form->About1)->trigger();  // returns when the box has closed
        EXPECT_TRUE(checked) << c.name;
        EXPECT_FALSE(QtWidget(AboutBox)->isVisible()) << c.name;
        EXPECT_EQ(answers.answered(), 1);
    }
}

}  // namespace
