// The menu's rules that every back end shares: the shortcut encoding and
// what a click does.
#include "vcl/Menus.h"

#include "vcl/Guarded.h"

TShortCut ShortCut(WORD key, TShiftState shift) {
    TShortCut shortcut = key & 0xFF;
    if (shift & ssShift) shortcut |= scShift;
    if (shift & ssCtrl) shortcut |= scCtrl;
    if (shift & ssAlt) shortcut |= scAlt;
    return shortcut;
}

void TMenuItem::Click() {
    for (const TMenuItem *item = this; item; item = item->parent_)
        if (!item->Enabled()) return;
    if (autoCheck_) SetChecked(!checked_);
    if (OnClick) vcl::CallGuarded([this] { OnClick(this); });
}
