// Program entry: the application object, the main window, the About box,
// and the message loop.
#include <cstdio>
#include <string>

#include "Unit1.h"
#include "Unit2.h"
#include "os/KSignals.h"
#include "vcl/DisplayProbe.h"
#include "vcl/Vcl.h"

int main(int argc, char *argv[]) {
    ksig::GuardSignals();  // before Qt starts any thread
    const TDisplayAnswer display = ProbeDisplay();
    if (!display.available) {
        // A host name that did not resolve in time is named: the display may
        // well be there, behind a slow name server.
        std::string why, whyJa;
        if (!display.unresolvedHost.empty()) {
            why = " (its host name " + display.unresolvedHost + " did not resolve within 0.5 s)";
            whyJa = "（ディスプレイのホスト名 " + display.unresolvedHost +
                    " が 0.5 秒以内に解決できませんでした）";
        }
        std::fprintf(stderr,
                     "tavelin: 画面を開けません%s。グラフィカルなデスクトップで起動してください。"
                     "画面がなくても tavelin-swap で同じ処理ができます。\n",
                     whyJa.c_str());
        std::fprintf(stderr,
                     "tavelin: cannot open a display%s. It needs a graphical desktop; "
                     "tavelin-swap does the same work without one.\n",
                     why.c_str());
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
