// The main menu on Win32: a menu bar with popups, each item with a command
// id of its own, and the shortcuts as a table the layer looks keys up in.
#include "vcl/Menus.h"

#include <map>

#include "win32/Win32Access.h"
#include "win32/Win32Bridge.h"

namespace {

std::map<UINT, TMenuItem *> &AllItems() {
    static std::map<UINT, TMenuItem *> items;
    return items;
}

// "Ctrl+O", "F3", "Ctrl+Del": shown at the right of the item.
std::wstring ShortCutText(TShortCut shortcut) {
    if (!shortcut) return {};
    std::wstring text;
    if (shortcut & scCtrl) text += L"Ctrl+";
    if (shortcut & scShift) text += L"Shift+";
    if (shortcut & scAlt) text += L"Alt+";
    const int key = shortcut & 0xFF;
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) {
        text += static_cast<wchar_t>(key);
    } else if (key >= VK_F1 && key <= VK_F24) {
        text += L"F" + std::to_wstring(key - VK_F1 + 1);
    } else {
        static const std::map<int, const wchar_t *> names = {
            {VK_BACK, L"BkSp"},   {VK_TAB, L"Tab"},    {VK_RETURN, L"Enter"}, {VK_ESCAPE, L"Esc"},
            {VK_SPACE, L"Space"}, {VK_PRIOR, L"PgUp"}, {VK_NEXT, L"PgDn"},    {VK_END, L"End"},
            {VK_HOME, L"Home"},   {VK_LEFT, L"Left"},  {VK_UP, L"Up"},        {VK_RIGHT, L"Right"},
            {VK_DOWN, L"Down"},   {VK_INSERT, L"Ins"}, {VK_DELETE, L"Del"}};
        auto it = names.find(key);
        if (it == names.end()) return {};
        text += it->second;
    }
    return text;
}

}  // namespace

struct TMenuItem::Native {
    UINT id = 0;
    std::wstring caption;
    bool enabled = true;
    HMENU container = nullptr;  // the menu it sits in, once added
    int position = -1;          // its place there
    HMENU popup = nullptr;      // its own items, once it has any
};

struct TMainMenu::Native {
    HMENU bar = nullptr;
    TForm *form = nullptr;
};

namespace {

// Writes an item's caption, state and submenu into the menu it sits in.
void Update(TMenuItem *item, VclBackend::MenuItemNative &n, bool checked) {
    if (!n.container) return;
    std::wstring text = n.caption;
    const std::wstring keys = ShortCutText(item->ShortCut());
    if (!keys.empty()) text += L"\t" + keys;
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    info.fType = item->IsLine() ? MFT_SEPARATOR : MFT_STRING;
    info.fState = (n.enabled ? MFS_ENABLED : MFS_GRAYED) | (checked ? MFS_CHECKED : MFS_UNCHECKED);
    info.wID = n.id;
    info.hSubMenu = n.popup;
    info.dwTypeData = text.data();
    SetMenuItemInfoW(n.container, n.position, TRUE, &info);
}

void Insert(HMENU menu, int position, VclBackend::MenuItemNative &n) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STRING;
    info.wID = n.id;
    info.dwTypeData = const_cast<wchar_t *>(L"");
    InsertMenuItemW(menu, position, TRUE, &info);
    n.container = menu;
    n.position = position;
}

}  // namespace

// ---- TMenuItem

TMenuItem::TMenuItem(TComponent *owner) : TComponent(owner), native_(std::make_unique<Native>()) {
    static UINT nextId = 0x100;
    native_->id = nextId++;
    AllItems()[native_->id] = this;
}

TMenuItem::~TMenuItem() {
    AllItems().erase(native_->id);
    // A submenu still in a menu goes with that menu; one never placed is ours.
    if (native_->popup && !native_->container) DestroyMenu(native_->popup);
}

void TMenuItem::SetName(const std::string &name) {
    TComponent::SetName(name);
}

std::string TMenuItem::Caption() const {
    return vclwin::U(native_->caption);
}

void TMenuItem::SetCaption(const std::string &caption) {
    native_->caption = vclwin::W(caption);
    Update(this, *native_, checked_);
}

void TMenuItem::SetShortCut(TShortCut shortcut) {
    shortcut_ = shortcut;
    Update(this, *native_, checked_);
}

bool TMenuItem::Enabled() const {
    return native_->enabled;
}

void TMenuItem::SetEnabled(bool enabled) {
    native_->enabled = enabled;
    Update(this, *native_, checked_);
    // A top-level item greys out on the bar at once.
    if (!parent_ && form_) DrawMenuBar(VclBackend::NativeOf(form_).window);
}

void TMenuItem::SetChecked(bool checked) {
    checked_ = checked;
    Update(this, *native_, checked_);
}

void TMenuItem::SetAutoCheck(bool autoCheck) {
    autoCheck_ = autoCheck;
}

void TMenuItem::Add(TMenuItem *item) {
    if (!native_->popup) {
        native_->popup = CreatePopupMenu();
        Update(this, *native_, checked_);
    }
    item->parent_ = this;
    items_.push_back(item);
    Insert(native_->popup, static_cast<int>(items_.size()) - 1, *item->native_);
    Update(item, *item->native_, item->checked_);
    if (form_) item->AttachShortcutsTo(form_);
}

void TMenuItem::AttachShortcutsTo(TForm *form) {
    form_ = form;
    for (TMenuItem *item : items_) item->AttachShortcutsTo(form);
}

// ---- TMainMenu

TMainMenu::TMainMenu(TComponent *owner) : TComponent(owner), native_(std::make_unique<Native>()) {
    native_->bar = CreateMenu();
}

TMainMenu::~TMainMenu() {
    // A bar on a window is taken off it first by the form.
    if (native_->form) {
        HWND window = VclBackend::NativeOf(native_->form).window;
        if (window && GetMenu(window) == native_->bar) SetMenu(window, nullptr);
    }
    DestroyMenu(native_->bar);
}

void TMainMenu::Add(TMenuItem *item) {
    items_.push_back(item);
    Insert(native_->bar, static_cast<int>(items_.size()) - 1, *item->native_);
    Update(item, *item->native_, item->checked_);
    if (auto *form = dynamic_cast<TForm *>(Owner())) item->AttachShortcutsTo(form);
    if (native_->form) DrawMenuBar(VclBackend::NativeOf(native_->form).window);
}

// ---- the back end's side

void VclBackend::MenuAttached(TForm *form, TMainMenu *menu) {
    HWND window = NativeOf(form).window;
    if (!menu) {
        SetMenu(window, nullptr);
        return;
    }
    menu->native_->form = form;
    for (TMenuItem *item : menu->items_) item->AttachShortcutsTo(form);
    SetMenu(window, menu->native_->bar);
    DrawMenuBar(window);
}

namespace {
TMenuItem *FindShortCut(const std::vector<TMenuItem *> &items, TShortCut shortcut) {
    for (TMenuItem *item : items) {
        if (item->ShortCut() == shortcut) return item;
        std::vector<TMenuItem *> children;
        for (int i = 0; i < item->Count(); ++i) children.push_back(item->Items(i));
        if (TMenuItem *found = FindShortCut(children, shortcut)) return found;
    }
    return nullptr;
}
}  // namespace

bool VclBackend::HandleShortcut(TForm *form, WORD key) {
    TMainMenu *menu = form->Menu();
    if (!menu || key == 0 || key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) return false;
    const TShortCut shortcut = ShortCut(key, VclShiftState());
    TMenuItem *item = FindShortCut(menu->items_, shortcut);
    if (!item) return false;
    // As an accelerator does: the command goes to the form's window, and the
    // key no further, whether or not the item may run.
    SendMessageW(NativeOf(form).window, WM_COMMAND, MAKEWPARAM(item->native_->id, 1), 0);
    return true;
}

void VclBackend::Command(TForm *form, UINT id) {
    auto it = AllItems().find(id);
    if (it == AllItems().end()) return;
    TMenuItem *item = it->second;
    if (item->form_ != form) return;
    item->Click();
}

UINT VclBackend::CommandOf(const TMenuItem *item) {
    return item->native_->id;
}

HMENU VclBackend::MenuBarOf(const TMainMenu *menu) {
    return menu->native_->bar;
}

UINT CommandOf(const TMenuItem *item) {
    return item ? VclBackend::CommandOf(item) : 0;
}

HMENU MenuBarOf(const TMainMenu *menu) {
    return menu ? VclBackend::MenuBarOf(menu) : nullptr;
}
