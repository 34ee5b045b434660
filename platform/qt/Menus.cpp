// The main menu on Qt: an action per item, a QMenu per submenu, and the
// shortcuts on the form.
#include "vcl/Menus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "qt/QtBridge.h"
#include "vcl/Forms.h"

QAction *QtAction(const TMenuItem *item) {
    return VclBackend::ActionOf(item);
}

QMenuBar *QtMenuBar(const TMainMenu *menu) {
    return VclBackend::BarOf(menu);
}

// ---- TMenuItem

TMenuItem::TMenuItem(TComponent *owner) : TComponent(owner), native_(std::make_unique<Native>()) {
    native_->action = new QAction;
    QObject::connect(native_->action, &QAction::triggered, native_->action,
                     [this] { VclBackend::Triggered(this); });
}

TMenuItem::~TMenuItem() {
    // The form's widget tree is gone by now when the menu sat on a form, but
    // the action and any submenu are ours.
    delete native_->menu;
    delete native_->action;
}

void TMenuItem::SetName(const std::string &name) {
    TComponent::SetName(name);
    native_->action->setObjectName(vclqt::Q(name));
}

std::string TMenuItem::Caption() const {
    return native_->action->isSeparator() ? "-" : vclqt::S(native_->action->text());
}
void TMenuItem::SetCaption(const std::string &caption) {
    // A separator with a text is a section heading to some styles (Fusion
    // draws the "-"): it gets none.
    const bool separator = caption == "-";
    native_->action->setText(separator ? QString() : vclqt::Q(caption));
    native_->action->setSeparator(separator);
}

void TMenuItem::SetShortCut(TShortCut shortcut) {
    shortcut_ = shortcut;
    native_->action->setShortcut(QKeySequence(vclqt::QtKeyOfShortCut(shortcut)));
}

bool TMenuItem::Enabled() const {
    return native_->action->isEnabled();
}

void TMenuItem::SetEnabled(bool enabled) {
    // A submenu's title action greys out the title; its items keep their own
    // state, and Click checks the chain.
    native_->action->setEnabled(enabled);
}

void TMenuItem::SetChecked(bool checked) {
    checked_ = checked;
    if (checked) native_->action->setCheckable(true);
    native_->action->setChecked(checked);
}

void TMenuItem::SetAutoCheck(bool autoCheck) {
    autoCheck_ = autoCheck;
    if (autoCheck) native_->action->setCheckable(true);
}

void TMenuItem::Add(TMenuItem *item) {
    if (!native_->menu) {
        native_->menu = new QMenu;
        native_->menu->setTitle(native_->action->text());
        QObject::connect(native_->action, &QAction::changed, native_->menu,
                         [this] { native_->menu->setTitle(native_->action->text()); });
        native_->action->setMenu(native_->menu);
    }
    item->parent_ = this;
    items_.push_back(item);
    native_->menu->addAction(item->native_->action);
    if (form_) item->AttachShortcutsTo(form_);
}

void VclBackend::Triggered(TMenuItem *item) {
    // Qt turns a checkable action over by itself, even when a menu above it
    // is disabled; the check mark is the item's, changed only by Click.
    item->native_->action->setChecked(item->checked_);
    item->Click();
}

void TMenuItem::AttachShortcutsTo(TForm *form) {
    // Shortcuts live on the form itself so that they still fire, and are
    // eaten by Click, when a menu above them is disabled; left to the menu,
    // Qt would pass the key on to the focused control instead.
    form_ = form;
    if (shortcut_ != 0) QtWidget(form)->addAction(native_->action);
    for (TMenuItem *item : items_) item->AttachShortcutsTo(form);
}

// ---- TMainMenu

TMainMenu::TMainMenu(TComponent *owner) : TComponent(owner), native_(std::make_unique<Native>()) {
    native_->bar = new QMenuBar;
    if (auto *form = dynamic_cast<TForm *>(owner)) native_->bar->setParent(QtWidget(form));
}

TMainMenu::~TMainMenu() = default;  // the bar belongs to the form's widget tree

void TMainMenu::Add(TMenuItem *item) {
    items_.push_back(item);
    native_->bar->addAction(item->native_->action);
    if (auto *form = dynamic_cast<TForm *>(Owner())) item->AttachShortcutsTo(form);
}
