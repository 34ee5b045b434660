// The shell calls on a Linux desktop: drops through Qt, opening through
// xdg-open.
#include "shell/ShellApi.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProcess>
#include <QUrl>
#include <QWidget>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qt/QtBridge.h"

// Carries file drops from Qt to a form and opens files through the desktop. DragAcceptFiles hangs
// a DropTarget on a window; its filter turns a drop into a heap-allocated path list and sends the
// address to the control as WParam of WM_DROPFILES. The receiver reads the list with
// DragQueryFileA and ends with DragFinish, after which the handle is dead. ShellExecuteA shares no
// state with this path.
struct TDropFiles {
    std::vector<std::string> paths;
};

namespace {

// Callers test for a result above 32, so 31 and 2 read as failures and 42 as success.
constexpr intptr_t kSeErrNoAssoc = 31;
constexpr intptr_t kErrorFileNotFound = 2;
constexpr intptr_t kStarted = 42;

std::vector<std::string> LocalPaths(const QMimeData *mime) {
    std::vector<std::string> paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl &url : mime->urls())
        if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return paths;
}

// Turns a drop of local files on a window into WM_DROPFILES for its form.
class DropTarget : public QObject {
public:
    // The window is the parent and deletes the filter with itself; the object name is what
    // DragAcceptFiles finds it by.
    DropTarget(QWidget *window) : QObject(window), window_(window) { setObjectName("DropTarget"); }

    // Everything that can throw runs guarded: Qt must never see an exception.
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // Qt derives its drag enter and move events from QDropEvent, so one cast serves
                // both.
                auto *drag = static_cast<QDropEvent *>(event);
                bool taken = false;
                vclqt::CallGuarded([&] { taken = !LocalPaths(drag->mimeData()).empty(); });
                if (taken) drag->acceptProposedAction();
                return taken;
            }
            case QEvent::Drop: {
                auto *drop = static_cast<QDropEvent *>(event);
                bool taken = false;
                vclqt::CallGuarded([&] {
                    std::vector<std::string> paths = LocalPaths(drop->mimeData());
                    if (paths.empty()) return;
                    // Set before delivery, so the drop still counts as handled when the form's
                    // handler throws.
                    taken = true;
                    drop->acceptProposedAction();
                    Deliver(std::move(paths));
                });
                return taken;
            }
            default:
                return QObject::eventFilter(watched, event);
        }
    }

private:
    // As with the shell, the handle is the receiver's to release.
    void Deliver(std::vector<std::string> paths) {
        TControl *control = vclqt::ControlOf(window_);
        if (!control) return;
        auto files = std::make_unique<TDropFiles>(TDropFiles{std::move(paths)});
        control->Perform(WM_DROPFILES, reinterpret_cast<uintptr_t>(files.release()), 0);
    }

    QWidget *window_;
};

}  // namespace

void DragAcceptFiles(HWND window, BOOL accept) {
    QWidget *widget = vclqt::WidgetOf(window);
    if (!widget) return;
    auto *existing = widget->findChild<DropTarget *>("DropTarget", Qt::FindDirectChildrenOnly);
    if (accept && !existing) {
        widget->setAcceptDrops(true);
        widget->installEventFilter(new DropTarget(widget));
    } else if (!accept && existing) {
        widget->setAcceptDrops(false);
        // Destroying a QObject also removes it as an event filter.
        delete existing;
    }
}

UINT DragQueryFileA(HDROP drop, UINT index, char *buffer, UINT size) {
    if (!drop) return 0;
    // Must precede the range check, which would answer 0 for this index.
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(drop->paths.size());
    if (index >= drop->paths.size()) return 0;
    const std::string &path = drop->paths[index];
    if (!buffer) return static_cast<UINT>(path.size());
    if (size == 0) return 0;
    // A 10-byte path with size 5 gives n = 4: four bytes, a zero at buffer[4], and 4 returned.
    // Size 0 has left already, since size - 1 would wrap around.
    const size_t n = std::min<size_t>(path.size(), size - 1);
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
    return static_cast<UINT>(n);
}

void DragFinish(HDROP drop) {
    delete drop;
}

intptr_t ShellExecuteA(HWND, const char *verb, const char *file, const char *, const char *directory, int) {
    if (!file || !*file) return kErrorFileNotFound;
    // A null verb counts as "open".
    if (verb && QString::fromUtf8(verb).compare(u"open", Qt::CaseInsensitive) != 0) return kSeErrNoAssoc;
    QString workingDirectory;
    if (directory && QDir(QFile::decodeName(directory)).exists())
        workingDirectory = QFile::decodeName(directory);
    // Made absolute, a listed path can be taken neither for an option ("-x")
    // nor for a URL ("http:x") by the opener.
    const QString path = QFileInfo(QFile::decodeName(file)).absoluteFilePath();
    const bool started = QProcess::startDetached(QStringLiteral("xdg-open"), {path}, workingDirectory);
    // Tells only whether xdg-open was launched, not whether it could open the file.
    return started ? kStarted : 0;
}
