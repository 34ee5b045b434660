// The form tests run against one application object, as the program does.
// The same binary also serves as a child process for the tests that need a
// fresh start: TAVELIN_UI_CHILD names what the child does.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RealWindowChild.h"
#include "Unit1.h"
#include "Unit2.h"

namespace {

// Prints the arguments as the program would see them, one a line.
int PrintParams(int argc, char **argv) {
    TApplication application(argc, argv);
    Application->Initialize();
    for (int i = 1; i <= ParamCount(); ++i) std::printf("%s\n", ParamStr(i).c_str());
    return 0;
}

// The offscreen platform reports every window call it cannot carry out.
QtMessageHandler standardHandler = nullptr;
void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (message.startsWith("This plugin does not support")) return;
    if (standardHandler) standardHandler(type, context, message);
}

}  // namespace

int main(int argc, char **argv) {
    const char *child = std::getenv("TAVELIN_UI_CHILD");
    if (child && std::strcmp(child, "params") == 0) return PrintParams(argc, argv);
    if (child && std::strcmp(child, "screenshots") == 0) return SaveScreenshots(argc, argv);
    if (child && std::strcmp(child, "window-manager") == 0)
        return TakeBackMaximisesUnderAWindowManager(argc, argv);

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    standardHandler = qInstallMessageHandler(QuietOffscreenNotes);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle("Tavelin");
    if (!Application->LoadIcon(":/tavelin/tavelin.png")) std::fprintf(stderr, "no application icon\n");
    return RUN_ALL_TESTS();
}
