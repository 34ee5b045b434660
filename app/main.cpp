// Program entry: the application object, the main window, the About box,
// and the message loop.
#include "KSignals.h"
#include "Unit1.h"
#include "Unit2.h"
#include "vcl/Vcl.h"

int main(int argc, char *argv[]) {
    ksig::GuardSignals();  // before Qt starts any thread
    TApplication application(argc, argv);
    try {
        Application->Initialize();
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
