#include "vcl/Forms.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTranslator>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "vcl/Menus.h"
#include "vcl/QtBridge.h"

TApplication *Application = nullptr;

namespace {

using vclqt::Q;

// The frame, caption and menu bar a form's designed outer size counts in
// pixels; what is left is its client area.
constexpr int kFrame = 4;
constexpr int kCaption = 19;
constexpr int kMenuBar = 20;

const char *const kDesignFont = "ＭＳ Ｐゴシック";

std::vector<std::string> &Params() {
    static std::vector<std::string> params;
    return params;
}

TForm *FormOf(const QWidget *window) {
    return dynamic_cast<TForm *>(vclqt::ControlOf(window));
}

// The character a key press types, as key preview reports it; 0 for keys
// that type none the forms can see.
char CharOfKey(const QKeyEvent *event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            return 27;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Tab:
            return 9;
        default:
            break;
    }
    const QString text = event->text();
    if (text.size() == 1 && text[0].unicode() < 128) return static_cast<char>(text[0].unicode());
    return 0;
}

// Key preview: one filter for the whole application. A key press travels up
// from the focused widget through its parents, so only the first delivery
// (to the focus widget, or to a window with nothing focused) counts.
class KeyPreviewFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        auto *widget = static_cast<QWidget *>(watched);
        QWidget *focus = QApplication::focusWidget();
        if (widget != focus && !(focus == nullptr && widget->isWindow())) return false;
        TForm *form = FormOf(widget->window());
        if (!form || !form->KeyPreview() || !form->OnKeyPress) return false;
        char key = CharOfKey(static_cast<QKeyEvent *>(event));
        if (key == 0) return false;
        vclqt::CallGuarded([&] { form->OnKeyPress(form, key); });
        return key == 0;
    }
};

void InstallFontSubstitutes() {
    static bool done = false;
    if (done) return;
    done = true;
    // fontconfig does not know the design font; these Japanese gothic
    // faces stand in for it, the first installed one winning.
    QFont::insertSubstitutions(kDesignFont, {"IPAPGothic", "IPAGothic", "VL PGothic", "TakaoPGothic",
                                             "Noto Sans CJK JP", "Droid Sans Fallback"});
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

// ---- is there a display: asked before Qt, which aborts without one

bool Connects(const sockaddr *address, socklen_t length) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool connected = ::connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        // A server that does not take the connection within a few seconds
        // does not answer.
        pollfd waiting{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        connected = ::poll(&waiting, 1, 3000) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return connected;
}

bool LocalSocketAnswers(const std::string &path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t at = abstract ? 1 : 0;  // an abstract name starts with a zero byte
    if (path.empty() || at + path.size() + 1 > sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + at, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
    return Connects(reinterpret_cast<const sockaddr *>(&address), length);
}

// DISPLAY as [host]:number[.screen].
bool XDisplayAnswers(const std::string &display) {
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos) return false;
    const std::string host = display.substr(0, colon);
    size_t end = colon + 1;
    while (end < display.size() && display[end] >= '0' && display[end] <= '9') ++end;
    if (end == colon + 1 || end - colon > 6) return false;
    const int number = std::atoi(display.c_str() + colon + 1);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        return LocalSocketAnswers(path, true) || LocalSocketAnswers(path, false);
    }
    if (host[0] == '/') return LocalSocketAnswers(display.substr(0, end), false);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) return false;
    bool answers = false;
    for (addrinfo *a = found; a && !answers; a = a->ai_next) answers = Connects(a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return answers;
}

bool WaylandAnswers(const std::string &name) {
    if (name.empty()) return false;
    if (name[0] == '/') return LocalSocketAnswers(name, false);
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && LocalSocketAnswers(std::string(runtime) + "/" + name, false);
}

}  // namespace

// ---- the window a form stands on

class FormWidget : public QWidget {
public:
    FormWidget() : client(new QWidget(this)) {}
    TForm *form = nullptr;
    QWidget *client;
    QMenuBar *menuBar = nullptr;

    int MenuBarHeight() const { return menuBar ? menuBar->sizeHint().height() : 0; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        const int top = MenuBarHeight();
        if (menuBar) menuBar->setGeometry(0, 0, width(), top);
        client->setGeometry(0, top, width(), height() - top);
        QWidget::resizeEvent(event);
    }

    void closeEvent(QCloseEvent *event) override {
        if (form && !form->CloseQuery())
            event->ignore();
        else
            event->accept();
    }

    // Enter that no control took clicks the form's default button.
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            for (QPushButton *button : findChildren<QPushButton *>()) {
                if (button->isDefault() && button->isVisible() && button->isEnabled()) {
                    button->click();
                    return;
                }
            }
        }
        QWidget::keyPressEvent(event);
    }
};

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

QFont FormFont() {
    InstallFontSubstitutes();
    QFont font(kDesignFont);
    font.setPixelSize(12);
    return font;
}

}  // namespace vclqt

// ---- TForm

TForm::TForm(TComponent *owner) : TForm(owner, new FormWidget) {}

// Controls go on the client area below the menu bar.
TForm::TForm(TComponent *owner, FormWidget *window) : TWinControl(owner, window, window->client) {
    window->form = this;
    window->setFont(vclqt::FormFont());
}

TForm::~TForm() {
    if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
    // The widget tree goes first, while the components its signals may still
    // reach are alive; then the components.
    static_cast<FormWidget *>(Widget())->form = nullptr;
    delete Widget();
    DestroyComponents();
}

std::string TForm::Caption() const {
    return vclqt::S(Widget()->windowTitle());
}
void TForm::SetCaption(const std::string &caption) {
    Widget()->setWindowTitle(Q(caption));
}

void TForm::SetBounds(int left, int top, int width, int height) {
    Widget()->move(left, top);
    outerWidth_ = width;
    outerHeight_ = height;
    ApplyOuterSize();
}

void TForm::ApplyOuterSize() {
    if (minOuterWidth_ >= 0) Widget()->setMinimumSize(WindowSizeOf(minOuterWidth_, minOuterHeight_));
    if (outerWidth_ < 0) return;
    SetClientSize(outerWidth_ - 2 * kFrame, outerHeight_ - 2 * kFrame - kCaption - (menu_ ? kMenuBar : 0));
}

QSize TForm::WindowSizeOf(int outerWidth, int outerHeight) const {
    const auto *window = static_cast<const FormWidget *>(Widget());
    return QSize(outerWidth - 2 * kFrame,
                 outerHeight - 2 * kFrame - kCaption - (menu_ ? kMenuBar : 0) + window->MenuBarHeight());
}

void TForm::SetConstraints(int minWidth, int minHeight) {
    minOuterWidth_ = minWidth;
    minOuterHeight_ = minHeight;
    ApplyOuterSize();
}

void TForm::SetClientSize(int width, int height) {
    auto *window = static_cast<FormWidget *>(Widget());
    const int total = height + window->MenuBarHeight();
    if (borderStyle_ == bsDialog)
        window->setFixedSize(width, total);
    else
        window->resize(width, total);
    // Resize events of hidden widgets wait for show; anchors are taken
    // against the new size now.
    window->client->resize(width, height);
}

void TForm::SetBorderIcons(TBorderIcons icons) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (icons & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
    if (icons & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
    Widget()->setWindowFlags(flags);
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    if (style == bsDialog) {
        Widget()->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        Widget()->setFixedSize(Widget()->size());
    }
}

void TForm::SetFont(const std::string &name, int height) {
    QFont font = name == kDesignFont ? vclqt::FormFont() : QFont(Q(name));
    if (height < 0)
        font.setPixelSize(-height);
    else if (height > 0)
        font.setPixelSize(height);
    Widget()->setFont(font);
}

void TForm::SetMenu(TMainMenu *menu) {
    auto *window = static_cast<FormWidget *>(Widget());
    menu_ = menu;
    window->menuBar = menu ? menu->MenuBar() : nullptr;
    if (window->menuBar) window->menuBar->setParent(window);
    ApplyOuterSize();
}

TControl *TForm::ActiveControl() const {
    // The window's own record of its focus child, also while it is inactive.
    for (QWidget *w = Widget()->focusWidget(); w && w != Widget(); w = w->parentWidget())
        if (TControl *control = vclqt::ControlOf(w)) return control;
    return nullptr;
}

void TForm::Show() {
    QWidget *window = Widget();
    if (position_ == poScreenCenter) {
        // The frame is known only once shown; the client area is centred.
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
    }
    window->show();
    if (position_ == poScreenCenter && window->frameGeometry() != window->geometry()) {
        if (QScreen *screen = window->screen()) {
            const QRect frame = window->frameGeometry();
            const QPoint shift = screen->availableGeometry().center() - frame.center();
            window->move(window->pos() + shift);
        }
    }
    window->activateWindow();
    // A platform that still counts a hidden window as focused does not
    // report its activation again when it is shown anew.
    if (QGuiApplication::focusWindow() == window->windowHandle() && !window->isActiveWindow())
        QApplication::setActiveWindow(window);
    FocusFirstControl();
}

void TForm::FocusFirstControl() {
    std::function<bool(TWinControl *)> focusIn = [&](TWinControl *container) {
        for (TControl *control : container->TabOrderList()) {
            QWidget *widget = control->Widget();
            if (!control->Visible() || !control->Enabled()) continue;
            if (widget->focusPolicy() & Qt::TabFocus) {
                widget->setFocus(Qt::TabFocusReason);
                return true;
            }
            if (auto *inner = dynamic_cast<TWinControl *>(control); inner && focusIn(inner)) return true;
        }
        return false;
    };
    focusIn(this);
}

void TForm::Close() {
    Widget()->close();
}

bool TForm::CloseQuery() {
    TCloseAction action = caHide;
    if (OnClose) vclqt::CallGuarded([&] { OnClose(this, action); });
    if (action == caNone) return false;
    if (modalLoop_) {
        if (modalResult_ == mrNone) modalResult_ = mrCancel;
        modalLoop_->quit();
    }
    if (Application && Application->MainForm() == this) Application->Terminate();
    return true;
}

int TForm::ShowModal() {
    QWidget *window = Widget();
    modalResult_ = mrNone;
    window->setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    modalLoop_ = &loop;
    if (modalResult_ == mrNone) loop.exec(QEventLoop::DialogExec);
    modalLoop_ = nullptr;
    window->hide();
    window->setWindowModality(Qt::NonModal);
    return modalResult_;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone && modalLoop_) modalLoop_->quit();
}

void TForm::AfterConstruction() {
    if (OnCreate) vclqt::CallGuarded([this] { OnCreate(this); });
}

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
    qApp->installEventFilter(new KeyPreviewFilter(qApp));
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

bool TApplication::DisplayAvailable() {
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    auto xAnswers = [&] { return x && *x && XDisplayAnswers(x); };
    auto waylandAnswers = [&] { return wayland && *wayland && WaylandAnswers(wayland); };
    const char *chosen = std::getenv("QT_QPA_PLATFORM");
    if (!chosen || !*chosen) return xAnswers() || waylandAnswers();
    // "name[:options][;name...]": Qt tries each in turn.
    const std::string list = chosen;
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(';', at);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(at, end - at);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb") {
            if (xAnswers()) return true;
        } else if (name.rfind("wayland", 0) == 0) {
            if (waylandAnswers()) return true;
        } else if (!name.empty()) {
            return true;  // offscreen, vnc and the like need no display server
        }
        at = end + 1;
    }
    return false;
}

void TApplication::RunInWorker(const std::function<void()> &work) {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    QObject waker;  // lives on this thread; a call queued to it ends the wait
    std::thread worker([&] {
        try {
            if (OnWorkerStart) OnWorkerStart();
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            &waker, [] {}, Qt::QueuedConnection);
    });
    // Waits on the worker itself, not on a loop that quitting the
    // application could end early.
    while (!done.load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    worker.join();
    if (failure) std::rethrow_exception(failure);
}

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
    box.exec();
}
