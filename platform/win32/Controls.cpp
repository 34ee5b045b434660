// The controls on Win32: each one a real child window of its parent, laid
// out in the forms' 96-dpi pixels scaled to the window's dots per inch.
#include "vcl/Controls.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "win32/Win32Access.h"
#include "win32/Win32Bridge.h"
// After <windows.h>, which the bridge includes.
#include <imm.h>

namespace {

// Name of the window property that holds the TControl pointer. The constructor sets it and
// ControlOfWindow reads it back, so a window without it counts as belonging to no control.
const wchar_t *const kControlProp = L"TavelinControl";
const wchar_t *const kPanelClass = L"TavelinPanel";

// Subclass procedure of each control's window. VclControlMessage sees the message first, and
// whatever it does not claim goes on to the window class's own procedure.
LRESULT CALLBACK ControlProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto *control = reinterpret_cast<TControl *>(data);
    // Last message a window gets. It also arrives when a parent window is destroyed and takes its
    // children along, so the control's handle is cleared here and ~TControl will not destroy the
    // window a second time.
    if (msg == WM_NCDESTROY) {
        RemoveWindowSubclass(window, ControlProc, 0);
        RemovePropW(window, kControlProp);
        if (control) VclBackend::NativeOf(control).window = nullptr;
        return DefSubclassProc(window, msg, wParam, lParam);
    }
    LRESULT result = 0;
    bool handled = false;
    // Whatever a handler throws is shown by the layer; the window procedure's
    // caller never sees it.
    try {
        handled = control && VclControlMessage(control, msg, wParam, lParam, result);
    } catch (...) {
        // A message whose handling threw counts as unhandled, so the control's default behaviour
        // still runs.
        handled = false;
    }
    return handled ? result : DefSubclassProc(window, msg, wParam, lParam);
}

// A panel: two one-pixel bevels, outer then inner; what its controls report
// goes on to the form.
struct PanelNative : VclBackend::ControlNative {
    // Drawn inside the outer bevel; bvNone leaves that ring out and takes no room.
    TBevelCut inner = bvNone;
    TBevelCut outer = bvRaised;
};

// Window procedure of the panel class. Child controls send their notifications and colour requests
// to their direct parent, so a panel passes them up; with nested panels each one repeats this
// until the form's window has them.
LRESULT CALLBACK PanelProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_DRAWITEM:
            return SendMessageW(GetParent(window), msg, wParam, lParam);
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT r;
            GetClientRect(window, &r);
            // The whole client area is filled here, which is why WM_ERASEBKGND below only reports
            // the background as done: erasing it separately would flicker.
            FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
            // A window has no control until the TControl constructor has set the property; a paint
            // before that draws the plain face only.
            if (auto *control = VclBackend::ControlOfWindow(window)) {
                // The downcast holds because MakeNative creates a PanelNative for exactly this
                // window class.
                auto &native = static_cast<PanelNative &>(VclBackend::NativeOf(control));
                for (TBevelCut cut : {native.outer, native.inner}) {
                    if (cut == bvNone) continue;
                    DrawEdge(dc, &r, cut == bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
                    // Each drawn bevel shrinks the rectangle by one pixel a side, so the inner one
                    // lands just within the outer. On a panel 100 wide the outer bevel spans 0 to
                    // 100 and the inner 1 to 99.
                    InflateRect(&r, -1, -1);
                }
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        default:
            return DefWindowProcW(window, msg, wParam, lParam);
    }
}

// Window class names are case-insensitive, hence the comparison. If the name cannot be read the
// buffer stays empty and nothing matches.
bool IsClass(HWND window, const wchar_t *name) {
    wchar_t buffer[64] = {};
    GetClassNameW(window, buffer, 64);
    return lstrcmpiW(buffer, name) == 0;
}

}  // namespace

// ---- helpers of the back end

std::unique_ptr<VclBackend::ControlNative> VclBackend::MakeNative(TComponent *owner,
                                                                  const wchar_t *windowClass, DWORD style,
                                                                  DWORD exStyle, bool focusable) {
    // The common controls and the panel class must be registered before any window of theirs can
    // be created; later calls return at once.
    vclwin::InitWindowing();
    auto native = lstrcmpW(windowClass, kPanelClass) == 0 ? std::make_unique<PanelNative>()
                                                          : std::make_unique<VclBackend::ControlNative>();
    // A WS_CHILD window needs a parent from the start. One whose owner is no container waits in
    // the hidden parking window until SetParent moves it.
    HWND parent = vclwin::ParkingWindow();
    if (auto *container = dynamic_cast<TWinControl *>(owner)) parent = NativeOf(container).window;
    // Each control gets its own child identifier, counted up over the whole program.
    static UINT nextId = 0x1000;
    native->window =
        CreateWindowExW(exStyle, windowClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_VISIBLE | style, 0, 0, 0,
                        0, parent, reinterpret_cast<HMENU>(UINT_PTR{nextId++}), vclwin::Instance(), nullptr);
    // TControl's constructor uses the handle without testing it, so a failed creation has to stop
    // here.
    if (!native->window) throw std::runtime_error("cannot create a control's window");
    native->focusable = focusable;
    return native;
}

// Gives nullptr for a null window and for windows that carry no control, so callers can pass any
// handle.
TControl *VclBackend::ControlOfWindow(HWND window) {
    return window ? static_cast<TControl *>(GetPropW(window, kControlProp)) : nullptr;
}

// Walks up the parents beginning with the control itself, so a form is its own form. The result is
// nullptr while the control or one of its containers is not yet on a form.
TForm *VclBackend::FormOf(const TControl *control) {
    for (const TControl *c = control; c; c = c->Parent())
        if (auto *form = dynamic_cast<const TForm *>(c)) return const_cast<TForm *>(form);
    return nullptr;
}

// Goes by the window tree instead of the parent pointers: the root window of any child, even one
// without a control of its own, leads to the form.
TForm *VclBackend::FormOfWindow(HWND window) {
    return dynamic_cast<TForm *>(ControlOfWindow(window ? GetAncestor(window, GA_ROOT) : nullptr));
}

// A control on a form takes the form's dots per inch, so that everything on it is scaled alike;
// only one without a form asks its own window.
UINT VclBackend::DpiOf(const TControl *control) {
    const TForm *form = FormOf(control);
    return form ? FormDpi(form) : vclwin::DpiOfWindow(NativeOf(control).window);
}

// Moves the window to the stored design-pixel bounds, scaled to the current dots per inch. The
// stored bounds are never rounded back from the screen, so repeated DPI changes do not add up
// errors.
void VclBackend::Place(TControl *control) {
    if (dynamic_cast<TForm *>(control)) return;  // a form keeps its own size
    ControlNative &n = NativeOf(control);
    if (!n.window) return;
    const UINT dpi = DpiOf(control);
    using vclwin::Scale;
    SetWindowPos(n.window, nullptr, Scale(n.left, dpi), Scale(n.top, dpi), Scale(n.width, dpi),
                 Scale(n.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
    // The children's positions depend on the same scale, so they are laid out again with their
    // container.
    if (auto *container = dynamic_cast<TWinControl *>(control)) PlaceChildren(container);
}

// Also the way to lay out a whole form, since Place itself returns at once for one.
void VclBackend::PlaceChildren(TWinControl *container) {
    for (TControl *child : container->controls_) Place(child);
}

// Hands the font to every window below container. The font must be set before FitLabel and
// FitListRows run, because both measure with the font the window reports.
void VclBackend::SetFontTree(TWinControl *container, HFONT font) {
    for (TControl *child : container->controls_) {
        if (HWND w = NativeOf(child).window)
            SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        if (auto *inner = dynamic_cast<TWinControl *>(child)) SetFontTree(inner, font);
        FitLabel(child);
        FitListRows(child);
    }
}

// ---- the control's window sees its messages first

TShiftState VclShiftState() {
    TShiftState shift = 0;
    // GetKeyState is negative while a key is down, as of the message being handled rather than of
    // this instant, so the state fits the key press in the queue.
    if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
    if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0) shift |= ssAlt;
    return shift;
}

// Returns true when the message is used up, with result as the window procedure's answer; false
// lets the control have it. A key passes the menu shortcuts, then OnKeyDown, then the form's own
// Tab and Enter.
bool VclControlMessage(TControl *control, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &result) {
    TForm *form = VclBackend::FormOf(control);
    switch (msg) {
        case WM_SETFOCUS:
            // The form only takes note of the focus; the control must still get the message to
            // show its caret or focus mark.
            VclBackend::NoteFocus(control);
            return false;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            // Menu shortcuts take the key first, also from an edit box.
            if (form && VclBackend::HandleShortcut(form, static_cast<WORD>(wParam))) return true;
            if (control->OnKeyDown) {
                // The handler gets this copy by reference. Only clearing it to 0 has an effect:
                // the tests below read wParam, so changing it to another key code does nothing.
                WORD key = static_cast<WORD>(wParam);
                const TShiftState shift = VclShiftState();
                vcl::CallGuarded([&] { control->OnKeyDown(control, key, shift); });
                if (key == 0) return true;  // a handler that clears the key keeps it from the control
            }
            // Tab moves the focus, backwards with Shift. With Ctrl or Alt held it is left to the
            // control.
            if (msg == WM_KEYDOWN && wParam == VK_TAB && !(VclShiftState() & (ssCtrl | ssAlt))) {
                VclBackend::FocusNext(control, VclShiftState() & ssShift, true);
                return true;
            }
            if (msg == WM_KEYDOWN && wParam == VK_RETURN && form)
                return VclBackend::ClickDefault(form, control);
            return false;
        }
        case WM_CHAR:
            // The form sees typed characters before the control does; what it claims never reaches
            // an edit box or list.
            if (form && VclFormKeyMessage(form, msg, wParam, lParam)) return true;
            // Tab and Enter are the form's; the control would only beep.
            if (wParam == '\t' ||
                (wParam == '\r' && !IsClass(VclBackend::NativeOf(control).window, L"Button")))
                return true;
            return false;
        case WM_GETDLGCODE:
            // Inside a dialog-managed parent every key still comes here.
            result =
                DLGC_WANTALLKEYS | DefSubclassProc(VclBackend::NativeOf(control).window, msg, wParam, lParam);
            return true;
        default:
            return false;
    }
}

// ---- TControl

TControl::TControl(TComponent *owner, std::unique_ptr<Native> native)
    : TComponent(owner), native_(std::move(native)) {
    // The property and the subclass must be in place before SetParent, whose calls already send
    // messages to the window and look controls up. While this constructor runs the object is not
    // yet its derived type, so casts to TLabel or TListBox made from here find nothing.
    SetPropW(native_->window, kControlProp, this);
    SetWindowSubclass(native_->window, ControlProc, 0, reinterpret_cast<DWORD_PTR>(this));
    if (auto *parent = dynamic_cast<TWinControl *>(owner)) SetParent(parent);
}

TControl::~TControl() {
    // Leaves the parent first, so that its list of controls never holds a dying one.
    if (parent_) parent_->RemoveControl(this);
    if (native_->window) {
        // The subclass goes before the window: DestroyWindow sends messages synchronously, and
        // ControlProc would handle them with a control whose derived part is already gone.
        RemoveWindowSubclass(native_->window, ControlProc, 0);
        RemovePropW(native_->window, kControlProp);
        DestroyWindow(native_->window);
        native_->window = nullptr;
    }
}

void TControl::SetName(const std::string &name) {
    TComponent::SetName(name);
}

// Moves the control and its window together. Without a parent the window goes back to the parking
// window, so it lives on with its text and state and can be placed again.
void TControl::SetParent(TWinControl *parent) {
    if (parent_ == parent) return;
    if (parent_) parent_->RemoveControl(this);
    parent_ = parent;
    if (!parent_) {
        ::SetParent(native_->window, vclwin::ParkingWindow());
        return;
    }
    ::SetParent(native_->window, parent_->native_->window);
    if (TForm *form = VclBackend::FormOf(parent_))
        SendMessageW(native_->window, WM_SETFONT, reinterpret_cast<WPARAM>(VclBackend::FontOf(form)), FALSE);
    // From here on the parent knows the control. Placing comes after the parent is set because the
    // scale is found through it, and the label is fitted last, with the new form's font and scale.
    parent_->InsertControl(this);
    VclBackend::Place(this);
    VclBackend::FitLabel(this);
}

// Takes design pixels relative to the parent; a negative width or height becomes 0.
void TControl::SetBounds(int left, int top, int width, int height) {
    native_->left = left;
    native_->top = top;
    native_->width = std::max(0, width);
    native_->height = std::max(0, height);
    if (parent_) {
        // The distances to the parent's right and bottom edges are taken now, from its present
        // client size, and ApplyAnchors later restores them. Bounds set before the parent has its
        // designed size would therefore record the wrong distances.
        rightMargin_ = parent_->ClientWidth() - (left + width);
        bottomMargin_ = parent_->ClientHeight() - (top + height);
    }
    VclBackend::Place(this);
}

// The four bounds are read from the stored design pixels, not from the window, so they do not
// change with the screen's scale.
int TControl::Left() const {
    return native_->left;
}
int TControl::Top() const {
    return native_->top;
}
int TControl::Width() const {
    return native_->width;
}
int TControl::Height() const {
    return native_->height;
}

void TControl::SetVisible(bool visible) {
    visible_ = visible;
    // A control that goes with the focus hands it on first.
    if (!visible && native_->window && GetFocus() == native_->window)
        VclBackend::FocusNext(this, false, false);
    // A form's window is not shown or hidden here; for other controls SW_SHOWNA shows the window
    // without activating it.
    if (native_->window && !dynamic_cast<TForm *>(this))
        ShowWindow(native_->window, visible ? SW_SHOWNA : SW_HIDE);
}

// Tells only of the control's own window; a control in a disabled panel still reports true.
// CanFocus looks at the containers too.
bool TControl::Enabled() const {
    return native_->window && IsWindowEnabled(native_->window);
}

void TControl::SetEnabled(bool enabled) {
    if (!native_->window) return;
    // A control losing its window's focus hands it on, as the dialog
    // manager would; otherwise the keyboard would go nowhere.
    if (!enabled && GetFocus() == native_->window) VclBackend::FocusNext(this, false, false);
    EnableWindow(native_->window, enabled);
}

bool TControl::CanFocus() const {
    if (!native_->window || !IsWindowVisible(native_->window)) return false;
    // Climbs from the control to its top-level window, for a disabled container blocks its
    // controls as well. It stops at the first window that is no child, because GetParent would go
    // on to that window's owner, which a modal dialog has disabled.
    for (HWND w = native_->window; w; w = GetParent(w)) {
        if (!IsWindowEnabled(w)) return false;
        if (!(GetWindowLongW(w, GWL_STYLE) & WS_CHILD)) break;
    }
    return true;
}

void TControl::SetFocus() {
    if (native_->window) ::SetFocus(native_->window);
}

// ---- TWinControl

TWinControl::TWinControl(TComponent *owner, std::unique_ptr<Native> native)
    : TControl(owner, std::move(native)) {}

TWinControl::~TWinControl() {
    // The controls outlive their container here, so their back pointers are cleared; ~TControl
    // would otherwise call RemoveControl on a destroyed object. Their windows go with the
    // container's window, and ControlProc then clears each handle.
    for (TControl *control : controls_) control->parent_ = nullptr;
}

HWND TWinControl::Handle() const {
    return native_->window;
}

// A form is measured live, as the user can resize it, and converted back to design pixels. Any
// other container gives its stored width; a panel's bevels are not taken off.
int TWinControl::ClientWidth() const {
    if (auto *form = dynamic_cast<const TForm *>(this)) {
        RECT r{};
        GetClientRect(native_->window, &r);
        return vclwin::Unscale(r.right, VclBackend::DpiOf(form));
    }
    return native_->width;
}

int TWinControl::ClientHeight() const {
    if (auto *form = dynamic_cast<const TForm *>(this)) {
        RECT r{};
        GetClientRect(native_->window, &r);
        return vclwin::Unscale(r.bottom, VclBackend::DpiOf(form));
    }
    return native_->height;
}

void TWinControl::UpdateTabChain() {
    // The windows' z-order follows the tab order, as the dialog manager
    // walks it.
    HWND after = HWND_TOP;
    // Each window goes directly behind the one before it, starting at the top, so the z-order ends
    // up in list order. Controls without a window are skipped and do not break the chain.
    for (TControl *c : TabOrderList()) {
        HWND w = c->native_->window;
        if (!w) continue;
        SetWindowPos(w, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = w;
    }
}

// Keeps the edge distances SetBounds recorded when the container's size changes. The bounds are
// written directly, not through SetBounds, so those distances stay as designed however often the
// window is resized.
void TWinControl::ApplyAnchors() {
    for (TControl *c : controls_) {
        const TAnchors a = c->Anchors();
        Native &n = *c->native_;
        if (a & akRight) {
            // A control at left 10, width 380 in a client width of 400 has a right margin of 10.
            // At a client width of 500 its right edge belongs at 490: anchored on both sides it
            // becomes 480 wide, anchored only right it keeps 380 and moves to left 110.
            const int right = ClientWidth() - c->rightMargin_;
            if (a & akLeft)
                n.width = std::max(0, right - n.left);
            else
                n.left = right - n.width;
        }
        if (a & akBottom) {
            const int bottom = ClientHeight() - c->bottomMargin_;
            if (a & akTop)
                n.height = std::max(0, bottom - n.top);
            else
                n.top = bottom - n.height;
        }
        // Controls held only at the left and top have not moved, so their windows are left alone.
        if (a & (akRight | akBottom)) VclBackend::Place(c);
    }
}

// ---- TLabel

TLabel::TLabel(TComponent *owner)
    : TControl(owner, VclBackend::MakeNative(owner, L"Static", SS_LEFT | SS_NOPREFIX, 0, false)) {}

std::string TLabel::Caption() const {
    return vclwin::WindowText(VclBackend::NativeOf(this).window);
}

void TLabel::SetCaption(const std::string &caption) {
    SetWindowTextW(VclBackend::NativeOf(this).window, vclwin::W(caption).c_str());
    // The fit reads the caption back from the window, so the new text has to be set first.
    FitCaption();
}

// The given width is only a minimum: the caption is measured again and may widen the label.
void TLabel::SetBounds(int left, int top, int width, int height) {
    TControl::SetBounds(left, top, width, height);
    FitCaption();
}

void TLabel::FitCaption() {
    VclBackend::FitLabel(this);
}

// Does nothing for controls other than labels, so callers can pass any child. It only ever widens;
// a shorter caption later keeps the width until SetBounds gives a new one.
void VclBackend::FitLabel(TControl *control) {
    if (!dynamic_cast<TLabel *>(control)) return;
    // The font that stands in for the design face can be wider; a caption
    // is never cut.
    ControlNative &n = NativeOf(control);
    const std::wstring text = vclwin::W(static_cast<TLabel *>(control)->Caption());
    HDC dc = GetDC(n.window);
    // A fresh device context holds the system font, so the window's own font is selected before
    // measuring. The old one is put back before the context is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(n.window, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(n.window, dc);
    const UINT dpi = DpiOf(control);
    // Text pixels back to design pixels, never too few. MulDiv rounds to the nearest, so any
    // remainder adds one: 101 pixels at 144 dpi are 67.33, rounded to 67 and raised to 68. An
    // exact 96 pixels give 64 and no extra.
    const int needed =
        MulDiv(size.cx, 96, static_cast<int>(dpi)) + (size.cx * 96 % static_cast<int>(dpi) ? 1 : 0);
    if (needed > n.width) {
        n.width = needed;
        Place(control);
    }
}

// ---- TEdit

TEdit::TEdit(TComponent *owner)
    : TControl(owner, VclBackend::MakeNative(owner, L"Edit", ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP,
                                             WS_EX_CLIENTEDGE, true)) {}

// The window holds the text, so what the user typed is read directly and no copy needs keeping in
// step.
std::string TEdit::Text() const {
    return vclwin::WindowText(VclBackend::NativeOf(this).window);
}

void TEdit::SetText(const std::string &text) {
    SetWindowTextW(VclBackend::NativeOf(this).window, vclwin::W(text).c_str());
}

void TEdit::SetImeMode(TImeMode mode) {
    imeMode_ = mode;
    // No input context: the keys come to the edit control as WM_CHAR, not
    // as a composition. IACE_DEFAULT gives the window the thread's default
    // context back.
    HWND window = VclBackend::NativeOf(this).window;
    if (mode == imClose)
        ImmAssociateContextEx(window, nullptr, 0);
    else
        ImmAssociateContextEx(window, nullptr, IACE_DEFAULT);
}

// ---- TButton

TButton::TButton(TComponent *owner)
    : TControl(owner, VclBackend::MakeNative(owner, L"Button", BS_PUSHBUTTON | WS_TABSTOP, 0, true)) {}

std::string TButton::Caption() const {
    return vclwin::WindowText(VclBackend::NativeOf(this).window);
}

void TButton::SetCaption(const std::string &caption) {
    SetWindowTextW(VclBackend::NativeOf(this).window, vclwin::W(caption).c_str());
}

void TButton::SetDefault(bool isDefault) {
    // BM_SETSTYLE with TRUE also redraws the button, so the heavier border of a default button
    // appears or goes at once.
    SendMessageW(VclBackend::NativeOf(this).window, BM_SETSTYLE, isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                 TRUE);
}

bool TButton::Default() const {
    // The low four bits of the style are the button's type; the mask keeps the other style bits,
    // such as WS_TABSTOP, out of the comparison.
    return (GetWindowLongW(VclBackend::NativeOf(this).window, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
}

// ---- TListBox

struct TListBox::Native {
    int itemHeight = 0;  // as designed; 0 for the font's own
};

namespace {

// Case-insensitive under the user's locale; case decides a tie, so the
// order is total.
int CompareItems(const std::wstring &a, const std::wstring &b) {
    // CompareStringEx gives 1, 2 or 3 for less, equal or greater, and 0 when it fails. Equal moves
    // on to the case-sensitive comparison, a failure to the ordinal one, and taking CSTR_EQUAL (2)
    // off makes the result negative, zero or positive.
    int c = CompareStringEx(LOCALE_NAME_USER_DEFAULT, LINGUISTIC_IGNORECASE, a.c_str(),
                            static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), nullptr,
                            nullptr, 0);
    if (c == CSTR_EQUAL)
        c = CompareStringEx(LOCALE_NAME_USER_DEFAULT, 0, a.c_str(), static_cast<int>(a.size()), b.c_str(),
                            static_cast<int>(b.size()), nullptr, nullptr, 0);
    if (c == 0)
        c = CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                 FALSE);
    return c - CSTR_EQUAL;
}

std::wstring ItemText(HWND list, int index) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, index, 0);
    if (length == LB_ERR) throw std::out_of_range("list index out of bounds");
    // One more than the length, as LB_GETTEXT also writes the terminating null; the resize below
    // cuts it off again.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(got == LB_ERR ? 0 : static_cast<size_t>(got));
    return text;
}

// A path longer than the list can be scrolled to: the scroll range takes
// the widest of rows in the list's font.
void WidenTo(HWND list, const std::vector<std::wstring> &rows) {
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    LONG widest = 0;
    for (const std::wstring &row : rows) {
        SIZE size{};
        GetTextExtentPoint32W(dc, row.c_str(), static_cast<int>(row.size()), &size);
        widest = std::max(widest, size.cx);
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    // 8: the room the list box leaves around a row's text.
    const LRESULT extent = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
    // Only ever raises the scroll range: a widest row of 300 pixels asks for 308, which replaces
    // 250 but leaves 400 alone. To let the range shrink, callers set it to 0 first.
    if (widest + 8 > extent) SendMessageW(list, LB_SETHORIZONTALEXTENT, widest + 8, 0);
}

}  // namespace

class ListItems : public TStrings {
public:
    ListItems(TListBox *box) : box_(box) {}
    // Looked up on every call and never kept, because SetMultiSelect replaces the list's window.
    HWND List() const { return VclBackend::NativeOf(box_).window; }
    int Count() const override { return static_cast<int>(SendMessageW(List(), LB_GETCOUNT, 0, 0)); }
    std::string Strings(int index) const override {
        Check(index);
        return vclwin::U(ItemText(List(), index));
    }
    // Returns the index the text landed at. In a sorted box that place is found by bisection,
    // which relies on the rows already being in CompareItems order.
    int Add(const std::string &text) override {
        const std::wstring item = vclwin::W(text);
        int at = Count();
        if (box_->Sorted()) {
            // Upper bound: after every item that sorts before or with it.
            int low = 0, high = at;
            // With rows a, b, b, c and a new b: the middle row 2 is b, so low becomes 3; row 3 is
            // c, so high becomes 3. The new b goes in at 3, behind its equals.
            while (low < high) {
                const int mid = (low + high) / 2;
                if (CompareItems(ItemText(List(), mid), item) <= 0)
                    low = mid + 1;
                else
                    high = mid;
            }
            at = low;
        }
        // LB_INSERTSTRING puts the row exactly where it is told, so the order depends on the
        // search above alone.
        const LRESULT got = SendMessageW(List(), LB_INSERTSTRING, at, reinterpret_cast<LPARAM>(item.c_str()));
        if (got == LB_ERR || got == LB_ERRSPACE) throw std::runtime_error("the list is full");
        UpdateExtent(item);
        return static_cast<int>(got);
    }
    void Delete(int index) override {
        Check(index);
        SendMessageW(List(), LB_DELETESTRING, index, 0);
    }
    void Clear() override {
        SendMessageW(List(), LB_RESETCONTENT, 0, 0);
        // Emptying the list does not reset its scroll range, so the width of the old rows is
        // dropped here.
        SendMessageW(List(), LB_SETHORIZONTALEXTENT, 0, 0);
    }
    void Check(int index) const {
        // The list box would answer a bad index with an error code only; this turns it into an
        // exception before the message is sent.
        if (index < 0 || index >= Count()) throw std::out_of_range("list index out of bounds");
    }

private:
    void UpdateExtent(const std::wstring &item) { WidenTo(List(), {item}); }
    TListBox *box_;
};

TListBox::TListBox(TComponent *owner)
    : TControl(owner, VclBackend::MakeNative(owner, L"ListBox",
                                             LBS_NOTIFY | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | WS_VSCROLL |
                                                 WS_HSCROLL | WS_TABSTOP,
                                             WS_EX_CLIENTEDGE, true)),
      native_(std::make_unique<Native>()),
      items_(std::make_unique<ListItems>(this)) {}

// Defined here, where Native and ListItems are complete types, as the owning pointers need them to
// be.
TListBox::~TListBox() = default;

bool TListBox::Selected(int index) const {
    static_cast<ListItems *>(items_.get())->Check(index);
    HWND list = VclBackend::NativeOf(this).window;
    // The selection messages differ by style: LB_GETSEL and LB_SETSEL serve multiple-selection
    // boxes, LB_GETCURSEL and LB_SETCURSEL single ones. The window's own style decides which to
    // use.
    if (GetWindowLongW(list, GWL_STYLE) & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL))
        return SendMessageW(list, LB_GETSEL, index, 0) > 0;
    return SendMessageW(list, LB_GETCURSEL, 0, 0) == index;
}

void TListBox::SetSelected(int index, bool selected) {
    static_cast<ListItems *>(items_.get())->Check(index);
    HWND list = VclBackend::NativeOf(this).window;
    // LB_SETSEL takes the flag first and the index second, the reverse of LB_GETSEL's order. For a
    // single-selection box -1 clears the selection.
    if (GetWindowLongW(list, GWL_STYLE) & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL))
        SendMessageW(list, LB_SETSEL, selected, index);
    else
        SendMessageW(list, LB_SETCURSEL, selected ? index : -1, 0);
}

int TListBox::SelCount() const {
    HWND list = VclBackend::NativeOf(this).window;
    if (GetWindowLongW(list, GWL_STYLE) & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL))
        return static_cast<int>(SendMessageW(list, LB_GETSELCOUNT, 0, 0));
    // A single-selection box has at most one row selected, so the count is 0 or 1.
    return SendMessageW(list, LB_GETCURSEL, 0, 0) == LB_ERR ? 0 : 1;
}

void TListBox::SetSorted(bool sorted) {
    // Affects only where later additions go; rows already in the list stay where they are.
    sorted_ = sorted;
}

void TListBox::SetMultiSelect(bool multiSelect) {
    // The selection style is fixed when a list box is made: a new window
    // with the items of the old one takes its place.
    TControl::Native &n = VclBackend::NativeOf(this);
    // A list box hides a scroll bar it does not need yet by taking its bit
    // out of the style: the new one gets both back, or it would never show
    // them.
    const DWORD style = GetWindowLongW(n.window, GWL_STYLE) | WS_HSCROLL | WS_VSCROLL;
    const bool has = style & LBS_EXTENDEDSEL;
    if (has == multiSelect) return;
    // The rows are copied out while the old window still exists, as it holds the only copy of
    // them.
    std::vector<std::wstring> rows;
    const int count = items_->Count();
    for (int i = 0; i < count; ++i) rows.push_back(ItemText(n.window, i));
    HWND old = n.window;
    HWND fresh = CreateWindowExW(
        GetWindowLongW(old, GWL_EXSTYLE), L"ListBox", L"",
        multiSelect ? (style | LBS_EXTENDEDSEL) : (style & ~LBS_EXTENDEDSEL), 0, 0, 0, 0, GetParent(old),
        reinterpret_cast<HMENU>(GetWindowLongPtrW(old, GWLP_ID)), vclwin::Instance(), nullptr);
    // Thrown before anything of the old window is touched, so the list stays usable as it was.
    if (!fresh) throw std::runtime_error("cannot create a list box");
    SendMessageW(fresh, WM_SETFONT, SendMessageW(old, WM_GETFONT, 0, 0), FALSE);
    // Puts the new window directly behind the old one in the z-order, so it inherits the place in
    // the tab order that UpdateTabChain gave it.
    SetWindowPos(fresh, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    DestroyWindow(old);  // its subclass lets go of this control
    // Must follow DestroyWindow: on the old window's last message ControlProc sets this same
    // handle to nullptr and would wipe out the new one.
    n.window = fresh;
    SetPropW(fresh, kControlProp, this);
    SetWindowSubclass(fresh, ControlProc, 0, reinterpret_cast<DWORD_PTR>(static_cast<TControl *>(this)));
    // The window has no LBS_SORT style, so each row is appended and the old order is kept.
    for (const std::wstring &row : rows)
        SendMessageW(fresh, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    VclBackend::Place(this);
    VclBackend::FitListRows(this);
    if (!Visible()) ShowWindow(fresh, SW_HIDE);
}

void TListBox::SetItemHeight(int height) {
    native_->itemHeight = height;
    VclBackend::FitListRows(this);
}

// Does nothing for controls other than list boxes. It has to run after a change of font, scale or
// designed height, since the row height and the scroll range both depend on them.
void VclBackend::FitListRows(TControl *control) {
    auto *box = dynamic_cast<TListBox *>(control);
    if (!box) return;
    // Rows as tall as designed, or as the font's real line when that is
    // taller, so that nothing is cut.
    HWND list = NativeOf(box).window;
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    const int designed = vclwin::Scale(box->native_->itemHeight, DpiOf(box));
    // A designed height of 0 loses to the font's line height, which is how a list without a set
    // height gets its rows.
    SendMessageW(list, LB_SETITEMHEIGHT, 0, std::max<int>(designed, metrics.tmHeight));
    // A new font (another DPI) measures the rows anew.
    std::vector<std::wstring> rows;
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) rows.push_back(ItemText(list, i));
    // Back to 0 first, because WidenTo never lowers the range and a smaller font would otherwise
    // keep the old one.
    SendMessageW(list, LB_SETHORIZONTALEXTENT, 0, 0);
    WidenTo(list, rows);
    InvalidateRect(list, nullptr, TRUE);
}

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent *owner)
    : TControl(owner, VclBackend::MakeNative(owner, PROGRESS_CLASSW, 0, 0, false)) {
    SendMessageW(VclBackend::NativeOf(this).window, PBM_SETRANGE32, 0, 100);
}

void TProgressBar::SetMin(int value) {
    // Both limits are sent together, so the other is read back and moved along if needed: a
    // minimum of 200 on a range of 0 to 100 gives 200 to 200, never a reversed range.
    SendMessageW(VclBackend::NativeOf(this).window, PBM_SETRANGE32, value, std::max(value, Max()));
}
void TProgressBar::SetMax(int value) {
    SendMessageW(VclBackend::NativeOf(this).window, PBM_SETRANGE32, std::min(value, Min()), value);
}
int TProgressBar::Min() const {
    // PBM_GETRANGE returns the low limit for TRUE and the high limit for FALSE.
    return static_cast<int>(SendMessageW(VclBackend::NativeOf(this).window, PBM_GETRANGE, TRUE, 0));
}
int TProgressBar::Max() const {
    return static_cast<int>(SendMessageW(VclBackend::NativeOf(this).window, PBM_GETRANGE, FALSE, 0));
}
void TProgressBar::SetPosition(int value) {
    SendMessageW(VclBackend::NativeOf(this).window, PBM_SETPOS, value, 0);
}
int TProgressBar::Position() const {
    return static_cast<int>(SendMessageW(VclBackend::NativeOf(this).window, PBM_GETPOS, 0, 0));
}

// ---- TPanel

TPanel::TPanel(TComponent *owner)
    : TWinControl(owner,
                  VclBackend::MakeNative(owner, kPanelClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, false)) {}

void TPanel::SetBevelInner(TBevelCut cut) {
    auto &native = static_cast<PanelNative &>(VclBackend::NativeOf(this));
    native.inner = cut;
    // The bevels are drawn only in WM_PAINT, so a change shows after a repaint.
    InvalidateRect(native.window, nullptr, TRUE);
}

void TPanel::SetBevelOuter(TBevelCut cut) {
    auto &native = static_cast<PanelNative &>(VclBackend::NativeOf(this));
    native.outer = cut;
    InvalidateRect(native.window, nullptr, TRUE);
}

namespace vclwin {
// Sets no background brush, as PanelProc paints the whole client area itself. InitWindowing calls
// it before the first control's window is made.
void RegisterPanelClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PanelProc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kPanelClass;
    RegisterClassExW(&wc);
}
}  // namespace vclwin

// ---- TIcon, TImage

namespace {
// Owns both sizes of one icon. TIcon copies share it through a shared_ptr, so the handles are
// destroyed once, when the last copy lets go.
struct IconHandles {
    HICON big = nullptr;
    HICON small = nullptr;
    ~IconHandles() {
        if (big) DestroyIcon(big);
        if (small) DestroyIcon(small);
    }
};
}  // namespace

struct TIcon::Native {
    std::shared_ptr<IconHandles> icons;
};

TIcon::TIcon() : native_(std::make_unique<Native>()) {}
TIcon::~TIcon() = default;
// Copies the shared pointer, not the icons. Loading a file into one copy later gives that copy new
// handles and leaves the others with theirs.
TIcon::TIcon(const TIcon &other) : native_(std::make_unique<Native>(*other.native_)) {}
TIcon &TIcon::operator=(const TIcon &other) {
    *native_ = *other.native_;
    return *this;
}

bool TIcon::LoadFromFile(const std::string &path) {
    auto icons = std::make_shared<IconHandles>();
    // ":" names the program's own icon: resource 1 of the executable.
    const bool own = !path.empty() && path[0] == ':';
    const std::wstring file = vclwin::W(path);
    auto load = [&](int size) {
        return own ? static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                   size, size, LR_DEFAULTCOLOR))
                   : static_cast<HICON>(
                         LoadImageW(nullptr, file.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
    };
    // Loaded without LR_SHARED, so the handles belong to IconHandles and are its to destroy.
    icons->big = load(GetSystemMetrics(SM_CXICON));
    icons->small = load(GetSystemMetrics(SM_CXSMICON));
    // The large icon decides. On failure the icon held so far stays in place, and a small one that
    // did load is destroyed with the local object; a missing small icon alone still counts as
    // success.
    if (!icons->big) return false;
    native_->icons = icons;
    return true;
}

bool TIcon::Empty() const {
    return !native_->icons;
}

// The handle is lent: it stays valid only while some TIcon still shares the set, and the receiver
// must not destroy it. It is nullptr for an empty icon, and also for a small size that did not
// load.
HICON VclBackend::IconOf(const TIcon &icon, bool small) {
    if (!icon.native_->icons) return nullptr;
    return small ? icon.native_->icons->small : icon.native_->icons->big;
}

TImage::TImage(TComponent *owner)
    : TControl(owner, VclBackend::MakeNative(owner, L"Static", SS_ICON | SS_NOTIFY, 0, false)) {}

void TImage::SetPicture(const TIcon &icon) {
    // Drawn at its own 32 x 32 (scaled) at the top-left corner, whatever
    // the stretch setting, as an icon static without SS_REALSIZECONTROL does.
    SendMessageW(VclBackend::NativeOf(this).window, STM_SETICON,
                 reinterpret_cast<WPARAM>(VclBackend::IconOf(icon, false)), 0);
    // The static shrinks itself to the icon; the control keeps its size.
    VclBackend::Place(this);
}

// ---- test access

HWND WindowOf(const TControl *control) {
    // Accepts nullptr, and also gives nullptr for a control whose window is already gone.
    return control ? VclBackend::NativeOf(control).window : nullptr;
}

TControl *ControlOfWindow(HWND window) {
    return VclBackend::ControlOfWindow(window);
}

UINT DpiOf(const TControl *control) {
    return VclBackend::DpiOf(control);
}
