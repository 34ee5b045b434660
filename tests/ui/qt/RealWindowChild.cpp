// What the real-window tests run in a child process on an X server: the
// screenshots, and the windows under a window manager. Each returns the
// number of checks that failed and says which on standard error.
#include "RealWindowChild.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern char **environ;

#include "EngineStandIn.h"
#include "KFile.h"
#include "LayerWatch.h"
#include "UiTestSupport.h"
#include "qt/QtAccess.h"

namespace {

// Calls then on the turn of the loop after widget next paints: what it
// painted has been handed to the X server by then, ahead of any request
// made after it.
void AfterNextPaint(QWidget *widget, std::function<void()> then) {
    class Watch : public QObject {
    public:
        Watch(QWidget *widget, std::function<void()> then) : QObject(widget), then_(std::move(then)) {
            widget->installEventFilter(this);
        }
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Paint && !fired_) {
                fired_ = true;
                watched->removeEventFilter(this);
                QTimer::singleShot(0, QCoreApplication::instance(), then_);
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> then_;
        bool fired_ = false;
    };
    new Watch(widget, std::move(then));
    widget->update();
}

// Counts and names the checks that fail.
struct Checks {
    int failures = 0;
    void Expect(bool ok, const QString &what) {
        if (ok) return;
        ++failures;
        std::fprintf(stderr, "FAILED: %s\n", what.toUtf8().constData());
    }
};

void StartForms(int argc, char **argv, TApplication &application) {
    (void)argc;
    (void)argv;
    application.Initialize();
    application.SetTitle("Tavelin");
    application.LoadIcon(":/tavelin/tavelin.png");
    application.CreateForm(Form1);
    application.CreateForm(AboutBox);
}

// The X server as the window manager sees it.
class X11 {
public:
    X11() {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        connection_ = x11 ? x11->connection() : nullptr;
        if (connection_) root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    bool Connected() const { return connection_ != nullptr; }
    xcb_window_t Root() const { return root_; }

    xcb_atom_t Atom(const char *name) const {
        auto known = atoms_.find(name);
        if (known != atoms_.end()) return known->second;
        const auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        atoms_[name] = atom;
        return atom;
    }

    // The 32-bit values of a property; empty when it is not set.
    std::vector<uint32_t> Property(xcb_window_t window, const char *name) const {
        const auto cookie = xcb_get_property(connection_, 0, window, Atom(name), XCB_ATOM_ANY, 0, 256);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
        if (!reply || reply->format != 32) return {};
        std::vector<uint32_t> values(static_cast<size_t>(xcb_get_property_value_length(reply.get())) / 4);
        if (!values.empty())
            std::memcpy(values.data(), xcb_get_property_value(reply.get()), values.size() * 4);
        return values;
    }

    bool Maximised(xcb_window_t window) const {
        const xcb_atom_t vertical = Atom("_NET_WM_STATE_MAXIMIZED_VERT");
        const xcb_atom_t horizontal = Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        for (uint32_t atom : Property(window, "_NET_WM_STATE"))
            if (atom == vertical || atom == horizontal) return true;
        return false;
    }

    // A request to the window manager, as a pager or a keyboard shortcut
    // sends it: add (1) or remove (0) up to two states.
    void RequestState(xcb_window_t window, bool add, const char *first, const char *second = nullptr) const {
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = window;
        request.type = Atom("_NET_WM_STATE");
        request.data.data32[0] = add ? 1 : 0;
        request.data.data32[1] = Atom(first);
        request.data.data32[2] = second ? Atom(second) : 0;
        request.data.data32[3] = 2;  // from a pager or the user
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&request));
        xcb_flush(connection_);
    }

private:
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
    mutable std::map<std::string, xcb_atom_t> atoms_;
};

// openbox on the X server in DISPLAY, started before the program connects,
// as on a user's desktop, and ended with it.
class WindowManager {
public:
    WindowManager() {
        char *const args[] = {const_cast<char *>("openbox"), const_cast<char *>("--sm-disable"), nullptr};
        if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, args, environ) != 0) pid_ = -1;
        if (pid_ > 0) running_ = WaitUntilManaging();
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool Running() const { return running_; }

private:
    // Until the manager announces itself on the root window, watched
    // through the root's property changes; 20 s at most.
    static bool WaitUntilManaging() {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return false;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
        const char *name = "_NET_SUPPORTING_WM_CHECK";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name),
                                  nullptr),
            &std::free);
        auto announced = [&] {
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
                xcb_get_property_reply(
                    connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1),
                    nullptr),
                &std::free);
            return reply && xcb_get_property_value_length(reply.get()) > 0;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool managing = atom && announced();
        while (!managing && std::chrono::steady_clock::now() < deadline) {
            pollfd events{xcb_get_file_descriptor(connection), POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (poll(&events, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0) break;
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) std::free(event);
            managing = announced();
        }
        xcb_disconnect(connection);
        return managing;
    }

    pid_t pid_ = -1;
    bool running_ = false;
};

// Real input, as a user's pointer gives it.
bool Xdotool(const QStringList &args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

QString Name(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

int SaveScreenshots(int argc, char **argv) {
    TApplication application(argc, argv);
    StartForms(argc, argv, application);
    const QString folder = qEnvironmentVariable("TAVELIN_SCREENSHOT_DIR");
    Form1->ListBox1->Items()->Add("/home/user/画像/sample.bmp");
    Form1->ListBox1->Items()->Add("/home/user/my_pic_gyjq.bmp");
    Form1->ListBox1->Items()->Add("/home/user/写真/2024/travel/a_rather_long_folder_name/beach_day_one.bmp");
    Form1->Edit2->SetText("255");
    Checks checks;
    auto grab = [&](QWidget *window, const QString &name) {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window->winId());
        checks.Expect(!shot.isNull() && shot.save(folder + "/" + name), "saving " + name);
    };
    // The open dialog in the folder of the pictures, one of them in focus.
    const QString pictures = folder + "/pictures";
    QDir().mkpath(pictures);
    {
        QImage sample(64, 48, QImage::Format_RGB888);
        sample.fill(QColor(200, 100, 50));
        sample.save(pictures + "/my_pic.bmp");
    }
    // The question for a file whose overwrite failed after its complete
    // result was written beside it.
    const EngineStandIn keptCopy([](const std::string &path) {
        KOutcome outcome(kfCopyKept);
        outcome.SetKeptCopy(path.substr(0, path.rfind('/')) + "/.tavelin-Xb29Qm");
        return outcome;
    });
    Form1->UseEngine(&keptCopy);

    ModalAnswers dialogs(
        {[&](QWidget *about) {
             AfterNextPaint(about, [&, about] {
                 grab(about, "about-box.png");
                 QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/screen.png");
                 AboutBox->OKButton->Click();
             });
         },
         [&](QWidget *widget) {
             auto *dialog = qobject_cast<QFileDialog *>(widget);
             checks.Expect(dialog != nullptr, "the open dialog opens");
             if (!dialog) return;
             dialog->setDirectory(pictures);
             dialog->selectFile("my_pic.bmp");
             for (QPushButton *button : dialog->findChildren<QPushButton *>())
                 checks.Expect(
                     button->text() != "Open" && button->text() != "&Open" && button->text() != "Cancel",
                     "a button in Japanese: " + button->text());
             // Taken once the preview shows the picture's size. The name box
             // has the focus, where selectFile leaves its text alone, so the
             // name is typed as a user would.
             if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit")) name->setText("my_pic.bmp");
             auto *size = dialog->findChild<QLabel *>("PreviewSize");
             const bool shown = size && QTest::qWaitFor([&] { return !size->text().isEmpty(); }, 20000);
             checks.Expect(shown, "the preview shows the picture's size");
             AfterNextPaint(dialog, [&, dialog] {
                 grab(dialog, "open-dialog.png");
                 dialog->reject();
             });
         },
         [&](QWidget *question) {
             checks.Expect(qobject_cast<QMessageBox *>(question) != nullptr, "the failure question opens");
             AfterNextPaint(question, [&, question] {
                 grab(question, "failure-question.png");
                 Click("いいえ(&N)")(question);
             });
         }},
        60000);
    AfterNextPaint(QtWidget(Form1), [&] {
        grab(QtWidget(Form1), "main-window.png");
        AboutBox->ShowModal();
        Form1->N1->Click();
        Form1->Button_run->Click();
        Form1->Close();
    });
    Application->Run();
    checks.Expect(dialogs.answered() == 3, "every dialog came");
    Form1->UseEngine(nullptr);
    return checks.failures;
}

int TakeBackMaximisesUnderAWindowManager(int argc, char **argv) {
    const WindowManager manager;
    TApplication application(argc, argv);
    StartForms(argc, argv, application);
    Checks checks;
    X11 x;
    if (!x.Connected()) {
        checks.Expect(false, "an X server");
        return checks.failures;
    }
    checks.Expect(manager.Running(), "openbox runs");
    if (!manager.Running()) return checks.failures;

    // Waits until the window manager has framed window and made it active.
    auto framed = [&](QWidget *window, const QString &what) {
        const auto id = static_cast<xcb_window_t>(window->winId());
        auto extents = [&] { return x.Property(id, "_NET_FRAME_EXTENTS").size() == 4; };
        // openbox can leave a window's map request unread until something
        // else reaches it (seen on a busy machine, and undone by the next
        // move of the pointer), so the wait sends it a request that changes
        // nothing, now and then.
        int turns = 0;
        const bool ok = QTest::qWaitFor(
            [&] {
                if (++turns % 20 == 0) x.RequestState(id, false, "_NET_WM_STATE_BELOW");
                return window->isActiveWindow() && extents();
            },
            20000);
        checks.Expect(ok, QStringLiteral("the %1 is framed: extents %2, shown %3, active %4")
                              .arg(what)
                              .arg(extents())
                              .arg(window->isVisible())
                              .arg(window->isActiveWindow()));
    };
    // The frame as the window manager gives it; Qt learns it only some time
    // after the window is framed.
    auto frameOf = [&](QWidget *window) {
        const std::vector<uint32_t> e =
            x.Property(static_cast<xcb_window_t>(window->winId()), "_NET_FRAME_EXTENTS");
        if (e.size() != 4) return window->geometry();
        return window->geometry().adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
    };
    // Each way of maximising, and the window back at its geometry at once.
    // The window manager handles requests and input in the order they come,
    // so a harmless request sent after the maximise (keep above others)
    // shows, once it has taken effect, that the maximise was handled too:
    // carried out, or refused as openbox refuses it for a fixed size.
    struct Way {
        const char *name;
        std::function<void(QWidget *window)> maximise;
    };
    const char *const marker = "_NET_WM_STATE_ABOVE";
    auto markerSet = [&](xcb_window_t id) {
        const xcb_atom_t above = x.Atom(marker);
        for (uint32_t atom : x.Property(id, "_NET_WM_STATE"))
            if (atom == above) return true;
        return false;
    };
    auto takenBack = [&](QWidget *window, const Way &way, const QString &what, bool managerMaximises) {
        const auto id = static_cast<xcb_window_t>(window->winId());
        const QRect before = window->geometry();
        const int takenBefore = layerwatch::maximisesTakenBack;
        way.maximise(window);
        x.RequestState(id, true, marker);
        const bool handled = QTest::qWaitFor([&] { return markerSet(id); }, 20000);
        const bool back = QTest::qWaitFor(
            [&] { return !x.Maximised(id) && !window->isMaximized() && window->geometry() == before; },
            20000);
        const int taken = layerwatch::maximisesTakenBack - takenBefore;
        checks.Expect(handled && back && (taken > 0 || !managerMaximises),
                      QStringLiteral("%1, %2: handled %3, maximised %4, at %5 (was %6), taken back %7 times")
                          .arg(what, way.name)
                          .arg(handled)
                          .arg(x.Maximised(id))
                          .arg(Name(window->geometry()), Name(before))
                          .arg(taken));
        x.RequestState(id, false, marker);
        checks.Expect(QTest::qWaitFor([&] { return !markerSet(id); }, 20000),
                      what + ": no longer kept above");
    };
    const Way ways[] = {
        {"double-click on the title bar",
         [&](QWidget *window) {
             const QRect frame = frameOf(window);
             const int titleY = frame.top() + (window->geometry().top() - frame.top()) / 2;
             Xdotool({"mousemove", QString::number(frame.center().x()), QString::number(titleY), "click",
                      "--repeat", "2", "--delay", "80", "1"});
         }},
        {"a request for both directions",
         [&](QWidget *window) {
             x.RequestState(static_cast<xcb_window_t>(window->winId()), true, "_NET_WM_STATE_MAXIMIZED_VERT",
                            "_NET_WM_STATE_MAXIMIZED_HORZ");
         }},
        {"a request for the height only",
         [&](QWidget *window) {
             x.RequestState(static_cast<xcb_window_t>(window->winId()), true, "_NET_WM_STATE_MAXIMIZED_VERT");
         }},
        {"a request for the width only",
         [&](QWidget *window) {
             x.RequestState(static_cast<xcb_window_t>(window->winId()), true, "_NET_WM_STATE_MAXIMIZED_HORZ");
         }},
    };

    Form1->Show();
    QWidget *main = QtWidget(Form1);
    framed(main, "main window");
    // openbox maximises it whatever its hints say; the layer must take it
    // back. Its button too, which openbox shows on the main window only.
    // The default theme puts the title bar's buttons at its right end, close
    // last: after a 1-pixel border, each button (as tall as the title less 6)
    // comes after a gap of 3.
    auto onButton = [&](const char *button) {
        return [&, button](QWidget *window) {
            const QRect frame = frameOf(window);
            const int title = window->geometry().top() - frame.top() - 1;
            const int size = title - 6;
            const QPoint centre(frame.right() - 1 - 3 - size - 3 - size / 2, frame.top() + 1 + title / 2);
            Xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", button});
        };
    };
    const Way buttonWays[] = {
        {"a click on the maximise button", onButton("1")},
        {"a middle click on it (the height)", onButton("2")},
        {"a right click on it (the width)", onButton("3")},
    };
    for (const Way &way : ways) takenBack(main, way, "main window", true);
    for (const Way &way : buttonWays) takenBack(main, way, "main window", true);

    // The frame's bottom-right corner still resizes it. openbox resizes as
    // the pointer moves, from where it was pressed, so each step waits for
    // the size it gives.
    {
        const QPoint corner = frameOf(main).bottomRight() - QPoint(2, 1);
        const QSize before = main->size();
        const int takenBefore = layerwatch::maximisesTakenBack;
        auto pointerTo = [&](QPoint to) {
            Xdotool({"mousemove", QString::number(to.x()), QString::number(to.y())});
        };
        pointerTo(corner);
        Xdotool({"mousedown", "1"});
        pointerTo(corner + QPoint(10, 10));  // the first move starts the drag and resizes nothing yet
        bool resized = true;
        for (const QSize delta : {QSize(30, 20), QSize(60, 40)}) {
            pointerTo(corner + QPoint(delta.width(), delta.height()));
            resized = resized && QTest::qWaitFor([&] { return main->size() == before + delta; }, 20000);
        }
        Xdotool({"mouseup", "1"});
        checks.Expect(resized && layerwatch::maximisesTakenBack == takenBefore,
                      QStringLiteral("resizing by the frame: %1x%2 from %3x%4")
                          .arg(main->width())
                          .arg(main->height())
                          .arg(before.width())
                          .arg(before.height()));
    }

    // The dialogs, whose size is fixed.
    struct Dialog {
        const char *name;
        std::function<void()> open;
        QString close;
    } dialogs[] = {
        {"About box", [] { AboutBox->ShowModal(); }, "OK"},
        {"failure question",
         [] {
             MessageDlg("/tmp/a.bmpの処理に失敗しました。処理を続けますか？", mtConfirmation, mbYes | mbNo,
                        0);
         },
         "いいえ(&N)"},
    };
    for (const Dialog &d : dialogs) {
        ModalAnswers answers({[&](QWidget *dialog) {
                                 framed(dialog, d.name);
                                 for (const Way &way : ways) takenBack(dialog, way, d.name, false);
                                 Click(d.close)(dialog);
                             }},
                             120000);
        d.open();
        checks.Expect(answers.answered() == 1, QStringLiteral("the %1 opens").arg(d.name));
    }

    Form1->Close();
    return checks.failures;
}
