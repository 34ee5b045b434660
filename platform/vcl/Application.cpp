#include "vcl/Application.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <exception>

#include "vcl/Forms.h"
#include "vcl/QtBridge.h"

TApplication *Application = nullptr;

namespace {

using vclqt::Q;

std::vector<std::string> &Params() {
    static std::vector<std::string> params;
    return params;
}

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

namespace vclqt {

void CallGuarded(const std::function<void()> &handler) {
    try {
        try {
            handler();
        } catch (const Exception &exception) {
            if (Application)
                Application->ShowException(exception);
            else
                std::fprintf(stderr, "%s\n", exception.Message().c_str());
        } catch (const std::exception &exception) {
            if (Application)
                Application->ShowException(Exception(exception.what()));
            else
                std::fprintf(stderr, "%s\n", exception.what());
        } catch (...) {
            if (Application)
                Application->ShowException(Exception("unknown exception"));
            else
                std::fprintf(stderr, "unknown exception\n");
        }
    } catch (...) {
        // The display itself failed (out of memory); Qt must still never see it.
        std::fprintf(stderr, "exception while showing an exception\n");
    }
}

}  // namespace vclqt

// ---- command line

int ParamCount() {
    return Params().empty() ? 0 : static_cast<int>(Params().size()) - 1;
}

std::string ParamStr(int index) {
    if (index < 0 || index >= static_cast<int>(Params().size())) return {};
    return Params()[index];
}

void SetCommandLine(int argc, const char *const *argv) {
    Params().assign(argv, argv + argc);
}

// ---- TApplication

TApplication::TApplication(int argc, char **argv) : TComponent(nullptr) {
    SetCommandLine(argc, argv);
    // Qt gets a copy of its own to strip.
    qtArgStore_.assign(argv, argv + argc);
    for (std::string &arg : qtArgStore_) qtArgv_.push_back(arg.data());
    qtArgv_.push_back(nullptr);
    qtArgc_ = argc;
    Application = this;
}

TApplication::~TApplication() {
    DestroyComponents();  // the forms, while Qt is still there
    if (ownsQt_) delete QApplication::instance();
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    if (!QApplication::instance()) {
        new QApplication(qtArgc_, qtArgv_.data());
        ownsQt_ = true;
    }
    standardTexts_ = LoadQtTexts();
    QApplication::setQuitOnLastWindowClosed(false);  // the main form decides
    QApplication::setFont(vclqt::FormFont());
}

bool TApplication::LoadIcon(const std::string &path) {
    TIcon icon;
    if (!icon.LoadFromFile(path)) return false;
    icon_ = icon;
    QApplication::setWindowIcon(icon_.data().icon);
    return true;
}

void TApplication::FormCreated(TForm *form) {
    if (!mainForm_) mainForm_ = form;
    form->AfterConstruction();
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

std::string TApplication::ExceptionText(const std::string &message) {
    QString text = Q(message);
    if (!text.isEmpty() && text.back() > QChar(u'.')) text += u'.';
    return vclqt::S(text);
}

void TApplication::ShowException(const Exception &exception) {
    ShowError(ExceptionText(exception.Message()));
}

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
