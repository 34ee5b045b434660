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

#include "vcl/Forms.h"
#include "vcl/QtBridge.h"

namespace {

using vclqt::Q;
using vclqt::S;

const char *const kControlProperty = "tavelinControl";

}  // namespace

// Turns a widget's input events into the control's events.
class InputFilter : public QObject {
public:
    enum Kind { Keys = 1, Mouse = 2 };
    InputFilter(TControl *control, int kinds, QObject *parent)
        : QObject(parent), control_(control), kinds_(kinds) {}
    // The filter on the control's own widget tells the control when Qt
    // deletes that widget.
    ~InputFilter() override {
        if (control_ && control_->filter_ == this) control_->widget_ = nullptr;
    }
    void Detach() { control_ = nullptr; }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!control_) return false;
        if ((kinds_ & Keys) && event->type() == QEvent::KeyPress && control_->OnKeyDown) {
            auto *keyEvent = static_cast<QKeyEvent *>(event);
            WORD key = vclqt::VirtualKey(keyEvent->key());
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
    TControl *control_;
    int kinds_;
};

namespace vclqt {

TControl *ControlOf(const QWidget *widget) {
    if (!widget) return nullptr;
    return reinterpret_cast<TControl *>(widget->property(kControlProperty).value<quintptr>());
}

QWidget *WidgetOf(HWND handle) {
    return reinterpret_cast<QWidget *>(handle);
}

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

TShiftState ShiftState(int qtModifiers) {
    TShiftState shift = 0;
    if (qtModifiers & Qt::ShiftModifier) shift |= ssShift;
    if (qtModifiers & Qt::AltModifier) shift |= ssAlt;
    if (qtModifiers & Qt::ControlModifier) shift |= ssCtrl;
    return shift;
}

int QtKeyOfShortCut(TShortCut shortcut) {
    const int code = shortcut & 0xFF;
    int key = 0;
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) {
        key = code;
    } else if (code >= VK_F1 && code <= VK_F12) {
        key = Qt::Key_F1 + (code - VK_F1);
    } else {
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

// ---- TControl

TControl::TControl(TComponent *owner, QWidget *widget) : TComponent(owner), widget_(widget) {
    widget_->setProperty(kControlProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    // A scrolled view gets its mouse input on its viewport; its control
    // watches that itself.
    const bool scrolled = qobject_cast<QAbstractScrollArea *>(widget_) != nullptr;
    filter_ =
        new InputFilter(this, scrolled ? InputFilter::Keys : InputFilter::Keys | InputFilter::Mouse, widget_);
    widget_->installEventFilter(filter_);
    if (auto *parent = dynamic_cast<TWinControl *>(owner)) SetParent(parent);
}

TControl::~TControl() {
    if (parent_) parent_->RemoveControl(this);
    // A form deletes its widget tree before its components. A control that
    // dies first takes its widget, and every filter and connection that
    // points back here, with it.
    if (widget_) {
        filter_->Detach();
        widget_->setProperty(kControlProperty, QVariant());
        delete widget_;
    }
}

void TControl::SetName(const std::string &name) {
    TComponent::SetName(name);
    widget_->setObjectName(Q(name));
}

void TControl::SetParent(TWinControl *parent) {
    if (parent_ == parent) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (parent_) {
        widget_->setParent(parent_->ClientWidget());
        widget_->setVisible(visible_);  // reparenting hides a widget
        parent_->InsertControl(this);
    }
}

void TControl::SetBounds(int left, int top, int width, int height) {
    widget_->setGeometry(left, top, width, height);
    if (parent_) {
        rightMargin_ = parent_->ClientWidth() - (left + width);
        bottomMargin_ = parent_->ClientHeight() - (top + height);
    }
}

int TControl::Left() const {
    return widget_->x();
}
int TControl::Top() const {
    return widget_->y();
}
int TControl::Width() const {
    return widget_->width();
}
int TControl::Height() const {
    return widget_->height();
}
void TControl::SetVisible(bool visible) {
    visible_ = visible;
    widget_->setVisible(visible);
}
bool TControl::Enabled() const {
    return widget_->isEnabled();
}
void TControl::SetEnabled(bool enabled) {
    widget_->setEnabled(enabled);
}
bool TControl::CanFocus() const {
    return widget_->isEnabled() && !widget_->isHidden() && widget_->window()->isVisible();
}
void TControl::SetFocus() {
    // Not a tab focus: an edit box keeps its text unselected.
    widget_->setFocus(Qt::OtherFocusReason);
}

void TControl::SetAnchors(TAnchors anchors) {
    anchors_ = anchors;
    if (parent_) {
        rightMargin_ = parent_->ClientWidth() - (Left() + Width());
        bottomMargin_ = parent_->ClientHeight() - (Top() + Height());
    }
}

void TControl::SetTabOrder(int order) {
    tabOrder_ = order;
    if (parent_) parent_->UpdateTabChain();
}

intptr_t TControl::Perform(unsigned msg, uintptr_t wParam, intptr_t lParam) {
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = lParam;
    Dispatch(message);
    return message.Result;
}

void TControl::Dispatch(TMessage &) {}

// ---- TWinControl

class AnchorFilter : public QObject {
public:
    AnchorFilter(TWinControl *control, QObject *parent) : QObject(parent), control_(control) {}
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Resize) control_->ApplyAnchors();
        return QObject::eventFilter(watched, event);
    }

private:
    TWinControl *control_;
};

TWinControl::TWinControl(TComponent *owner, QWidget *widget, QWidget *client)
    : TControl(owner, widget),
      client_(client ? client : widget),
      anchorFilter_(new AnchorFilter(this, client_)) {
    client_->installEventFilter(anchorFilter_);
}

TWinControl::~TWinControl() {
    // Controls still placed here outlive it only in their bookkeeping.
    for (TControl *control : controls_) control->parent_ = nullptr;
    if (Widget()) delete anchorFilter_;  // the client area is the widget or inside it
}

HWND TWinControl::Handle() const {
    return reinterpret_cast<HWND>(Widget());
}
int TWinControl::ClientWidth() const {
    return client_->width();
}
int TWinControl::ClientHeight() const {
    return client_->height();
}

void TWinControl::InsertControl(TControl *control) {
    controls_.push_back(control);
    UpdateTabChain();
}

void TWinControl::RemoveControl(TControl *control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

std::vector<TControl *> TWinControl::TabOrderList() const {
    std::vector<TControl *> ordered;
    for (TControl *c : controls_)
        if (c->TabOrder() >= 0) ordered.push_back(c);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](TControl *a, TControl *b) { return a->TabOrder() < b->TabOrder(); });
    return ordered;
}

void TWinControl::UpdateTabChain() {
    const auto ordered = TabOrderList();
    for (size_t i = 1; i < ordered.size(); ++i)
        QWidget::setTabOrder(ordered[i - 1]->Widget(), ordered[i]->Widget());
}

void TWinControl::ApplyAnchors() {
    for (TControl *c : controls_) {
        const TAnchors a = c->Anchors();
        QRect r = c->Widget()->geometry();
        if (a & akRight) {
            const int right = ClientWidth() - c->rightMargin_;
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
        if (r.width() < 0) r.setWidth(0);
        if (r.height() < 0) r.setHeight(0);
        c->Widget()->setGeometry(r);
    }
}

// ---- TLabel

TLabel::TLabel(TComponent *owner) : TControl(owner, new QLabel), label_(static_cast<QLabel *>(Widget())) {
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

std::string TLabel::Caption() const {
    return S(label_->text());
}

void TLabel::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    FitCaption();
}

void TLabel::SetCaption(const std::string &caption) {
    label_->setText(Q(caption));
    FitCaption();
}

void TLabel::FitCaption() {
    // The design font's substitute can be wider; a caption is never cut.
    const int needed = label_->fontMetrics().horizontalAdvance(label_->text());
    if (needed > label_->width()) label_->resize(needed, label_->height());
}

// ---- TEdit

TEdit::TEdit(TComponent *owner) : TControl(owner, new QLineEdit), edit_(static_cast<QLineEdit *>(Widget())) {
    // An edit box would take a file drop that also carries text; drops
    // belong to the form.
    edit_->setAcceptDrops(false);
}

std::string TEdit::Text() const {
    return S(edit_->text());
}
void TEdit::SetText(const std::string &text) {
    edit_->setText(Q(text));
}

// ---- TButton

TButton::TButton(TComponent *owner)
    : TControl(owner, new QPushButton), button_(static_cast<QPushButton *>(Widget())) {
    button_->setAutoDefault(false);
    QObject::connect(button_, &QPushButton::clicked, button_, [this] { Click(); });
}

std::string TButton::Caption() const {
    return S(button_->text());
}
void TButton::SetCaption(const std::string &caption) {
    button_->setText(Q(caption));
}
void TButton::SetDefault(bool isDefault) {
    button_->setDefault(isDefault);
}
bool TButton::Default() const {
    return button_->isDefault();
}

void TButton::Click() {
    TComponent *owner = Owner();
    while (owner && !dynamic_cast<TForm *>(owner)) owner = owner->Owner();
    if (auto *form = dynamic_cast<TForm *>(owner); form && modalResult_ != mrNone)
        form->SetModalResult(modalResult_);
    if (OnClick) vclqt::CallGuarded([this] { OnClick(this); });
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
        return QSize(1, std::max(height_, QFontMetrics(option.font).height()));
    }

private:
    int height_;
};

}  // namespace

class TListBox::ItemList : public TStrings {
public:
    explicit ItemList(TListBox *box) : box_(box) {}
    int Count() const override { return box_->list_->count(); }
    std::string Strings(int index) const override {
        Check(index);
        return S(box_->list_->item(index)->text());
    }
    int Add(const std::string &text) override {
        const QString item = Q(text);
        int at = Count();
        if (box_->sorted_) {
            // Upper bound: after every item that sorts before or with it.
            int low = 0, high = Count();
            while (low < high) {
                const int mid = (low + high) / 2;
                if (Compare(box_->list_->item(mid)->text(), item) <= 0)
                    low = mid + 1;
                else
                    high = mid;
            }
            at = low;
        }
        auto *row = new QListWidgetItem(item);
        row->setToolTip(item);  // whole, also when the row shows it shortened
        box_->list_->insertItem(at, row);
        return at;
    }
    void Delete(int index) override {
        Check(index);
        delete box_->list_->takeItem(index);
    }
    void Clear() override { box_->list_->clear(); }

private:
    // Case folded first: under the C locale a collator ignores its
    // case-insensitivity setting.
    int Compare(const QString &a, const QString &b) const {
        const int c = box_->collator_->compare(a.toCaseFolded(), b.toCaseFolded());
        return c != 0 ? c : a.compare(b);
    }
    void Check(int index) const {
        if (index < 0 || index >= Count()) throw std::out_of_range("list index out of bounds");
    }
    TListBox *box_;
};

TListBox::TListBox(TComponent *owner)
    : TControl(owner, new QListWidget),
      list_(static_cast<QListWidget *>(Widget())),
      items_(std::make_unique<ItemList>(this)),
      collator_(std::make_unique<QCollator>()) {
    collator_->setCaseSensitivity(Qt::CaseInsensitive);
    // Mouse input lands on the viewport, not on the list itself.
    list_->viewport()->installEventFilter(new InputFilter(this, InputFilter::Mouse, list_->viewport()));
    list_->setUniformItemSizes(true);
    // A long path keeps its file name in sight: shortened in the middle.
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setResizeMode(QListView::Adjust);
    list_->setItemDelegate(new RowDelegate(0, list_));
    // Drops pass through to the form.
    list_->setAcceptDrops(false);
    list_->viewport()->setAcceptDrops(false);
}

TListBox::~TListBox() = default;

bool TListBox::Selected(int index) const {
    if (index < 0 || index >= list_->count()) throw std::out_of_range("list index out of bounds");
    return list_->item(index)->isSelected();
}

void TListBox::SetSelected(int index, bool selected) {
    if (index < 0 || index >= list_->count()) throw std::out_of_range("list index out of bounds");
    list_->item(index)->setSelected(selected);
}

int TListBox::SelCount() const {
    return static_cast<int>(list_->selectedItems().size());
}

void TListBox::SetSorted(bool sorted) {
    sorted_ = sorted;
}

void TListBox::SetMultiSelect(bool multiSelect) {
    list_->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection
                                        : QAbstractItemView::SingleSelection);
}

void TListBox::SetItemHeight(int height) {
    QAbstractItemDelegate *old = list_->itemDelegate();
    list_->setItemDelegate(new RowDelegate(height, list_));
    if (old && old->parent() == list_) delete old;
}

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent *owner)
    : TControl(owner, new QProgressBar), bar_(static_cast<QProgressBar *>(Widget())) {
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
}

void TProgressBar::SetMin(int value) {
    bar_->setMinimum(value);
}
void TProgressBar::SetMax(int value) {
    bar_->setMaximum(value);
}
int TProgressBar::Min() const {
    return bar_->minimum();
}
int TProgressBar::Max() const {
    return bar_->maximum();
}
void TProgressBar::SetPosition(int value) {
    bar_->setValue(value);
}
int TProgressBar::Position() const {
    return bar_->value();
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
        for (TBevelCut cut : {outer, inner}) {
            if (cut == bvNone) continue;
            const QColor light = palette().color(QPalette::Light);
            const QColor dark = palette().color(QPalette::Dark);
            const QColor topLeft = cut == bvRaised ? light : dark;
            const QColor bottomRight = cut == bvRaised ? dark : light;
            painter.setPen(topLeft);
            painter.drawLine(r.topLeft(), r.topRight());
            painter.drawLine(r.topLeft(), r.bottomLeft());
            painter.setPen(bottomRight);
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
            r.adjust(1, 1, -1, -1);
        }
    }
};

}  // namespace

TPanel::TPanel(TComponent *owner) : TWinControl(owner, new PanelWidget, nullptr) {}

void TPanel::SetBevelInner(TBevelCut cut) {
    static_cast<PanelWidget *>(Widget())->inner = cut;
    Widget()->update();
}

void TPanel::SetBevelOuter(TBevelCut cut) {
    static_cast<PanelWidget *>(Widget())->outer = cut;
    Widget()->update();
}

// ---- TIcon, TImage

TIcon::TIcon() : data_(std::make_unique<Data>()) {}
TIcon::~TIcon() = default;
TIcon::TIcon(const TIcon &other) : data_(std::make_unique<Data>(*other.data_)) {}
TIcon &TIcon::operator=(const TIcon &other) {
    *data_ = *other.data_;
    return *this;
}

bool TIcon::LoadFromFile(const std::string &path) {
    QIcon icon(Q(path));
    if (icon.availableSizes().isEmpty()) return false;
    data_->icon = icon;
    return true;
}

bool TIcon::Empty() const {
    return data_->icon.isNull();
}

TImage::TImage(TComponent *owner) : TControl(owner, new QLabel), label_(static_cast<QLabel *>(Widget())) {
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TImage::SetPicture(const TIcon &icon) {
    label_->setPixmap(icon.data().icon.pixmap(32, 32));
}
