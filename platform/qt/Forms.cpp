// Forms on Qt Widgets: the window, its menu bar and client area, key
// preview, and the modal run.
#include "vcl/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "qt/QtBridge.h"
#include "vcl/Menus.h"

namespace {

using vclqt::Q;

// The frame, caption and menu bar a form's designed outer size counts in
// pixels; what is left is its client area.
constexpr int kFrame = 4;
constexpr int kCaption = 19;
constexpr int kMenuBar = 20;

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

    // Once for each application object, when a form first asks for it.
    static void InstallOnce() {
        static QPointer<QCoreApplication> installedOn;
        if (!qApp || installedOn == QCoreApplication::instance()) return;
        installedOn = QCoreApplication::instance();
        qApp->installEventFilter(new KeyPreviewFilter(qApp));
    }
};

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
        if (form && !VclBackend::CloseQuery(form))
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

// ---- TForm

namespace {

// Controls go on the client area below the menu bar.
auto NewFormNative() {
    auto *window = new FormWidget;
    return VclBackend::NewNative(window, window->client);
}

// The window's size for a designed outer size.
QSize WindowSizeOf(const TForm *form, int outerWidth, int outerHeight) {
    const auto *window = static_cast<const FormWidget *>(QtWidget(form));
    return QSize(outerWidth - 2 * kFrame, outerHeight - 2 * kFrame - kCaption -
                                              (form->Menu() ? kMenuBar : 0) + window->MenuBarHeight());
}

}  // namespace

TForm::TForm(TComponent *owner) : TWinControl(owner, NewFormNative()), native_(std::make_unique<Native>()) {
    auto *window = static_cast<FormWidget *>(QtWidget(this));
    window->form = this;
    window->setFont(vclqt::FormFont());
}

TForm::~TForm() {
    if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
    // The widget tree goes first, while the components its signals may still
    // reach are alive; then the components.
    static_cast<FormWidget *>(QtWidget(this))->form = nullptr;
    delete QtWidget(this);
    DestroyComponents();
}

std::string TForm::Caption() const {
    return vclqt::S(QtWidget(this)->windowTitle());
}
void TForm::SetCaption(const std::string &caption) {
    QtWidget(this)->setWindowTitle(Q(caption));
}

void TForm::SetBounds(int left, int top, int width, int height) {
    QtWidget(this)->move(left, top);
    outerWidth_ = width;
    outerHeight_ = height;
    ApplyOuterSize();
}

void TForm::ApplyOuterSize() {
    if (minOuterWidth_ >= 0)
        QtWidget(this)->setMinimumSize(WindowSizeOf(this, minOuterWidth_, minOuterHeight_));
    if (outerWidth_ < 0) return;
    SetClientSize(outerWidth_ - 2 * kFrame, outerHeight_ - 2 * kFrame - kCaption - (menu_ ? kMenuBar : 0));
}

void TForm::SetConstraints(int minWidth, int minHeight) {
    minOuterWidth_ = minWidth;
    minOuterHeight_ = minHeight;
    ApplyOuterSize();
}

void TForm::SetClientSize(int width, int height) {
    auto *window = static_cast<FormWidget *>(QtWidget(this));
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
    QtWidget(this)->setWindowFlags(flags);
    vclqt::KeepUnmaximised(QtWidget(this), !(icons & biMaximize));
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    if (style == bsDialog) {
        QtWidget(this)->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        QtWidget(this)->setFixedSize(QtWidget(this)->size());
        vclqt::KeepUnmaximised(QtWidget(this));
    }
}

void TForm::SetKeyPreview(bool on) {
    keyPreview_ = on;
    if (on) KeyPreviewFilter::InstallOnce();
}

void TForm::SetFont(const std::string &name, int height) {
    QFont font = vclqt::FontNamed(name);
    if (height < 0)
        font.setPixelSize(-height);
    else if (height > 0)
        font.setPixelSize(height);
    QtWidget(this)->setFont(font);
}

void TForm::SetMenu(TMainMenu *menu) {
    auto *window = static_cast<FormWidget *>(QtWidget(this));
    menu_ = menu;
    window->menuBar = menu ? QtMenuBar(menu) : nullptr;
    if (window->menuBar) window->menuBar->setParent(window);
    ApplyOuterSize();
}

TControl *TForm::ActiveControl() const {
    // The window's own record of its focus child, also while it is inactive.
    for (QWidget *w = QtWidget(this)->focusWidget(); w && w != QtWidget(this); w = w->parentWidget())
        if (TControl *control = vclqt::ControlOf(w)) return control;
    return nullptr;
}

void TForm::Show() {
    QWidget *window = QtWidget(this);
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
            QWidget *widget = QtWidget(control);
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
    QtWidget(this)->close();
}

bool TForm::EndModal() {
    if (!native_->modalLoop) return false;
    native_->modalLoop->quit();
    return true;
}

int TForm::ShowModal() {
    QWidget *window = QtWidget(this);
    modalResult_ = mrNone;
    window->setWindowModality(Qt::ApplicationModal);
    Show();
    QEventLoop loop;
    native_->modalLoop = &loop;
    if (modalResult_ == mrNone) loop.exec(QEventLoop::DialogExec);
    native_->modalLoop = nullptr;
    window->hide();
    window->setWindowModality(Qt::NonModal);
    return modalResult_;
}
