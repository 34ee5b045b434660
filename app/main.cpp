// Program entry: the application object, the main window, the About box,
// and the message loop.
#include <cstdio>

#include "KSignals.h"
#include "Unit1.h"
#include "Unit2.h"
#include "vcl/Vcl.h"

int main(int argc, char *argv[]) {
    ksig::GuardSignals();  // before Qt starts any thread
    if (!TApplication::DisplayAvailable()) {
        std::fputs(
            "tavelin: 画面を開けません。グラフィカルなデスクトップで起動してください。"
            "画面がなくても tavelin-swap で同じ処理ができます。\n",
            stderr);
        std::fputs(
            "tavelin: cannot open a display. It needs a graphical desktop; "
            "tavelin-swap does the same work without one.\n",
            stderr);
        return 1;
    }
    TApplication application(argc, argv);
    try {
        Application->Initialize();
        if (!Application->StandardTextsLoaded())
            std::fputs(
                "tavelin: Qt の日本語の表示を読み込めません (qt6-translations-l10n) / "
                "cannot load Qt's Japanese texts\n",
                stderr);
        Application->SetTitle("Tavelin");
        Application->LoadIcon(":/tavelin/tavelin.png");
        Application->CreateForm(Form1);
        Application->CreateForm(AboutBox);
        Application->Run();
    } catch (const Exception &exception) {
        Application->ShowException(exception);
    }
    return 0;
}
