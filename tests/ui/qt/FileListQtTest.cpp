// What only Qt shows of the file list (row heights from the font, eliding,
// tool tips) and Qt's own open dialog.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <filesystem>
#include <memory>

#include "TestFiles.h"
#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

class FileListQt : public FormsTest {};

// Names that differ only in case: capitals first, as Qt compares them after
// the collator finds them equal; equal names keep the order they came in.
TEST_F(FileListQt, NamesThatDifferInCaseOnlyPutCapitalsFirst) {
    for (const char *p : {"/x/b", "/x/B", "/x/a", "/x/C", "/x/b", "/x/A2"}) form->ListBox1->Items()->Add(p);
    EXPECT_EQ(Listed(form), (std::vector<std::string>{"/x/a", "/x/A2", "/x/B", "/x/b", "/x/b", "/x/C"}));
}

// Rows are tall enough for the list font's glyphs (an underscore included)
// whichever size the font takes, never below the designed 12 pixels.
TEST_F(FileListQt, RowsHoldTheWholeLineOfTheirFont) {
    auto *list = static_cast<QListWidget *>(QtWidget(form->ListBox1));
    form->ListBox1->Items()->Add("/tmp/my_pic_gyjq.bmp");
    const QFont designed = list->font();
    for (int pixels : {0, 9, 12, 13, 16, 24}) {
        QFont font = designed;
        if (pixels > 0) font.setPixelSize(pixels);
        list->setFont(font);
        QCoreApplication::processEvents();
        const QFontMetrics metrics(list->font());
        const QRect row = list->visualItemRect(list->item(0));
        EXPECT_GE(row.height(), metrics.height()) << pixels;
        EXPECT_GE(row.height(), 12) << pixels;
        // The text is centred in its row; the underscore's ink must end inside it.
        const int baseline = (row.height() - metrics.height()) / 2 + metrics.ascent();
        EXPECT_LE(baseline + metrics.boundingRect(QChar(u'_')).bottom(), row.height() - 1) << pixels;
        EXPECT_LE(baseline + metrics.boundingRect(QChar(u'g')).bottom(), row.height() - 1) << pixels;
    }
    list->setFont(designed);
}

// A path longer than the list is shortened in the middle on screen; the
// item and its tool tip keep it whole, and nothing scrolls sideways.
TEST_F(FileListQt, LongPathsKeepTheirFileNameInSight) {
    auto *list = static_cast<QListWidget *>(QtWidget(form->ListBox1));
    const std::string longPath =
        "/home/user/" + std::string(20, 'd') + "/" + std::string(40, 'e') + "/the_file_name.bmp";
    form->ListBox1->Items()->Add(longPath);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ListBox1->Items()->Strings(0), longPath);
    EXPECT_EQ(list->item(0)->toolTip().toStdString(), longPath);
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
    EXPECT_LE(list->visualItemRect(list->item(0)).width(), list->viewport()->width());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // What the row draws: the start and the file name, the middle left out.
    const QString shown =
        list->fontMetrics().elidedText(list->item(0)->text(), Qt::ElideMiddle, list->viewport()->width());
    EXPECT_TRUE(shown.endsWith("the_file_name.bmp")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/home/")) << shown.toStdString();
}

bool HasJapanese(const QString &text) {
    for (QChar c : text)
        if (c.unicode() >= 0x3040 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// The detail view's headings and a folder's type in Japanese, and a size
// shown whole; the picture of the dialog is kept in ui_shots/.
TEST_F(FileListQt, TheOpenDialogsColumnsReadInJapaneseAndTheSizeInFull) {
    testfiles::TempDir dir;
    std::filesystem::create_directories(dir / "写真");
    testfiles::WriteAll(dir / "large.bmp", testfiles::Bytes(1023 * 1024 + 900, 0));
    ModalAnswers answers({[&](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(dir.path()));
        auto *model = dialog->findChild<QFileSystemModel *>();
        auto *details = dialog->findChild<QTreeView *>("treeView");
        ASSERT_TRUE(model && details);
        const QModelIndex folder = model->index(QString::fromStdString(dir / "写真"), 2);
        const QModelIndex size = model->index(QString::fromStdString(dir / "large.bmp"), 1);
        ASSERT_TRUE(driver::WaitUntil([&] { return !size.data().toString().isEmpty(); }));
        EXPECT_TRUE(details->isVisible()) << "the dialog opens on its details";
        for (int column = 0; column < 4; ++column) {
            const QString heading = model->headerData(column, Qt::Horizontal).toString();
            EXPECT_TRUE(HasJapanese(heading)) << heading.toStdString();
        }
        EXPECT_TRUE(HasJapanese(folder.data().toString())) << folder.data().toString().toStdString();
        const QString shown = size.data().toString();
        const int needed = details->fontMetrics().horizontalAdvance(shown) +
                           2 * details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details);
        EXPECT_GE(details->header()->sectionSize(1), needed) << shown.toStdString();
        std::filesystem::create_directories("ui_shots");
        EXPECT_TRUE(dialog->grab().save("ui_shots/qt-open-dialog.png"));
        dialog->reject();
    }});
    form->N1->Click();
    EXPECT_EQ(answers.answered(), 1);
}

// Qt's own texts in the open dialog are Japanese; the program's own stay.
TEST_F(FileListQt, TheOpenDialogSpeaksJapanese) {
    ASSERT_TRUE(Application->StandardTextsLoaded());
    QStringList buttons, labels;
    ModalAnswers answers({[&](QWidget *widget) {
        auto *dialog = qobject_cast<QFileDialog *>(widget);
        ASSERT_NE(dialog, nullptr);
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) buttons << b->text();
        for (QLabel *l : dialog->findChildren<QLabel *>()) labels << l->text();
        dialog->reject();
    }});
    form->N1->Click();
    ASSERT_EQ(answers.answered(), 1);
    for (const char *english : {"&Open", "Open", "Cancel", "&Choose"})
        EXPECT_FALSE(buttons.contains(english)) << english << " in " << buttons.join('|').toStdString();
    for (const char *english : {"Look in:", "File &name:", "Files of type:"})
        EXPECT_FALSE(labels.contains(english)) << english << " in " << labels.join('|').toStdString();
    EXPECT_TRUE(buttons.contains("キャンセル")) << buttons.join('|').toStdString();
    // Every label and button text holds Japanese.
    auto japanese = HasJapanese;
    int shown = 0;
    for (const QString &text : buttons + labels) {
        if (text.isEmpty()) continue;
        ++shown;
        EXPECT_TRUE(japanese(text)) << text.toStdString();
    }
    EXPECT_GE(shown, 4);
    // The edit boxes' context menu too.
    auto *edit = static_cast<QLineEdit *>(QtWidget(form->Edit2));
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QStringList items;
    for (QAction *action : menu->actions())
        if (!action->isSeparator()) items << action->text();
    ASSERT_FALSE(items.isEmpty());
    for (const QString &item : items) EXPECT_TRUE(japanese(item)) << item.toStdString();
}

TEST_F(FileListQt, OpenDialogAddsEveryChosenFileAndCancelNothing) {
    testfiles::TempDir dir;
    std::filesystem::create_directories(dir / "sub/deeper");
    for (const char *name : {"a.bmp", "b.dib", "c.txt", "sub/d.PNG", "sub/e.txt", "sub/deeper/f.gif"})
        testfiles::WriteAll(dir / name, testfiles::FromString("x"));
    // What the user types into the name box before each Open; a folder alone
    // is opened, and the dialog stays.
    struct Case {
        const char *name;
        std::vector<QString> typed;
        std::vector<std::string> listed;
    } cases[] = {
        {"cancelled", {}, {}},
        {"two chosen", {"\"a.bmp\" \"b.dib\""}, {dir / "a.bmp", dir / "b.dib"}},
        {"a folder among them",
         {"\"sub\" \"a.bmp\""},
         {dir / "a.bmp", dir / "sub/d.PNG", dir / "sub/deeper/f.gif"}},
        {"a folder alone, then a file in it", {"sub", "d.PNG"}, {dir / "sub/d.PNG"}},
    };
    for (const Case &c : cases) {
        form->ListBox1->Clear();
        QStringList filters;
        bool preview = false;
        ModalAnswers answers({[&](QWidget *widget) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
            for (QComboBox *box : dialog->findChildren<QComboBox *>("fileTypeCombo"))
                for (int i = 0; i < box->count(); ++i) filters << box->itemText(i);
            preview = dialog->findChild<QWidget *>("PicturePreview") != nullptr;
            if (c.typed.empty()) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(QString::fromStdString(dir.path()));
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            for (size_t i = 0; i < c.typed.size(); ++i) {
                name->setText(c.typed[i]);                 // as typed by the user
                static_cast<QDialog *>(dialog)->accept();  // QFileDialog hides it
                if (i + 1 < c.typed.size()) {
                    EXPECT_TRUE(dialog->isVisible()) << c.name;
                    EXPECT_EQ(dialog->directory().absolutePath().toStdString(),
                              dir / c.typed[i].toStdString())
                        << c.name;
                }
            }
        }});
        FocusOn(form->ListBox1);
        KeyToFocus(Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(answers.answered(), 1) << c.name;
        EXPECT_EQ(filters, (QStringList{"ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp;*.dib)", "PPM/PGM (*.ppm;*.pgm;*.pnm)",
                                        "GIF (*.gif)", "PNG (*.png;*.apng)", "すべてのﾌｧｲﾙ  (*)"}))
            << c.name;
        EXPECT_TRUE(preview) << c.name;
        EXPECT_EQ(Listed(form), c.listed) << c.name;
    }
}

}  // namespace
