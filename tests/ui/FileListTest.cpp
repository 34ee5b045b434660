// Paths into the list (command line, drops, the open dialog) and out of it
// (Delete, the clear commands), and opening listed files.
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <memory>

#include "TestFiles.h"
#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

std::vector<std::string> Listed(TForm1 *form) {
    std::vector<std::string> items;
    for (int i = 0; i < form->ListBox1->Items()->Count(); ++i)
        items.push_back(form->ListBox1->Items()->Strings(i));
    return items;
}

// Drops local files on the window over the given control, the way the
// window system delivers a drop.
void DropOn(TControl *over, const std::vector<std::string> &paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string &p : paths) urls << QUrl::fromLocalFile(QFile::decodeName(p.c_str()));
    mime.setUrls(urls);
    mime.setText("dropped text");  // an edit box would take this, were drops on
    QWindow *window = QtWidget(over)->window()->windowHandle();
    const QPointF at = QtWidget(over)->mapTo(QtWidget(over)->window(), QtWidget(over)->rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "drag over " << over->Name() << " refused";
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
}

TEST(FileListStart, CommandLineArgumentsAreListedSorted) {
    const char *const argv[] = {"tavelin", "/t/b.bmp", "/t/C.bmp", "/t/with blank.bmp", "/t/a.bmp"};
    SetCommandLine(5, argv);
    Application->CreateForm(Form1);
    EXPECT_EQ(Listed(Form1),
              (std::vector<std::string>{"/t/a.bmp", "/t/b.bmp", "/t/C.bmp", "/t/with blank.bmp"}));
    delete Form1;
    Form1 = nullptr;
}

class FileList : public FormsTest {};

TEST_F(FileList, StaysSortedWithoutCaseAndKeepsDuplicates) {
    for (const char *p : {"/x/b", "/x/B", "/x/a", "/x/C", "/x/b", "/x/A2"}) form->ListBox1->Items()->Add(p);
    EXPECT_EQ(Listed(form), (std::vector<std::string>{"/x/a", "/x/A2", "/x/B", "/x/b", "/x/b", "/x/C"}));
}

TEST_F(FileList, DropsOverAnyControlAddEveryPathWhole) {
    testfiles::TempDir dir;
    const std::string longName = dir / (std::string(300, 'n') + ".bmp");
    const std::string folder = dir / "folder";
    QDir().mkpath(QString::fromStdString(folder));
    DropOn(form->ListBox1, {dir / "b.bmp", longName});
    DropOn(form->Edit2, {dir / "a.bmp", folder});
    DropOn(form->Button_cls, {dir / "b.bmp"});
    EXPECT_EQ(Listed(form),
              (std::vector<std::string>{dir / "a.bmp", dir / "b.bmp", dir / "b.bmp", folder, longName}));
    EXPECT_EQ(form->Edit2->Text(), "");  // the edit box did not take the drop's text
}

TEST_F(FileList, DeleteRemovesTheSelectionAndCtrlDeleteEverything) {
    struct Case {
        const char *name;
        std::vector<int> selected;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> left;
    } cases[] = {
        {"none selected", {}, Qt::NoModifier, {"a", "b", "c", "d"}},
        {"some selected", {0, 2}, Qt::NoModifier, {"b", "d"}},
        {"neighbours selected", {1, 2}, Qt::NoModifier, {"a", "d"}},
        {"all selected", {0, 1, 2, 3}, Qt::NoModifier, {}},
        {"Shift+Delete", {3}, Qt::ShiftModifier, {"a", "b", "c"}},
        {"Ctrl+Delete, none selected", {}, Qt::ControlModifier, {}},
        {"Ctrl+Delete, one selected", {1}, Qt::ControlModifier, {}},
    };
    for (const Case &c : cases) {
        form->ListBox1->Clear();
        for (const char *p : {"a", "b", "c", "d"}) form->ListBox1->Items()->Add(p);
        static_cast<QListWidget *>(QtWidget(form->ListBox1))->clearSelection();
        for (int i : c.selected) form->ListBox1->SetSelected(i, true);
        FocusOn(form->ListBox1);
        KeyToFocus(Qt::Key_Delete, c.modifiers);
        EXPECT_EQ(Listed(form), c.left) << c.name;
    }
}

TEST_F(FileList, ClearButtonEmptiesTheList) {
    for (const char *p : {"a", "b"}) form->ListBox1->Items()->Add(p);
    QTest::mouseClick(QtWidget(form->Button_cls), Qt::LeftButton);
    EXPECT_TRUE(Listed(form).empty());
}

// A stand-in for the desktop's opener, first on PATH, that logs how it was
// called instead of starting anything.
class FakeOpener {
public:
    FakeOpener() : oldPath_(qgetenv("PATH")) {
        const std::string script = dir_ / "xdg-open";
        testfiles::WriteAll(
            script, testfiles::FromString("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + log() + "'\n"));
        QFile::setPermissions(QString::fromStdString(script),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", QByteArray::fromStdString(dir_.path()) + ":" + oldPath_);
    }
    ~FakeOpener() { qputenv("PATH", oldPath_); }
    std::string log() const { return dir_ / "calls.log"; }
    // The calls so far as "argument count|first argument", waiting up to a
    // few seconds for the expected number of them.
    QStringList Calls(int expected) const {
        QElapsedTimer timer;
        timer.start();
        QStringList lines;
        do {
            QFile file(QString::fromStdString(log()));
            if (file.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
            if (lines.size() >= expected) break;
            QTest::qWait(20);
        } while (timer.elapsed() < 10000);
        lines.sort();
        return lines;
    }

private:
    testfiles::TempDir dir_;
    QByteArray oldPath_;
};

TEST_F(FileList, EnterAndDoubleClickOpenEachSelectedFileAsOneArgument) {
    FakeOpener opener;
    const std::vector<std::string> paths = {"/t/a b;touch x.bmp", "/t/b.bmp", "/t/c $(id).bmp"};
    for (const std::string &p : paths) form->ListBox1->Items()->Add(p);

    FocusOn(form->ListBox1);
    KeyToFocus(Qt::Key_Return);  // nothing selected, nothing opened
    form->ListBox1->SetSelected(0, true);
    form->ListBox1->SetSelected(2, true);
    KeyToFocus(Qt::Key_Return);
    EXPECT_EQ(opener.Calls(2), (QStringList{"1|/t/a b;touch x.bmp", "1|/t/c $(id).bmp"}));
    EXPECT_EQ(Listed(form), paths);

    auto *list = static_cast<QListWidget *>(QtWidget(form->ListBox1));
    const QPoint onSecond = list->visualItemRect(list->item(1)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onSecond);  // selects it alone
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, onSecond);
    EXPECT_EQ(opener.Calls(3), (QStringList{"1|/t/a b;touch x.bmp", "1|/t/b.bmp", "1|/t/c $(id).bmp"}));
}

TEST_F(FileList, RelativePathsReachTheOpenerAbsolute) {
    FakeOpener opener;
    for (const char *p : {"-x.bmp", "http:y.bmp"}) form->ListBox1->Items()->Add(p);
    form->ListBox1->SetSelected(0, true);
    form->ListBox1->SetSelected(1, true);
    FocusOn(form->ListBox1);
    KeyToFocus(Qt::Key_Return);
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(opener.Calls(2), (QStringList{"1|" + cwd + "/-x.bmp", "1|" + cwd + "/http:y.bmp"}));
}

// Rows are tall enough for the list font's glyphs (an underscore included)
// whichever size the font takes, never below the designed 12 pixels.
TEST_F(FileList, RowsHoldTheWholeLineOfTheirFont) {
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
TEST_F(FileList, LongPathsKeepTheirFileNameInSight) {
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

// Qt's own texts in the open dialog are Japanese; the program's own stay.
TEST_F(FileList, TheOpenDialogSpeaksJapanese) {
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
    auto japanese = [](const QString &text) {
        for (QChar c : text)
            if (c.unicode() >= 0x3040 && c.unicode() <= 0x9FFF) return true;
        return false;
    };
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

TEST_F(FileList, OpenDialogAddsEveryChosenFileAndCancelNothing) {
    testfiles::TempDir dir;
    for (const char *name : {"a.bmp", "b.dib", "c.txt"})
        testfiles::WriteAll(dir / name, testfiles::FromString("x"));
    struct Case {
        const char *name;
        bool accept;
        std::vector<std::string> listed;
    } cases[] = {
        {"cancelled", false, {}},
        {"two chosen", true, {dir / "a.bmp", dir / "b.dib"}},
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
            if (!c.accept) {
                dialog->reject();
                return;
            }
            dialog->setDirectory(QString::fromStdString(dir.path()));
            auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText("\"a.bmp\" \"b.dib\"");      // as typed by the user
            static_cast<QDialog *>(dialog)->accept();  // QFileDialog hides it
        }});
        FocusOn(form->ListBox1);
        KeyToFocus(Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(answers.answered(), 1) << c.name;
        EXPECT_EQ(filters, (QStringList{"ﾋﾞｯﾄﾏｯﾌﾟ (*.bmp;*.dib)", "PNG (*.png)",
                                        "PPM/PGM (*.ppm;*.pgm;*.pnm)", "すべてのﾌｧｲﾙ  (*)"}))
            << c.name;
        EXPECT_TRUE(preview) << c.name;
        EXPECT_EQ(Listed(form), c.listed) << c.name;
    }
}

}  // namespace
