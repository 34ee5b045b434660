// The form tests run against one application object, as the program does.
// The same binary also serves as a child process for the tests that need a
// fresh start: TAVELIN_UI_CHILD names what the child does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Shows the main window and the About box on the X server in $DISPLAY and
// saves what the server shows into the folder in TAVELIN_SCREENSHOT_DIR.
int SaveScreenshots(int argc, char **argv) {
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle("Tavelin");
    Application->LoadIcon(":/tavelin/tavelin.png");
    Application->CreateForm(Form1);
    Application->CreateForm(AboutBox);
    const QString folder = qEnvironmentVariable("TAVELIN_SCREENSHOT_DIR");
    Form1->ListBox1->Items()->Add("/home/user/画像/sample.bmp");
    Form1->ListBox1->Items()->Add("/home/user/my_pic_gyjq.bmp");
    Form1->ListBox1->Items()->Add("/home/user/写真/2024/travel/a_rather_long_folder_name/beach_day_one.bmp");
    Form1->Edit2->SetText("255");
    int failures = 0;
    auto grab = [&](QWidget *window, const QString &name) {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen->grabWindow(window->winId());
        if (shot.isNull() || !shot.save(folder + "/" + name)) ++failures;
    };
    // The open dialog in the folder of the pictures, one of them in focus.
    const QString pictures = folder + "/pictures";
    QDir().mkpath(pictures);
    {
        QImage sample(64, 48, QImage::Format_RGB888);
        sample.fill(QColor(200, 100, 50));
        sample.save(pictures + "/my_pic.bmp");
    }
    QTimer::singleShot(500, [&] {
        grab(Form1->Widget(), "main-window.png");
        QTimer::singleShot(300, [&] {
            grab(AboutBox->Widget(), "about-box.png");
            QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/screen.png");
            AboutBox->OKButton->Click();
        });
        AboutBox->ShowModal();
        QTimer::singleShot(300, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                ++failures;
                return;
            }
            dialog->setDirectory(pictures);
            dialog->selectFile("my_pic.bmp");
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == "Open" || button->text() == "&Open" || button->text() == "Cancel")
                    ++failures;
            // Taken once the preview shows the picture's size. The name box
            // has the focus, where selectFile leaves its text alone, so the
            // name is typed as a user would.
            if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit")) name->setText("my_pic.bmp");
            auto *poll = new QTimer(dialog);
            QObject::connect(poll, &QTimer::timeout, [&, dialog, poll, tries = 0]() mutable {
                auto *size = dialog->findChild<QLabel *>("PreviewSize");
                const bool shown = size && !size->text().isEmpty();
                if (!shown && ++tries < 200) return;
                if (!shown) ++failures;
                poll->stop();
                grab(dialog, "open-dialog.png");
                dialog->reject();
            });
            poll->start(50);
        });
        Form1->N1->Click();
        Form1->Close();
    });
    Application->Run();
    return failures == 0 ? 0 : 1;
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

    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    standardHandler = qInstallMessageHandler(QuietOffscreenNotes);
    ::testing::InitGoogleTest(&argc, argv);
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle("Tavelin");
    if (!Application->LoadIcon(":/tavelin/tavelin.png")) std::fprintf(stderr, "no application icon\n");
    return RUN_ALL_TESTS();
}
