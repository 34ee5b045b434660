// What only Qt shows of the About box: label widths from their font, the
// window's size and hints, and the icon's pixels and sizes.
#include <QLabel>

#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

class AboutBoxQt : public FormsTest {};

TEST_F(AboutBoxQt, LabelsFitTheirFontAndTheIconIsTheProgramsOwn) {
    TAboutBox *box = AboutBox;
    struct Case {
        TControl *control;
        int width;
    } cases[] = {
        {box->ProductName, 74}, {box->Version, 63}, {box->Copyright, 81},
        {box->Label1, 102},     {box->Label2, 213},
    };
    for (const Case &c : cases) {
        auto *label = qobject_cast<QLabel *>(QtWidget(c.control));
        ASSERT_NE(label, nullptr);
        // A label grows only as far as its whole caption needs.
        EXPECT_EQ(label->width(), std::max(c.width, label->fontMetrics().horizontalAdvance(label->text())))
            << c.control->Name();
    }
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

}  // namespace
