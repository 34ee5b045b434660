// Windows that are never maximised. Hints alone do not do it: some window
// managers show a maximise button whatever the hints say, and maximise on a
// double-click of the title bar. So every maximise is taken back as soon as
// the window hears of it, on two levels:
// - Qt's window state, on every platform (a program's request, a window
//   manager that reports the state through Qt);
// - under X11 also the window manager's own record, _NET_WM_STATE, which can
//   hold a maximise in one direction only (a middle or right click on the
//   button) that Qt never reports.
// Resizing by the frame changes neither, so it still works.
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qt/QtBridge.h"
#include "vcl/Seams.h"

namespace {

const char *const kGuardName = "tavelinKeepUnmaximised";

class MaximiseGuard : public QObject {
public:
    explicit MaximiseGuard(QWidget *window) : QObject(window) {
        setObjectName(kGuardName);
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::WindowStateChange) {
            auto *window = static_cast<QWidget *>(watched);
            if (window->windowState() & Qt::WindowMaximized) {
                window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
                if (vclseam::Hooks *hooks = vclseam::Installed()) hooks->MaximiseTakenBack();
            }
        }
        return false;
    }
};

bool Guarded(const QWidget *window) {
    return window && window->findChild<MaximiseGuard *>(kGuardName, Qt::FindDirectChildrenOnly);
}

// Under X11: _NET_WM_STATE of a guarded window that the window manager sets
// to any maximise is asked back at once.
class X11MaximiseWatch : public QAbstractNativeEventFilter {
public:
    static void InstallOnce() {
        static QPointer<QCoreApplication> installedOn;
        if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || !x11->connection() || installedOn == QCoreApplication::instance()) return;
        installedOn = QCoreApplication::instance();
        // Lives as long as the application it filters for.
        auto *watch = new X11MaximiseWatch(x11->connection());
        QCoreApplication::instance()->installNativeEventFilter(watch);
        QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [watch] { delete watch; });
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
        if (type != "xcb_generic_event_t") return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
        const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (change->atom != state_ || change->state != XCB_PROPERTY_NEW_VALUE) return false;
        QWidget *window = QWidget::find(static_cast<WId>(change->window));
        if (!Guarded(window)) return false;
        if (MaximisedAnyWay(change->window)) AskBack(change->window);
        return false;  // Qt reads the change too
    }

private:
    explicit X11MaximiseWatch(xcb_connection_t *connection)
        : connection_(connection),
          state_(Atom("_NET_WM_STATE")),
          vertical_(Atom("_NET_WM_STATE_MAXIMIZED_VERT")),
          horizontal_(Atom("_NET_WM_STATE_MAXIMIZED_HORZ")) {}

    xcb_atom_t Atom(const char *name) const {
        const auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    bool MaximisedAnyWay(xcb_window_t window) const {
        const auto cookie = xcb_get_property(connection_, 0, window, state_, XCB_ATOM_ATOM, 0, 64);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
        if (!reply || reply->format != 32) return false;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i)
            if (atoms[i] == vertical_ || atoms[i] == horizontal_) return true;
        return false;
    }

    // The request a window sends to take a state off under the extended
    // window manager hints: remove (0) both maximise states, from a normal
    // application (1).
    void AskBack(xcb_window_t window) {
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = window;
        request.type = state_;
        request.data.data32[0] = 0;
        request.data.data32[1] = horizontal_;
        request.data.data32[2] = vertical_;
        request.data.data32[3] = 1;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xcb_send_event(connection_, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&request));
        xcb_flush(connection_);
        if (vclseam::Hooks *hooks = vclseam::Installed()) hooks->MaximiseTakenBack();
    }

    xcb_connection_t *connection_;
    xcb_atom_t state_, vertical_, horizontal_;
};

}  // namespace

namespace vclqt {

void KeepUnmaximised(QWidget *window, bool keep) {
    auto *guard = window->findChild<MaximiseGuard *>(kGuardName, Qt::FindDirectChildrenOnly);
    if (!keep) {
        delete guard;
        return;
    }
    if (guard) return;
    new MaximiseGuard(window);
    X11MaximiseWatch::InstallOnce();
    if (window->windowState() & Qt::WindowMaximized)
        window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
}

}  // namespace vclqt
