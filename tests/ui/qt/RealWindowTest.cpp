// Tests that need a fresh process: the command line as the program gets it,
// and the windows on a real X server.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <utility>
#include <vector>

#include "UiTestSupport.h"

namespace {

QProcessEnvironment ChildEnvironment(const char *mode) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVELIN_UI_CHILD", mode);
    // Libraries under Qt's X11 platform (D-Bus) keep memory to the end on
    // purpose; only those reports are suppressed.
    const QString suppressions = QStringLiteral(TAVELIN_SOURCE_DIR "/tests/ui/qt/lsan.supp");
    QString lsan = env.value("LSAN_OPTIONS");
    env.insert("LSAN_OPTIONS", (lsan.isEmpty() ? QString() : lsan + ":") + "suppressions=" + suppressions);
    return env;
}

TEST(CommandLine, ArgumentsComeThroughWholeEvenWhenQtWouldTakeThem) {
    const QStringList args = {"-style",   "a b.bmp", "-platform", "offscreen", "-reverse",
                              "-display", ":99",     "--",        "-geometry", "日本語.bmp"};
    QProcess child;
    QProcessEnvironment env = ChildEnvironment("params");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), args);
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const QStringList printed =
        QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(printed, args);
}

// Without a display that answers, the program says so in both languages,
// points to the command-line program, and ends with status 1 instead of
// Qt's abort.
TEST(NoDisplay, TheProgramExplainsAndEndsWithStatusOne) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> set;  // after all display variables are removed
    } cases[] = {
        {"no display variables", {}},
        {"X chosen, no display", {{"QT_QPA_PLATFORM", "xcb"}}},
        {"a display nobody serves", {{"DISPLAY", ":87"}}},
        {"a host that does not resolve", {{"DISPLAY", "tavelin-nowhere.invalid:0"}}},
        {"a Wayland socket nobody serves",
         {{"WAYLAND_DISPLAY", "tavelin-none"}, {"XDG_RUNTIME_DIR", "/tmp"}}},
    };
    for (const Case &c : cases) {
        QProcessEnvironment env = ChildEnvironment("");
        env.remove("TAVELIN_UI_CHILD");
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
            env.remove(name);
        for (auto [name, value] : c.set) env.insert(name, value);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(TAVELIN_EXE), {"/tmp/a.bmp"});
        ASSERT_TRUE(child.waitForFinished(60000)) << c.name;
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(child.exitCode(), 1) << c.name;
        const QStringList lines =
            QString::fromUtf8(child.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << c.name << ": " << lines.join('|').toStdString();
        EXPECT_TRUE(lines[0].contains("デスクトップ") && lines[0].contains("tavelin-swap")) << c.name;
        EXPECT_TRUE(lines[1].contains("graphical desktop") && lines[1].contains("tavelin-swap")) << c.name;
        EXPECT_TRUE(child.readAllStandardOutput().isEmpty()) << c.name;
    }
}

// Runs this binary as a child on a new X server (Xvfb) and gives its output.
// False when the tools are missing.
bool RunOnXServer(QProcessEnvironment env, const QStringList &tools, QString &output, int &status) {
    const QString xvfbRun = QStandardPaths::findExecutable("xvfb-run");
    for (const QString &tool : QStringList{"xvfb-run", "Xvfb"} + tools)
        if (QStandardPaths::findExecutable(tool).isEmpty()) return false;
    QProcess child;
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(xvfbRun, {"-a", "-s", "-screen 0 800x600x24", QCoreApplication::applicationFilePath()});
    EXPECT_TRUE(child.waitForFinished(240000));
    output = QString::fromUtf8(child.readAll());
    status = child.exitCode();
    return true;
}

// Saves PNG screenshots of the main window (an underscore in a listed name,
// a long path), the About box, the open dialog and the failure question
// beside the test binary, so that a person can look at them.
TEST(RealWindow, MainWindowAndDialogsShowOnAnXServer) {
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    QProcessEnvironment env = ChildEnvironment("screenshots");
    env.insert("TAVELIN_SCREENSHOT_DIR", folder);
    QString output;
    int status = -1;
    if (!RunOnXServer(env, {}, output, status)) GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EQ(status, 0) << output.toStdString();

    struct Shot {
        const char *file;
        QSize size;
    } shots[] = {{"main-window.png", {330, 242}},
                 {"about-box.png", {299, 213}},
                 {"open-dialog.png", {300, 200}},
                 {"failure-question.png", {200, 80}}};
    for (const Shot &shot : shots) {
        const QImage image(folder + "/" + shot.file);
        ASSERT_FALSE(image.isNull()) << shot.file;
        EXPECT_GE(image.width(), shot.size.width()) << shot.file;
        EXPECT_GE(image.height(), shot.size.height()) << shot.file;
        // Something was drawn: more than a handful of colours.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 8) << shot.file;
    }
}

// Under a window manager that offers a maximise button whatever the hints
// say (openbox), the main window and the dialogs are maximised every way a
// user or a program can: a double-click on the title bar, requests for both
// directions and for one. Each is back at its size at once, and the main
// window still resizes by its frame.
TEST(RealWindow, NoWindowStaysMaximisedUnderAWindowManager) {
    QString output;
    int status = -1;
    if (!RunOnXServer(ChildEnvironment("window-manager"), {"openbox", "xdotool"}, output, status))
        GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
    EXPECT_EQ(status, 0) << output.toStdString();
}

}  // namespace
