#include "vcl/Menus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "vcl/Forms.h"
#include "vcl/QtBridge.h"

TShortCut ShortCut(WORD key, TShiftState shift) {
    TShortCut shortcut = key & 0xFF;
    if (shift & ssShift) shortcut |= scShift;
    if (shift & ssCtrl) shortcut |= scCtrl;
    if (shift & ssAlt) shortcut |= scAlt;
    return shortcut;
}

// ---- TMenuItem

TMenuItem::TMenuItem(TComponent *owner) : TComponent(owner), action_(new QAction) {
    QObject::connect(action_, &QAction::triggered, action_, [this] { Triggered(); });
}

TMenuItem::~TMenuItem() {
    // The form's widget tree is gone by now when the menu sat on a form, but
    // the action and any submenu are ours.
    delete menu_;
    delete action_;
}

void TMenuItem::SetName(const std::string &name) {
    TComponent::SetName(name);
    action_->setObjectName(vclqt::Q(name));
}

std::string TMenuItem::Caption() const {
    return vclqt::S(action_->text());
}
void TMenuItem::SetCaption(const std::string &caption) {
    action_->setText(vclqt::Q(caption));
    action_->setSeparator(caption == "-");
}

void TMenuItem::SetShortCut(TShortCut shortcut) {
    shortcut_ = shortcut;
    action_->setShortcut(QKeySequence(vclqt::QtKeyOfShortCut(shortcut)));
}

bool TMenuItem::Enabled() const {
    return action_->isEnabled();
}

void TMenuItem::SetEnabled(bool enabled) {
    // A submenu's title action greys out the title; its items keep their own
    // state, and Click checks the chain.
    action_->setEnabled(enabled);
}

void TMenuItem::SetChecked(bool checked) {
    checked_ = checked;
    if (checked) action_->setCheckable(true);
    action_->setChecked(checked);
}

void TMenuItem::SetAutoCheck(bool autoCheck) {
    autoCheck_ = autoCheck;
    if (autoCheck) action_->setCheckable(true);
}

void TMenuItem::Add(TMenuItem *item) {
    if (!menu_) {
        menu_ = new QMenu;
        menu_->setTitle(action_->text());
        QObject::connect(action_, &QAction::changed, menu_, [this] { menu_->setTitle(action_->text()); });
        action_->setMenu(menu_);
    }
    item->parent_ = this;
    items_.push_back(item);
    menu_->addAction(item->action_);
    if (form_) item->AttachShortcutsTo(form_);
}

void TMenuItem::Triggered() {
    // Qt turns a checkable action over by itself, even when a menu above it
    // is disabled; the check mark is the item's, changed only by Click.
    action_->setChecked(checked_);
    Click();
}

void TMenuItem::Click() {
    for (const TMenuItem *item = this; item; item = item->parent_)
        if (!item->Enabled()) return;
    if (autoCheck_) SetChecked(!checked_);
    if (OnClick) vclqt::CallGuarded([this] { OnClick(this); });
}

void TMenuItem::AttachShortcutsTo(TForm *form) {
    // Shortcuts live on the form itself so that they still fire, and are
    // eaten by Click, when a menu above them is disabled; left to the menu,
    // Qt would pass the key on to the focused control instead.
    form_ = form;
    if (shortcut_ != 0) form->Widget()->addAction(action_);
    for (TMenuItem *item : items_) item->AttachShortcutsTo(form);
}

// ---- TMainMenu

TMainMenu::TMainMenu(TComponent *owner) : TComponent(owner), bar_(new QMenuBar) {
    if (auto *form = dynamic_cast<TForm *>(owner)) bar_->setParent(form->Widget());
}

TMainMenu::~TMainMenu() = default;  // the bar belongs to the form's widget tree

void TMainMenu::Add(TMenuItem *item) {
    items_.push_back(item);
    bar_->addAction(item->action_);
    if (auto *form = dynamic_cast<TForm *>(Owner())) item->AttachShortcutsTo(form);
}
