// Opening listed files on a Linux desktop: each selected file, by Enter or a
// double-click, reaches the desktop's opener as one argument.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include "TestFiles.h"
#include "UiTestSupport.h"

namespace {

class FileListOpener : public FormsTest {};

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

TEST_F(FileListOpener, EnterAndDoubleClickOpenEachSelectedFileAsOneArgument) {
    FakeOpener opener;
    const std::vector<std::string> paths = {"/t/a b;touch x.bmp", "/t/b.bmp", "/t/c $(id).bmp"};
    for (const std::string &p : paths) form->ListBox1->Items()->Add(p);

    ASSERT_TRUE(driver::Focus(form->ListBox1));
    driver::Key(VK_RETURN);  // nothing selected, nothing opened
    form->ListBox1->SetSelected(0, true);
    form->ListBox1->SetSelected(2, true);
    driver::Key(VK_RETURN);
    EXPECT_EQ(opener.Calls(2), (QStringList{"1|/t/a b;touch x.bmp", "1|/t/c $(id).bmp"}));
    EXPECT_EQ(Listed(form), paths);

    driver::ClickItem(form->ListBox1, 1);  // selects it alone
    EXPECT_EQ(driver::Selection(form->ListBox1), (std::vector<int>{1}));
    driver::DoubleClickItem(form->ListBox1, 1);
    EXPECT_EQ(opener.Calls(3), (QStringList{"1|/t/a b;touch x.bmp", "1|/t/b.bmp", "1|/t/c $(id).bmp"}));
}

TEST_F(FileListOpener, RelativePathsReachTheOpenerAbsolute) {
    FakeOpener opener;
    for (const char *p : {"-x.bmp", "http:y.bmp"}) form->ListBox1->Items()->Add(p);
    form->ListBox1->SetSelected(0, true);
    form->ListBox1->SetSelected(1, true);
    ASSERT_TRUE(driver::Focus(form->ListBox1));
    driver::Key(VK_RETURN);
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(opener.Calls(2), (QStringList{"1|" + cwd + "/-x.bmp", "1|" + cwd + "/http:y.bmp"}));
}

}  // namespace
