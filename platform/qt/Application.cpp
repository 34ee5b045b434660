// The application object on Qt: the QApplication, its message loop and the
// error box of the exception display.
#include "vcl/Application.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>

#include "qt/QtBridge.h"
#include "vcl/Forms.h"

namespace {

using vclqt::Q;

// Qt's own texts (the file dialog, the edit boxes' context menu, standard
// buttons) in Japanese, as Qt ships them.
bool LoadQtTexts() {
    auto *translator = new QTranslator(qApp);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_ja"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

}  // namespace

// ---- TApplication

TApplication::TApplication(int argc, char **argv) : TComponent(nullptr), native_(std::make_unique<Native>()) {
    SetCommandLine(argc, argv);
    native_->argStore.assign(argv, argv + argc);
    for (std::string &arg : native_->argStore) native_->argv.push_back(arg.data());
    native_->argv.push_back(nullptr);
    native_->argc = argc;
    Application = this;
}

TApplication::~TApplication() {
    DestroyComponents();  // the forms, while Qt is still there
    if (native_->ownsQt) delete QApplication::instance();
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    if (!QApplication::instance()) {
        new QApplication(native_->argc, native_->argv.data());
        native_->ownsQt = true;
    }
    standardTexts_ = LoadQtTexts();
    QApplication::setQuitOnLastWindowClosed(false);  // the main form decides
    QApplication::setFont(vclqt::FormFont());
}

bool TApplication::LoadIcon(const std::string &path) {
    TIcon icon;
    if (!icon.LoadFromFile(path)) return false;
    icon_ = icon;
    QApplication::setWindowIcon(VclBackend::IconOf(icon_));
    return true;
}

void TApplication::Run() {
    if (!mainForm_ || terminated_) return;
    mainForm_->Show();
    running_ = true;
    if (!terminated_) QApplication::exec();
    running_ = false;
}

void TApplication::Terminate() {
    terminated_ = true;
    if (running_) QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// ---- the exception display

void TApplication::ShowError(const std::string &message) {
    if (!QApplication::instance()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, Q(title_), Q(message), QMessageBox::Ok);
    box.setObjectName("ExceptionDisplay");
    vclqt::KeepUnmaximised(&box);
    box.exec();
}
