// The controls on Qt Widgets.
#include "vcl/Controls.h"

#include <QCollator>
#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVariant>
#include <algorithm>
#include <stdexcept>

#include "qt/QtBridge.h"
#include "vcl/Forms.h"

namespace {

using vclqt::Q;
using vclqt::S;

// Name of the dynamic property that leads from a widget back to its control. TControl's
// constructor stores the control's address there as a quintptr, ControlOf reads it, and the
// destructor clears it before the widget is deleted.
const char *const kControlProperty = "tavelinControl";

// The control's widget as the class Qt made it.
template <class Widget>
Widget *As(const TControl *control) {
    // The cast is unchecked, so Widget has to be the class that the control's constructor passed
    // to NewNative.
    return static_cast<Widget *>(QtWidget(control));
}

}  // namespace

// Turns a widget's input events into the control's events.
class InputFilter : public QObject {
public:
    // Bits, so that one filter can watch both kinds of input.
    enum Kind { Keys = 1, Mouse = 2 };
    InputFilter(TControl *control, int kinds, QObject *parent)
        : QObject(parent), control_(control), kinds_(kinds) {}
    // The filter on the control's own widget tells the control when Qt
    // deletes that widget.
    ~InputFilter() override {
        // After Detach the control is deleting the widget itself, and there is nothing left to
        // report.
        if (!control_) return;
        auto *native = VclBackend::NativeOf(control_);
        // A list box has a second filter on its viewport. That one is not native->filter, so its
        // end does not mark the widget as gone.
        if (native->filter == this) native->widget = nullptr;
    }
    void Detach() { control_ = nullptr; }

    // Returning true swallows the event, returning false lets the widget handle it. Only a key
    // press whose handler cleared the key is swallowed; a double click still reaches the widget
    // after OnDblClick has run.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!control_) return false;
        if ((kinds_ & Keys) && event->type() == QEvent::KeyPress && control_->OnKeyDown) {
            auto *keyEvent = static_cast<QKeyEvent *>(event);
            WORD key = vclqt::VirtualKey(keyEvent->key());
            // A key without a counterpart in VirtualKey goes straight to the widget and the
            // handler does not hear of it. Leaving here also keeps such a key from being taken for
            // one that the handler cleared.
            if (key == 0) return false;
            const TShiftState shift = vclqt::ShiftState(keyEvent->modifiers());
            vclqt::CallGuarded([&] { control_->OnKeyDown(control_, key, shift); });
            return key == 0;  // a handler that clears the key keeps it from the control
        }
        if ((kinds_ & Mouse) && event->type() == QEvent::MouseButtonDblClick && control_->OnDblClick) {
            vclqt::CallGuarded([&] { control_->OnDblClick(control_); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Not owned; nullptr after Detach, which both the destructor and eventFilter test for.
    TControl *control_;
    int kinds_;
};

namespace vclqt {

// A widget without the property yields an invalid QVariant, whose value is 0, so the result is
// nullptr. Parents are not searched: a viewport or another inner widget does not lead to its
// control.
TControl *ControlOf(const QWidget *widget) {
    if (!widget) return nullptr;
    return reinterpret_cast<TControl *>(widget->property(kControlProperty).value<quintptr>());
}

// A handle here is simply the widget's address, as TWinControl::Handle hands it out.
QWidget *WidgetOf(HWND handle) {
    return reinterpret_cast<QWidget *>(handle);
}

// Returns 0 for a key that has no counterpart, which callers use as "no key". The function keys
// are mapped by their distance from F1: Qt::Key_F5 becomes VK_F1 + 4.
WORD VirtualKey(int qtKey) {
    if ((qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z))
        return static_cast<WORD>(qtKey);  // the same codes on both sides
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return static_cast<WORD>(VK_F1 + (qtKey - Qt::Key_F1));
    switch (qtKey) {
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Tab:
            return VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Delete:
            return VK_DELETE;
        default:
            return 0;
    }
}

// Modifiers other than these three, such as the keypad flag, are dropped.
TShiftState ShiftState(int qtModifiers) {
    TShiftState shift = 0;
    if (qtModifiers & Qt::ShiftModifier) shift |= ssShift;
    if (qtModifiers & Qt::AltModifier) shift |= ssAlt;
    if (qtModifiers & Qt::ControlModifier) shift |= ssCtrl;
    return shift;
}

// The reverse of VirtualKey, with the modifiers added: scCtrl together with 'S' gives Qt::CTRL |
// Qt::Key_S. The low byte holds the key code and the flags are tested on the whole value. An
// unknown code gives 0, without any modifiers.
int QtKeyOfShortCut(TShortCut shortcut) {
    const int code = shortcut & 0xFF;
    int key = 0;
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) {
        key = code;
    } else if (code >= VK_F1 && code <= VK_F12) {
        key = Qt::Key_F1 + (code - VK_F1);
    } else {
        // Each candidate is run through VirtualKey, so the pairs are written down only there. A
        // named key added to that switch must be added here too. Key_Enter is left out because it
        // shares VK_RETURN with Key_Return, and a shortcut needs one definite key.
        for (int candidate : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space,
                              Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home, Qt::Key_Left,
                              Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Insert, Qt::Key_Delete}) {
            if (VirtualKey(candidate) == code) key = candidate;
        }
    }
    if (!key) return 0;
    if (shortcut & scShift) key |= Qt::SHIFT;
    if (shortcut & scCtrl) key |= Qt::CTRL;
    if (shortcut & scAlt) key |= Qt::ALT;
    return key;
}

}  // namespace vclqt

// The result is nullptr once Qt has deleted the widget, because the control's InputFilter clears
// the pointer.
QWidget *QtWidget(const TControl *control) {
    return VclBackend::NativeOf(control)->widget;
}

TControl *QtControl(const QWidget *widget) {
    return vclqt::ControlOf(widget);
}

// The area that child controls are placed in: the control's own widget or one inside it.
QWidget *QtClientWidget(const TWinControl *control) {
    return VclBackend::NativeOf(control)->client;
}

// ---- TControl

TControl::TControl(TComponent *owner, std::unique_ptr<Native> native)
    : TComponent(owner), native_(std::move(native)) {
    QWidget *widget = native_->widget;
    // A plain integer type is stored because it needs no registration with QVariant; ControlOf
    // casts it back.
    widget->setProperty(kControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    // A scrolled view gets its mouse input on its viewport; its control
    // watches that itself.
    const bool scrolled = qobject_cast<QAbstractScrollArea *>(widget) != nullptr;
    // The widget is the filter's parent, so both die together. That is how the filter's destructor
    // learns that the widget is going.
    native_->filter =
        new InputFilter(this, scrolled ? InputFilter::Keys : InputFilter::Keys | InputFilter::Mouse, widget);
    widget->installEventFilter(native_->filter);
    // An owner that can hold controls becomes the parent as well; with another owner, the control
    // has no parent until SetParent is called.
    if (auto *parent = dynamic_cast<TWinControl *>(owner)) SetParent(parent);
}

// Handles both orders of destruction. If Qt deleted the widget first, the filter has already set
// the pointer to nullptr and only the parent's list needs care. Otherwise the widget is still
// there and is deleted here, after its ways back to this control have been cut.
TControl::~TControl() {
    if (parent_) parent_->RemoveControl(this);
    // A form deletes its widget tree before its components. A control that
    // dies first takes its widget, and every filter and connection that
    // points back here, with it.
    if (QWidget *widget = native_->widget) {
        static_cast<InputFilter *>(native_->filter)->Detach();
        widget->setProperty(kControlProperty, QVariant());
        delete widget;
    }
}

void TControl::SetName(const std::string &name) {
    TComponent::SetName(name);
    native_->widget->setObjectName(Q(name));
}

// Moves the control between the parents' lists and its widget into the new parent's client area.
// Setting the same parent again returns early, so the control is not listed twice.
void TControl::SetParent(TWinControl *parent) {
    if (parent_ == parent) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (parent_) {
        native_->widget->setParent(QtClientWidget(parent_));
        native_->widget->setVisible(visible_);  // reparenting hides a widget
        parent_->InsertControl(this);
    }
}

// The right and bottom margins that ApplyAnchors works from are measured here, against the
// parent's client size at the time of the call. The parent should therefore be set, and have its
// designed size, before the bounds are.
void TControl::SetBounds(int left, int top, int width, int height) {
    native_->widget->setGeometry(left, top, width, height);
    if (parent_) {
        rightMargin_ = parent_->ClientWidth() - (left + width);
        bottomMargin_ = parent_->ClientHeight() - (top + height);
    }
}

int TControl::Left() const {
    return native_->widget->x();
}
int TControl::Top() const {
    return native_->widget->y();
}
int TControl::Width() const {
    return native_->widget->width();
}
int TControl::Height() const {
    return native_->widget->height();
}
void TControl::SetVisible(bool visible) {
    // Kept apart from the widget's own state, because SetParent has to restore it after
    // reparenting.
    visible_ = visible;
    native_->widget->setVisible(visible);
}
bool TControl::Enabled() const {
    return native_->widget->isEnabled();
}
void TControl::SetEnabled(bool enabled) {
    native_->widget->setEnabled(enabled);
}
// isHidden() asks only whether this widget itself is hidden, so the window's visibility is tested
// separately: before a form is shown its controls cannot take the focus.
bool TControl::CanFocus() const {
    return native_->widget->isEnabled() && !native_->widget->isHidden() &&
           native_->widget->window()->isVisible();
}
void TControl::SetFocus() {
    // Not a tab focus: an edit box keeps its text unselected.
    native_->widget->setFocus(Qt::OtherFocusReason);
}

// ---- TWinControl

class AnchorFilter : public QObject {
public:
    // Watches the client area, not the outer widget, because the margins are measured from the
    // client size. The client area is the filter's parent.
    AnchorFilter(TWinControl *control, QObject *parent) : QObject(parent), control_(control) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Qt sends the resize event once the new size is in place, so ClientWidth and ClientHeight
        // already return the new values.
        if (event->type() == QEvent::Resize) VclBackend::ApplyAnchors(control_);
        return QObject::eventFilter(watched, event);
    }

private:
    TWinControl *control_;
};

TWinControl::TWinControl(TComponent *owner, std::unique_ptr<Native> native)
    : TControl(owner, std::move(native)) {
    QWidget *client = QtClientWidget(this);
    native_->anchors = new AnchorFilter(this, client);
    client->installEventFilter(native_->anchors);
}

// Runs before ~TControl deletes the widget. Clearing parent_ stops the controls that are left from
// calling RemoveControl on a destroyed parent, and deleting the anchor filter stops a late resize
// from reaching a half-destroyed object. If the widget is already gone, the filter went with it
// and must not be deleted again.
TWinControl::~TWinControl() {
    // Controls still placed here outlive it only in their bookkeeping.
    for (TControl *control : controls_) control->parent_ = nullptr;
    if (QtWidget(this)) delete native_->anchors;  // the client area is the widget or inside it
}

HWND TWinControl::Handle() const {
    return reinterpret_cast<HWND>(QtWidget(this));
}
int TWinControl::ClientWidth() const {
    return QtClientWidget(this)->width();
}
int TWinControl::ClientHeight() const {
    return QtClientWidget(this)->height();
}

// Links neighbours pair by pair from the front. The order of the calls matters, because each one
// places the second widget right after the first. With fewer than two controls nothing happens.
void TWinControl::UpdateTabChain() {
    const auto ordered = TabOrderList();
    for (size_t i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(QtWidget(ordered[i - 1]), QtWidget(ordered[i]));
}

// Restores each control's distance to the right and bottom edges after a resize. Say a control has
// left 300 and width 80 in a client area 400 wide: its right margin is 20. At a client width of
// 500 its right edge belongs at 480. With akLeft it is stretched to width 180; without, it moves
// to left 400 and keeps its width.
void TWinControl::ApplyAnchors() {
    for (TControl *c : controls_) {
        const TAnchors a = c->Anchors();
        QRect r = QtWidget(c)->geometry();
        if (a & akRight) {
            const int right = ClientWidth() - c->rightMargin_;
            // QRect::right() is left + width - 1, hence the - 1 here and for the bottom edge.
            if (a & akLeft)
                r.setRight(right - 1);
            else
                r.moveRight(right - 1);
        }
        if (a & akBottom) {
            const int bottom = ClientHeight() - c->bottomMargin_;
            if (a & akTop)
                r.setBottom(bottom - 1);
            else
                r.moveBottom(bottom - 1);
        }
        // A stretched control whose edge would pass its left or top side shrinks to nothing
        // instead of getting a negative size.
        if (r.width() < 0) r.setWidth(0);
        if (r.height() < 0) r.setHeight(0);
        // Sets the geometry directly and not through SetBounds, which would measure the margins
        // anew. They stay as last designed, so repeated resizes add up no error.
        QtWidget(c)->setGeometry(r);
    }
}

// ---- TLabel

TLabel::TLabel(TComponent *owner) : TControl(owner, VclBackend::NewNative(new QLabel)) {
    // Otherwise Qt would guess the format, and a caption that looks like HTML would be shown as
    // markup.
    As<QLabel>(this)->setTextFormat(Qt::PlainText);
    As<QLabel>(this)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

std::string TLabel::Caption() const {
    return S(As<QLabel>(this)->text());
}

// The margins are taken from the designed width first; the widening that may follow does not
// change them.
void TLabel::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    FitCaption();
}

void TLabel::SetCaption(const std::string &caption) {
    As<QLabel>(this)->setText(Q(caption));
    FitCaption();
}

// Only ever widens: at width 80, a caption that needs 95 makes the label 95 wide, and a later
// caption that needs 60 leaves it so. SetBounds goes back to the given width before fitting again.
void TLabel::FitCaption() {
    // The design font's substitute can be wider; a caption is never cut.
    QLabel *label = As<QLabel>(this);
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    if (needed > label->width()) label->resize(needed, label->height());
}

// ---- TEdit

TEdit::TEdit(TComponent *owner) : TControl(owner, VclBackend::NewNative(new QLineEdit)) {
    // An edit box would take a file drop that also carries text; drops
    // belong to the form.
    As<QLineEdit>(this)->setAcceptDrops(false);
}

std::string TEdit::Text() const {
    return S(As<QLineEdit>(this)->text());
}
void TEdit::SetText(const std::string &text) {
    As<QLineEdit>(this)->setText(Q(text));
}

// Only imClose changes how the box behaves; any other mode is stored and gives the input method
// back with its hints cleared.
void TEdit::SetImeMode(TImeMode mode) {
    imeMode_ = mode;
    auto *edit = As<QLineEdit>(this);
    const bool close = mode == imClose;
    // Without the attribute Qt hands the box plain key events, never a
    // preedit. The hints only prefer numbers: "-" stays typeable.
    edit->setAttribute(Qt::WA_InputMethodEnabled, !close);
    edit->setInputMethodHints(close ? Qt::ImhPreferNumbers | Qt::ImhPreferLatin | Qt::ImhNoPredictiveText
                                    : Qt::ImhNone);
}

// ---- TButton

TButton::TButton(TComponent *owner) : TControl(owner, VclBackend::NewNative(new QPushButton)) {
    QPushButton *button = As<QPushButton>(this);
    // In a dialog Qt would make a focused button the default one; this leaves the choice to
    // SetDefault.
    button->setAutoDefault(false);
    // With the button as context the connection ends when the button is deleted, so the captured
    // this is not used after that.
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

std::string TButton::Caption() const {
    return S(As<QPushButton>(this)->text());
}
void TButton::SetCaption(const std::string &caption) {
    As<QPushButton>(this)->setText(Q(caption));
}
void TButton::SetDefault(bool isDefault) {
    As<QPushButton>(this)->setDefault(isDefault);
}
bool TButton::Default() const {
    return As<QPushButton>(this)->isDefault();
}

// ---- TListBox

namespace {

// Rows as tall as the designed item height, or as the font's real line
// when that is taller, so that no underscore or descender is cut. Each row
// is as wide as the list, so a long path is shortened rather than scrolled.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(int height, QObject *parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override {
        // The width of 1 keeps a long text from asking for more than the list has. For the height,
        // a designed 16 with a font line of 19 gives 19, and 0 leaves it to the font.
        return QSize(1, std::max(height_, QFontMetrics(option.font).height()));
    }

private:
    int height_;
};

}  // namespace

// Shows the list widget's rows as strings. The widget is the only store, so there is no second
// copy to keep in step.
class ItemList : public TStrings {
public:
    explicit ItemList(TListBox *box) : box_(box) {}
    int Count() const override { return As<QListWidget>(box_)->count(); }
    std::string Strings(int index) const override {
        Check(index);
        return S(As<QListWidget>(box_)->item(index)->text());
    }
    // Returns the row where the text ended up, which in a sorted list need not be the last. The
    // search takes the existing rows to be in order. Adding "b" to a, b, b, c: low 0 and high 4
    // give mid 2, equal, so low is 3; then mid 3 is "c", so high is 3, and the new row goes in at
    // 3, after its equals.
    int Add(const std::string &text) override {
        const QString item = Q(text);
        int at = Count();
        if (box_->Sorted()) {
            // Upper bound: after every item that sorts before or with it.
            int low = 0, high = Count();
            while (low < high) {
                const int mid = (low + high) / 2;
                if (Compare(As<QListWidget>(box_)->item(mid)->text(), item) <= 0)
                    low = mid + 1;
                else
                    high = mid;
            }
            at = low;
        }
        auto *row = new QListWidgetItem(item);
        row->setToolTip(item);  // whole, also when the row shows it shortened
        // The list widget owns the row from here on.
        As<QListWidget>(box_)->insertItem(at, row);
        return at;
    }
    void Delete(int index) override {
        Check(index);
        // takeItem hands the row back to the caller, so it has to be deleted here.
        delete As<QListWidget>(box_)->takeItem(index);
    }
    void Clear() override { As<QListWidget>(box_)->clear(); }

private:
    // Case folded first: under the C locale a collator ignores its
    // case-insensitivity setting.
    int Compare(const QString &a, const QString &b) const {
        const int c = VclBackend::CollatorOf(box_).compare(a.toCaseFolded(), b.toCaseFolded());
        return c != 0 ? c : a.compare(b);
    }
    // QListWidget::item returns a null pointer for a row that does not exist, so this has to run
    // before the result is used.
    void Check(int index) const {
        if (index < 0 || index >= Count()) throw std::out_of_range("list index out of bounds");
    }
    TListBox *box_;
};

// The native_ set here is the list box's own and holds the collator; the widget belongs to the
// native_ of TControl, which As goes through.
TListBox::TListBox(TComponent *owner)
    : TControl(owner, VclBackend::NewNative(new QListWidget)),
      native_(std::make_unique<Native>()),
      items_(std::make_unique<ItemList>(this)) {
    native_->collator.setCaseSensitivity(Qt::CaseInsensitive);
    QListWidget *list = As<QListWidget>(this);
    // Mouse input lands on the viewport, not on the list itself.
    list->viewport()->installEventFilter(new InputFilter(this, InputFilter::Mouse, list->viewport()));
    // Qt may then measure one row and use its size for them all, which holds because RowDelegate's
    // height does not depend on the row.
    list->setUniformItemSizes(true);
    // A long path keeps its file name in sight: shortened in the middle.
    list->setTextElideMode(Qt::ElideMiddle);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lays the rows out again when the list is resized, so that their width follows it.
    list->setResizeMode(QListView::Adjust);
    list->setItemDelegate(new RowDelegate(0, list));
    // Drops pass through to the form.
    list->setAcceptDrops(false);
    list->viewport()->setAcceptDrops(false);
}

TListBox::~TListBox() = default;

bool TListBox::Selected(int index) const {
    if (index < 0 || index >= As<QListWidget>(this)->count())
        throw std::out_of_range("list index out of bounds");
    return As<QListWidget>(this)->item(index)->isSelected();
}

void TListBox::SetSelected(int index, bool selected) {
    if (index < 0 || index >= As<QListWidget>(this)->count())
        throw std::out_of_range("list index out of bounds");
    As<QListWidget>(this)->item(index)->setSelected(selected);
}

int TListBox::SelCount() const {
    return static_cast<int>(As<QListWidget>(this)->selectedItems().size());
}

// Rows already in the list are not moved. Set this while the list is empty, since the search in
// ItemList::Add relies on their order.
void TListBox::SetSorted(bool sorted) {
    sorted_ = sorted;
}

void TListBox::SetMultiSelect(bool multiSelect) {
    As<QListWidget>(this)->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection
                                                        : QAbstractItemView::SingleSelection);
}

void TListBox::SetItemHeight(int height) {
    QListWidget *list = As<QListWidget>(this);
    QAbstractItemDelegate *old = list->itemDelegate();
    list->setItemDelegate(new RowDelegate(height, list));
    // Deleted only after the new delegate is in place, so the view does not point to a dead one.
    // The view does not own its delegate; the parent test makes sure that this one belongs to the
    // list.
    if (old && old->parent() == list) delete old;
}

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent *owner) : TControl(owner, VclBackend::NewNative(new QProgressBar)) {
    As<QProgressBar>(this)->setTextVisible(false);
    As<QProgressBar>(this)->setRange(0, 100);
    // A new QProgressBar has no progress yet and reports a value below its minimum; this makes
    // Position() start at 0.
    As<QProgressBar>(this)->setValue(0);
}

void TProgressBar::SetMin(int value) {
    As<QProgressBar>(this)->setMinimum(value);
}
void TProgressBar::SetMax(int value) {
    As<QProgressBar>(this)->setMaximum(value);
}
int TProgressBar::Min() const {
    return As<QProgressBar>(this)->minimum();
}
int TProgressBar::Max() const {
    return As<QProgressBar>(this)->maximum();
}
// Qt ignores a value outside the range, so Min and Max have to be set before a position that needs
// them.
void TProgressBar::SetPosition(int value) {
    As<QProgressBar>(this)->setValue(value);
}
int TProgressBar::Position() const {
    return As<QProgressBar>(this)->value();
}

// ---- TPanel

namespace {

// Two one-pixel bevels, outer then inner, each raised or lowered.
class PanelWidget : public QWidget {
public:
    TBevelCut inner = bvNone;
    TBevelCut outer = bvRaised;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        QRect r = rect();
        // The rectangle shrinks only after a bevel has been drawn. On a 100 by 50 panel the outer
        // one runs from (0, 0) to (99, 49) and the inner one from (1, 1) to (98, 48); without an
        // outer bevel the inner one takes the edge.
        for (TBevelCut cut : {outer, inner}) {
            if (cut == bvNone) continue;
            const QColor light = palette().color(QPalette::Light);
            const QColor dark = palette().color(QPalette::Dark);
            const QColor topLeft = cut == bvRaised ? light : dark;
            const QColor bottomRight = cut == bvRaised ? dark : light;
            painter.setPen(topLeft);
            painter.drawLine(r.topLeft(), r.topRight());
            painter.drawLine(r.topLeft(), r.bottomLeft());
            // Drawn second, so the bottom left and top right corner pixels get this colour.
            painter.setPen(bottomRight);
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
            r.adjust(1, 1, -1, -1);
        }
    }
};

}  // namespace

TPanel::TPanel(TComponent *owner) : TWinControl(owner, VclBackend::NewNative(new PanelWidget)) {}

void TPanel::SetBevelInner(TBevelCut cut) {
    As<PanelWidget>(this)->inner = cut;
    // The bevels are plain fields, so a change shows only once a repaint has been asked for.
    QtWidget(this)->update();
}

void TPanel::SetBevelOuter(TBevelCut cut) {
    As<PanelWidget>(this)->outer = cut;
    QtWidget(this)->update();
}

// ---- TIcon, TImage

TIcon::TIcon() : native_(std::make_unique<Native>()) {}
TIcon::~TIcon() = default;
// Each TIcon has a Native of its own, so loading another file into a copy leaves the original as
// it was.
TIcon::TIcon(const TIcon &other) : native_(std::make_unique<Native>(*other.native_)) {}
TIcon &TIcon::operator=(const TIcon &other) {
    *native_ = *other.native_;
    return *this;
}

bool TIcon::LoadFromFile(const std::string &path) {
    QIcon icon(Q(path));
    // QIcon accepts a path that cannot be read without being null, so the sizes it offers are the
    // test. On failure the icon held before stays.
    if (icon.availableSizes().isEmpty()) return false;
    native_->icon = icon;
    return true;
}

bool TIcon::Empty() const {
    return native_->icon.isNull();
}

TImage::TImage(TComponent *owner) : TControl(owner, VclBackend::NewNative(new QLabel)) {
    As<QLabel>(this)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::SetPicture(const TIcon &icon) {
    // QIcon may return a smaller pixmap than asked for but does not enlarge one; a small icon then
    // sits at the top left.
    As<QLabel>(this)->setPixmap(VclBackend::IconOf(icon).pixmap(32, 32));
}
