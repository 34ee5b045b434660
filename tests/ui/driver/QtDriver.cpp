// The form driver on Qt Widgets: QTest's key and mouse events on the real
// widgets, drops as Qt delivers them, modal dialogs found as the active
// modal widget.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "FormDriver.h"
#include "LayerWatch.h"
#include "qt/QtAccess.h"

namespace driver {

namespace {

QString Q(const std::string &text) {
    return QString::fromStdString(text);
}
std::string S(const QString &text) {
    return text.toStdString();
}

// The Qt key of a virtual-key code.
Qt::Key QtKey(WORD key) {
    // Digits and capital letters have the same codes in both sets. Lower-case letters must stay
    // out: 'p' is 0x70, which as a virtual key is VK_F1.
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return static_cast<Qt::Key>(key);
    // Both sets number the function keys consecutively, so the offset carries over: VK_F5 is VK_F1
    // + 4 and becomes Qt::Key_F1 + 4, Key_F5.
    if (key >= VK_F1 && key <= VK_F12) return static_cast<Qt::Key>(Qt::Key_F1 + (key - VK_F1));
    switch (key) {
        case VK_BACK:
            return Qt::Key_Backspace;
        case VK_TAB:
            return Qt::Key_Tab;
        case VK_RETURN:
            return Qt::Key_Return;
        case VK_ESCAPE:
            return Qt::Key_Escape;
        case VK_SPACE:
            return Qt::Key_Space;
        case VK_PRIOR:
            return Qt::Key_PageUp;
        case VK_NEXT:
            return Qt::Key_PageDown;
        case VK_END:
            return Qt::Key_End;
        case VK_HOME:
            return Qt::Key_Home;
        case VK_LEFT:
            return Qt::Key_Left;
        case VK_UP:
            return Qt::Key_Up;
        case VK_RIGHT:
            return Qt::Key_Right;
        case VK_DOWN:
            return Qt::Key_Down;
        case VK_INSERT:
            return Qt::Key_Insert;
        case VK_DELETE:
            return Qt::Key_Delete;
        default:
            // An unmapped key fails the test but does not stop it; the caller goes on with
            // Key_unknown.
            ADD_FAILURE() << "no Qt key for virtual key " << key;
            return Qt::Key_unknown;
    }
}

Qt::KeyboardModifiers QtModifiers(TShiftState shift) {
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (shift & ssShift) modifiers |= Qt::ShiftModifier;
    if (shift & ssCtrl) modifiers |= Qt::ControlModifier;
    if (shift & ssAlt) modifiers |= Qt::AltModifier;
    return modifiers;
}

// The cast is unchecked, so the control's widget must really be a QListWidget.
QListWidget *ListOf(const TListBox *list) {
    return static_cast<QListWidget *>(QtWidget(list));
}

// Actions given to Soon that wait for the next input.
std::vector<std::function<void()>> &SoonPending() {
    // One queue for the whole process: an action given to Soon with no input after it stays here,
    // even into the next test.
    static std::vector<std::function<void()>> pending;
    return pending;
}

// Queues the waiting actions, just before an input goes in.
void ArmSoon() {
    // A zero timer fires only when events are processed. Started before the input, it can fire
    // inside a modal loop which that input opens; started after, it would have to wait until the
    // loop had ended and the input call returned.
    for (std::function<void()> &action : SoonPending()) QTimer::singleShot(0, std::move(action));
    SoonPending().clear();
}

// Every maximise request Qt knows of, each expected to be taken back.
bool TakenBack(QWidget *window) {
    bool all = true;
    const std::function<void(QWidget *)> ways[] = {
        [](QWidget *w) { w->showMaximized(); },
        [](QWidget *w) { w->setWindowState(w->windowState() | Qt::WindowMaximized); },
        [](QWidget *w) { w->windowHandle()->setWindowStates(Qt::WindowMaximized); },
    };
    for (const auto &ask : ways) {
        const QRect before = window->geometry();
        // A request that has not been acted on yet leaves the window looking normal and its
        // geometry unchanged. Only a rise in this count shows that the window was maximised and
        // then taken back.
        const int takenBefore = layerwatch::maximisesTakenBack;
        ask(window);
        // The wait stands before && all, so each way is still tried after an earlier one has
        // failed.
        all = QTest::qWaitFor([&] {
                  return layerwatch::maximisesTakenBack > takenBefore && !window->isMaximized() &&
                         !(window->windowHandle()->windowStates() & Qt::WindowMaximized) &&
                         window->geometry() == before;
              }) &&
              all;
    }
    return all;
}

bool SavePicture(QWidget *window, const QString &path) {
    // grab() renders the widget itself rather than copying the screen, so windows lying over it do
    // not show. The format is PNG whatever the path's extension.
    return window->grab().toImage().save(path, "PNG");
}

class QtDialog : public Dialog {
public:
    explicit QtDialog(QWidget *widget) : widget_(widget) {}
    bool Is(const TForm *form) const override { return widget_ == QtWidget(form); }
    bool Visible() const override { return widget_ && widget_->isVisible(); }
    bool Centred(int tolerance) const override {
        // The distance is the horizontal and vertical offsets added together: a frame 1 pixel
        // right and 2 pixels up of the centre is 3 away, and passes only with a tolerance of 3 or
        // more.
        const QPoint offset =
            widget_->frameGeometry().center() - widget_->screen()->availableGeometry().center();
        return offset.manhattanLength() <= tolerance;
    }
    std::string Caption() const override { return S(widget_->windowTitle()); }
    std::string Text() const override {
        auto *box = qobject_cast<QMessageBox *>(widget_);
        return box ? S(box->text()) : std::string();
    }
    std::vector<std::string> Buttons() const override {
        std::vector<std::string> buttons;
        if (auto *box = qobject_cast<QMessageBox *>(widget_)) {
            for (QAbstractButton *button : box->buttons()) buttons.push_back(S(button->text()));
        } else {
            // The search goes through all nested children, so buttons inside the dialog's inner
            // widgets are listed too.
            for (QAbstractButton *button : widget_->findChildren<QAbstractButton *>())
                buttons.push_back(S(button->text()));
        }
        return buttons;
    }
    std::string DefaultButton() const override {
        for (QPushButton *button : widget_->findChildren<QPushButton *>())
            if (button->isDefault()) return S(button->text());
        return {};
    }
    bool ClickButton(const std::string &caption) override {
        for (QAbstractButton *button : widget_->findChildren<QAbstractButton *>()) {
            // The whole text must match, including any ampersand that marks a shortcut letter.
            if (button->text() == Q(caption)) {
                // The click's handlers run before click() returns, so the dialog may already be
                // closed when the caller gets true.
                button->click();
                return true;
            }
        }
        return false;
    }
    void Key(WORD key) override {
        // With no focused widget the key goes to the dialog itself. Unlike the free Key function,
        // this does not release actions waiting in Soon.
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : widget_.data(), QtKey(key));
    }
    void Close() override { widget_->close(); }
    // Qt fixes a size by making the minimum and the maximum equal.
    bool FixedSize() const override { return widget_->minimumSize() == widget_->maximumSize(); }
    bool MaximiseIsTakenBack() override { return TakenBack(widget_); }
    bool PreviewOf(const std::string &path, std::string &text, bool &picture) override {
        auto *name = widget_->findChild<QLineEdit *>("fileNameEdit");
        auto *size = widget_->findChild<QLabel *>("PreviewSize");
        auto *note = widget_->findChild<QLabel *>("PreviewNote");
        auto *shown = widget_->findChild<QLabel *>("PreviewPicture");
        // The parts are found by object name, so renaming one in the dialog makes this return
        // false, with text and picture left as they were.
        if (!name || !size || !note || !shown) return false;
        name->setText(Q(path));
        // Settled means that the loading note is gone and that at least one label says something;
        // both being empty counts as not started. A picture may give only a size and a refused
        // file only a note, so either is enough.
        const bool settled = QTest::qWaitFor(
            [&] {
                return note->text() != QStringLiteral("読み込み中…") &&
                       (!size->text().isEmpty() || !note->text().isEmpty());
            },
            120000);
        // Empty labels are left out, so a size without a note comes back as "3 × 2 ピクセル" with no
        // trailing newline. After a timeout, text and picture still report what the dialog shows,
        // which helps in reading the failure.
        QStringList lines;
        for (QLabel *label : {size, note})
            if (!label->text().isEmpty()) lines << label->text();
        text = S(lines.join(u'\n'));
        picture = !shown->pixmap().isNull();
        return settled;
    }
    bool TypeName(const std::string &path) override {
        auto *name = widget_->findChild<QLineEdit *>("fileNameEdit");
        if (!name) return false;
        name->setText(Q(path));
        return true;
    }
    bool SaveShot(const std::string &path) override { return SavePicture(widget_, Q(path)); }

    // Becomes null when Qt destroys the dialog. Visible() checks for that; most other methods need
    // the dialog to be alive still.
    QPointer<QWidget> widget_;
};

}  // namespace

// The cast holds because the dialogs handed to acts are built as QtDialog in State::Poll. The
// result is null once the dialog has been destroyed.
QWidget *QtWidgetOf(Dialog &dialog) {
    return static_cast<QtDialog &>(dialog).widget_;
}

// ---- events

void ProcessEvents() {
    QCoreApplication::processEvents();
}

bool WaitUntil(const std::function<bool()> &condition, int safetyMs) {
    // A condition that already holds returns true at once, without any events being processed.
    return QTest::qWaitFor(condition, safetyMs);
}

void Soon(std::function<void()> action) {
    // Only stores the action; ArmSoon, called by the input functions below, starts it.
    SoonPending().push_back(std::move(action));
}

void Post(std::function<void()> action) {
    QTimer::singleShot(0, std::move(action));
}

// ---- windows

bool ShowAndActivate(TForm *form) {
    form->Show();
    return QTest::qWaitForWindowActive(QtWidget(form));
}

bool Shown(const TControl *control) {
    return !QtWidget(control)->isHidden();
}

bool WindowVisible(const TForm *form) {
    return QtWidget(form)->isVisible();
}

bool Enabled(const TControl *control) {
    // Also false when a container of the control is disabled, since Qt passes that down to the
    // children.
    return QtWidget(control)->isEnabled();
}

std::string Text(const TControl *control) {
    QWidget *w = QtWidget(control);
    // Windows are sorted out first because their text is the title; the rest goes by widget type,
    // and a type not handled here gives an empty string.
    if (w->isWindow()) return S(w->windowTitle());
    if (auto *label = qobject_cast<QLabel *>(w)) return S(label->text());
    if (auto *button = qobject_cast<QAbstractButton *>(w)) return S(button->text());
    if (auto *edit = qobject_cast<QLineEdit *>(w)) return S(edit->text());
    return {};
}

Rect Geometry(const TControl *control) {
    const QRect r = QtWidget(control)->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

Rect WindowGeometry(const TForm *form) {
    const QRect r = QtWidget(form)->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void ResizeWindow(TForm *form, int width, int height) {
    QtWidget(form)->resize(width, height);
    // Lets the layout work that the resize has posted take place before the caller reads any
    // geometry.
    QCoreApplication::processEvents();
}

namespace {
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) : widget_(widget) { widget->installEventFilter(this); }
    ~PaintCounter() override {
        if (widget_) widget_->removeEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // False lets the event go on to the widget, so counting does not keep it from painting.
        return false;
    }

private:
    QPointer<QWidget> widget_;
};
}  // namespace

bool Repaints(TControl *control) {
    QWidget *widget = QtWidget(control);
    // A scrolled view paints on its viewport.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget)) widget = area->viewport();
    PaintCounter counter(widget);
    // update() only schedules a paint, so the counter must be in place before events are
    // processed. A hidden widget gets no paint event, and the wait then ends in false.
    widget->update();
    return QTest::qWaitFor([&] { return counter.paints > 0; });
}

TitleButtons TitleButtonsOf(const TForm *form) {
    const Qt::WindowFlags flags = QtWidget(form)->windowFlags();
    return {bool(flags & Qt::WindowMinimizeButtonHint), bool(flags & Qt::WindowMaximizeButtonHint),
            bool(flags & Qt::WindowCloseButtonHint)};
}

void MoveWindow(TForm *form, int left, int top) {
    // move() places the outer frame's corner, while WindowGeometry reports the client area's
    // corner, so the two can differ by the frame and title bar.
    QtWidget(form)->move(left, top);
}

bool HasPicture(const TImage *image) {
    auto *label = qobject_cast<QLabel *>(QtWidget(image));
    return label && !label->pixmap().isNull();
}

bool HasNative(const TControl *control) {
    return QtWidget(control) != nullptr;
}

std::function<bool()> NativeAlive(const TControl *control) {
    // The returned test holds its own guarded pointer to the widget and does not touch the
    // control, which is why it can outlive the control.
    QPointer<QWidget> widget = QtWidget(control);
    return [widget] { return !widget.isNull(); };
}

bool MaximiseIsTakenBack(TForm *form) {
    return TakenBack(QtWidget(form));
}

// ---- focus and keys

bool Focus(TControl *control) {
    QWidget *window = QtWidget(control)->window();
    // The window has to be active first: until then setFocus only notes the wish, and
    // focusWidget() would not return the control.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) return false;
    QtWidget(control)->setFocus();
    return QApplication::focusWidget() == QtWidget(control);
}

TControl *Focused() {
    // The focus can sit on an inner widget that has no control of its own, so the search climbs
    // the parents until one belongs to a control.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (TControl *control = QtControl(w)) return control;
    return nullptr;
}

void Key(WORD key, TShiftState shift) {
    ArmSoon();
    QWidget *focus = QApplication::focusWidget();
    // A failed assertion leaves only this function; the calling test runs on.
    ASSERT_NE(focus, nullptr) << "no control has the focus";
    // The key is delivered before this returns. If it opens a modal dialog, the call comes back
    // only when the dialog has closed, so the answers must be set up beforehand.
    QTest::keyClick(focus, QtKey(key), QtModifiers(shift));
}

void Type(const std::string &text) {
    ArmSoon();
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no control has the focus";
    QTest::keyClicks(focus, Q(text));
}

bool HasSelectedText(const TEdit *edit) {
    return static_cast<QLineEdit *>(QtWidget(edit))->hasSelectedText();
}

// ---- mouse

void Click(TControl *control) {
    ArmSoon();
    QTest::mouseClick(QtWidget(control), Qt::LeftButton);
}

void ClickItem(TListBox *list, int index, TShiftState shift) {
    ArmSoon();
    QListWidget *w = ListOf(list);
    // Item rectangles are in the viewport's coordinates, so the click goes to the viewport, not to
    // the list. The item must be scrolled into view, or the point falls outside.
    const QPoint at = w->visualItemRect(w->item(index)).center();
    QTest::mouseClick(w->viewport(), Qt::LeftButton, QtModifiers(shift), at);
}

void DoubleClickItem(TListBox *list, int index) {
    ArmSoon();
    QListWidget *w = ListOf(list);
    const QPoint at = w->visualItemRect(w->item(index)).center();
    QTest::mouseDClick(w->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

std::vector<std::string> Items(const TListBox *list) {
    std::vector<std::string> items;
    QListWidget *w = ListOf(list);
    for (int i = 0; i < w->count(); ++i) items.push_back(S(w->item(i)->text()));
    return items;
}

std::vector<int> Selection(const TListBox *list) {
    std::vector<int> selected;
    QListWidget *w = ListOf(list);
    // Walking the rows gives the indexes in ascending order, whatever order they were selected in.
    for (int i = 0; i < w->count(); ++i)
        if (w->item(i)->isSelected()) selected.push_back(i);
    return selected;
}

// ---- menus

namespace {
MenuEntry EntryOf(QAction *action) {
    MenuEntry entry;
    entry.caption = S(action->text());
    entry.separator = action->isSeparator();
    entry.checked = action->isChecked();
    entry.enabled = action->isEnabled();
    // An item without a menu ends the recursion; one with a submenu brings its whole tree along.
    if (QMenu *menu = action->menu())
        for (QAction *item : menu->actions()) entry.items.push_back(EntryOf(item));
    return entry;
}
}  // namespace

std::vector<MenuEntry> MenuBar(const TForm *form) {
    std::vector<MenuEntry> titles;
    auto *bar = QtWidget(form)->findChild<QMenuBar *>();
    if (!bar) return titles;
    for (QAction *title : bar->actions()) titles.push_back(EntryOf(title));
    return titles;
}

void ChooseMenu(TForm *form, TMenuItem *item) {
    ArmSoon();
    auto *bar = QtWidget(form)->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    // The item must sit directly under a menu bar title, since its parent is taken as the title to
    // open.
    QAction *title = QtAction(item->Parent());
    QMenu *menu = title->menu();
    ASSERT_NE(menu, nullptr);
    bar->setActiveAction(title);
    // The menu must be on screen before its items are measured and clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QRect where = menu->actionGeometry(QtAction(item));
    // An item that this menu does not show has no valid rectangle.
    ASSERT_TRUE(where.isValid());
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, where.center());
    QCoreApplication::processEvents();
}

void SendMenuCommand(TForm *, TMenuItem *item) {
    ArmSoon();
    // Goes straight to the action without opening a menu. The command runs inside this call, so a
    // ModalAnswers for any dialog it opens must already exist.
    QtAction(item)->trigger();
}

// ---- drops

void DropFiles(TControl *over, const std::vector<std::string> &paths) {
    ArmSoon();
    QMimeData mime;
    QList<QUrl> urls;
    // The paths are file names in the system's own encoding, hence decodeName and not Q.
    for (const std::string &p : paths) urls << QUrl::fromLocalFile(QFile::decodeName(p.c_str()));
    mime.setUrls(urls);
    mime.setText("dropped text");  // an edit box would take this, were drops on
    QWidget *widget = QtWidget(over);
    // The events go to the native window so that Qt itself finds the widget under the point, as in
    // a real drop. The window must have been shown, or it has no handle.
    QWindow *window = widget->window()->windowHandle();
    // A child's centre is converted to window coordinates: one at (10, 40) sized 100 by 20,
    // directly in the window, has its centre at (49, 9) and is hit at (59, 49).
    const QPointF at =
        widget->isWindow() ? QPointF(20, 150) : widget->mapTo(widget->window(), widget->rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The enter event must come first, because Qt hands the drop to the widget that accepted the
    // drag.
    QCoreApplication::sendEvent(window, &enter);
    ASSERT_TRUE(enter.isAccepted()) << "drag over " << over->Name() << " refused";
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns after the drop has been handled, so mime can live on the stack.
    QCoreApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
}

// ---- modal dialogs

struct ModalAnswers::State {
    std::vector<Act> acts;
    // Both the index of the next act and the number of acts begun.
    size_t next = 0;
    QPointer<QWidget> last;
    QTimer poll, safety;

    void Poll() {
        // Once the acts are used up, a further dialog is left open for the safety timer to close.
        if (next >= acts.size()) return;
        // The previous dialog must be gone first; a new one can reuse its address.
        if (last && last->isVisible()) return;
        QWidget *open = QApplication::activeModalWidget();
        if (!open || !open->isVisible() || open == last) return;
        // Keys go to the focus widget, which an inactive window does not have.
        if (!open->isActiveWindow()) {
            // Activation may take a while, so this only asks for it; a later poll looks again.
            open->activateWindow();
            return;
        }
        last = open;
        QtDialog dialog(open);
        // last and next are both updated before the act runs, so a poll arriving while the act
        // processes events does not answer the same dialog twice.
        acts[next++](dialog);
    }
};

ModalAnswers::ModalAnswers(std::vector<Act> acts, int safetyMs) : state_(std::make_unique<State>()) {
    // The timers' lambdas keep this raw pointer. That works because the state stays at one heap
    // address and owns the timers, which end with it.
    State *s = state_.get();
    s->acts = std::move(acts);
    QObject::connect(&s->poll, &QTimer::timeout, [s] { s->Poll(); });
    // The timer also fires inside a dialog's own event loop; that is how a dialog gets answered
    // while the test's thread is blocked in the call that opened it.
    s->poll.start(5);
    s->safety.setSingleShot(true);
    QObject::connect(&s->safety, &QTimer::timeout, [s] {
        s->poll.stop();
        // Running out of time with no modal dialog open is not a failure here; the test sees it
        // through answered().
        if (QWidget *open = QApplication::activeModalWidget()) {
            ADD_FAILURE() << "a modal dialog was not answered in time";
            // done(0) ends a QDialog's loop with the rejected result; other widgets can only be
            // asked to close.
            if (auto *dialog = qobject_cast<QDialog *>(open))
                dialog->done(0);
            else
                open->close();
        }
    });
    // One period covers all the acts together, counted from construction, not one period for each
    // dialog.
    s->safety.start(safetyMs);
}

ModalAnswers::~ModalAnswers() {
    state_->poll.stop();
    state_->safety.stop();
}

int ModalAnswers::answered() const {
    // An act counts as soon as it starts. The destructor does not report acts left over, so a test
    // has to compare this with the number it gave.
    return static_cast<int>(state_->next);
}

// ---- pictures

bool SaveShot(TForm *form, const std::string &pathWithoutExtension, std::string *written) {
    const std::string path = pathWithoutExtension + ".png";
    // Set before saving, so the name is there even when the save fails.
    if (written) *written = path;
    return SavePicture(QtWidget(form), Q(path));
}

int ColoursIn(const std::string &path, int limit) {
    // A file that cannot be read gives an empty image, and the result is 0.
    const QImage image(Q(path));
    QSet<QRgb> colours;
    // Both loops stop at the limit, so with the default a result of 16 means 16 colours or more.
    for (int y = 0; y < image.height() && colours.size() < limit; ++y)
        for (int x = 0; x < image.width() && colours.size() < limit; ++x) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

}  // namespace driver
