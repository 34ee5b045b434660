// Forms on Win32: a top-level window of our own class with the controls as
// its children, the menu as its menu bar, and modal runs as nested loops.
#include "vcl/Forms.h"

#include <algorithm>
#include <functional>

#include "vcl/Seams.h"
#include "win32/Win32Access.h"
#include "win32/Win32Bridge.h"

namespace {

// The frame, caption and menu bar a form's designed outer size counts in
// pixels; what is left is its client area.
constexpr int kFrame = 4;
// A frame counts on both sides and once for top and bottom each, so a designed outer size of 300
// by 200 with a menu leaves 300 - 8 = 292 by 200 - 8 - 19 - 20 = 153 of client area.
constexpr int kCaption = 19;
constexpr int kMenuBar = 20;
// Posted by a form's window to itself from WM_SIZE, and answered in RefuseMaximise.
constexpr UINT kTakeBackMaximise = WM_APP + 1;

const char *const kDesignFace = "ＭＳ Ｐゴシック";

// A dialog ignores the icons and gets just the system menu. WS_VISIBLE is left out, so a window
// created with this style starts hidden and Restyle has to carry the bit over.
DWORD StyleFor(TFormBorderStyle border, TBorderIcons icons) {
    DWORD style = WS_CAPTION | WS_CLIPCHILDREN;
    if (border == bsDialog) return style | WS_POPUP | WS_SYSMENU;
    style |= WS_OVERLAPPED | WS_THICKFRAME;
    if (icons & biSystemMenu) style |= WS_SYSMENU;
    if (icons & biMinimize) style |= WS_MINIMIZEBOX;
    if (icons & biMaximize) style |= WS_MAXIMIZEBOX;
    return style;
}

}  // namespace

// Sizes and the font height stay in 96 dpi units here, so a new dpi is applied by scaling them
// again and rounding errors don't pile up.
struct TForm::Native {
    HFONT font = nullptr;
    std::string face = kDesignFace;
    int fontHeight = 12;                    // pixels at 96 dpi
    int clientWidth = 0, clientHeight = 0;  // as designed, at 96 dpi
    TBorderIcons icons = biSystemMenu | biMinimize | biMaximize;
    // True only while ShowModal runs its loop; EndModal refuses to act otherwise.
    bool modal = false;
    bool modalEnded = false;
    // May outlive the control it points to, so ActiveControl checks the handle before using it.
    HWND focus = nullptr;  // the control that had the focus when the window went inactive
    UINT dpi = 96;         // as the window was last told, by its creation or WM_DPICHANGED
    ~Native() {
        if (font) DeleteObject(font);
    }
};

namespace {

// Returning 0 from a case means the message is dealt with; a case that breaks hands it on to
// DefWindowProcW.
LRESULT FormMessage(TForm *form, HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND: {
            // A control's notification carries its window in lParam; a menu command has zero there
            // and its id in the low word of wParam.
            if (lParam) {
                TControl *control = VclBackend::ControlOfWindow(reinterpret_cast<HWND>(lParam));
                if (!control) return 0;
                const UINT code = HIWORD(wParam);
                // Notification codes are numbered separately for each kind of control, and
                // BN_CLICKED is 0, which other kinds use too. The cast makes sure that it came
                // from a button.
                if (code == BN_CLICKED) {
                    if (auto *button = dynamic_cast<TButton *>(control)) button->Click();
                } else if (code == LBN_DBLCLK && control->OnDblClick) {
                    vcl::CallGuarded([&] { control->OnDblClick(control); });
                }
                return 0;
            }
            VclBackend::Command(form, LOWORD(wParam));
            return 0;
        }
        case WM_CLOSE:
            // Closing hides the window and keeps it alive, where the default handling would
            // destroy it. Hiding is also what ends a modal run, since ShowModal's loop tests for
            // visibility.
            if (VclBackend::CloseQuery(form)) ShowWindow(window, SW_HIDE);
            return 0;
        case WM_SYSCOMMAND:
        case kTakeBackMaximise:
            if (vclwin::RefuseMaximise(window, msg, wParam)) return 0;
            break;
        case WM_SIZE:
            // A refused maximise skips the layout, because the restore that follows brings a
            // WM_SIZE of its own.
            if (vclwin::RefuseMaximise(window, msg, wParam)) return 0;
            // A minimised window has an empty client area, and anchoring the controls to that
            // would squash them.
            if (wParam != SIZE_MINIMIZED) VclBackend::ClientResized(form);
            return 0;
        case WM_GETMINMAXINFO:
            VclBackend::MinTrackSize(form, *reinterpret_cast<MINMAXINFO *>(lParam));
            return 0;
        case WM_DPICHANGED:
            VclBackend::DpiChanged(form, LOWORD(wParam), *reinterpret_cast<const RECT *>(lParam));
            return 0;
        case WM_DROPFILES: {
            TMessage message;
            message.Msg = msg;
            message.WParam = wParam;
            message.LParam = lParam;
            vcl::CallGuarded([&] { form->Dispatch(message); });
            return message.Result;
        }
        // Sent by static controls, and also by edits that are disabled or read-only. The brush
        // returned belongs to the system and must not be deleted.
        case WM_CTLCOLORSTATIC: {
            auto dc = reinterpret_cast<HDC>(wParam);
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            SetTextColor(dc, GetSysColor(IsWindowEnabled(reinterpret_cast<HWND>(lParam)) ? COLOR_WINDOWTEXT
                                                                                         : COLOR_GRAYTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_ACTIVATE:
            // The control that had the focus gets it back.
            if (LOWORD(wParam) != WA_INACTIVE) {
                // With no control to go back to, the form's own window takes the focus, so that
                // keys still reach the key cases below.
                HWND focus = VclBackend::NativeOf(form).window;
                if (TControl *last = form->ActiveControl(); last && last->CanFocus())
                    focus = VclBackend::NativeOf(last).window;
                SetFocus(focus);
                // The default handling would set the focus to the form itself and undo the line
                // above.
                return 0;
            }
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            // Keys arrive here when the form itself has the focus, hence the null control passed
            // below. Shortcuts come first, so one bound to Tab or Return wins over moving the
            // focus or clicking the default button.
            if (VclBackend::HandleShortcut(form, static_cast<WORD>(wParam))) return 0;
            if (msg == WM_KEYDOWN && wParam == VK_TAB) {
                VclBackend::FocusNext(nullptr, VclShiftState() & ssShift, true);
                return 0;
            }
            if (msg == WM_KEYDOWN && wParam == VK_RETURN && VclBackend::ClickDefault(form, nullptr)) return 0;
            break;
        case WM_CHAR:
            if (VclFormKeyMessage(form, msg, wParam, lParam)) return 0;
            break;
        // DefWindowProcW doesn't remember the font sent with WM_SETFONT, so the form answers from
        // its own record.
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(VclBackend::FontOf(form));
        default:
            break;
    }
    return DefWindowProcW(window, msg, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The window is created before its TForm is constructed, so the messages sent during creation
    // find no form and take the default handling.
    TForm *form = dynamic_cast<TForm *>(VclBackend::ControlOfWindow(window));
    if (!form) return DefWindowProcW(window, msg, wParam, lParam);
    // Nothing a handler throws ever leaves the window procedure.
    try {
        return FormMessage(form, window, msg, wParam, lParam);
    } catch (...) {
        return DefWindowProcW(window, msg, wParam, lParam);
    }
}

std::unique_ptr<VclBackend::ControlNative> MakeFormWindow() {
    vclwin::InitWindowing();
    auto native = std::make_unique<VclBackend::ControlNative>();
    native->window =
        CreateWindowExW(WS_EX_CONTROLPARENT, kFormClassName, L"",
                        StyleFor(bsSizeable, biSystemMenu | biMinimize | biMaximize), CW_USEDEFAULT,
                        CW_USEDEFAULT, 300, 200, nullptr, nullptr, vclwin::Instance(), nullptr);
    if (!native->window) throw std::runtime_error("cannot create a form's window");
    return native;
}

// Frame, caption and menu bar as the window has them now: outer size minus
// client size, in real pixels.
SIZE FrameOf(HWND window) {
    // A client rectangle starts at 0, 0, so its right and bottom are already its width and height.
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    return SIZE{(outer.right - outer.left) - client.right, (outer.bottom - outer.top) - client.bottom};
}

}  // namespace

namespace vclwin {

bool RefuseMaximise(HWND window, UINT msg, WPARAM wParam) {
    if (GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZEBOX) return false;
    switch (msg) {
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) != SC_MAXIMIZE) return false;
            if (vclseam::Hooks *hooks = vclseam::Installed()) hooks->MaximiseTakenBack();
            return true;
        case WM_SIZE:
            if (wParam != SIZE_MAXIMIZED) return false;
            // A maximise from any source (a program, the window system) is
            // taken back once the window has settled.
            PostMessageW(window, kTakeBackMaximise, 0, 0);
            return true;
        case kTakeBackMaximise:
            if (IsZoomed(window)) {
                ShowWindow(window, SW_RESTORE);
                if (vclseam::Hooks *hooks = vclseam::Installed()) hooks->MaximiseTakenBack();
            }
            return true;
        default:
            return false;
    }
}

void RegisterFormClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FormProc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // A system colour given in place of a brush has to be its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClassName;
    RegisterClassExW(&wc);
}
}  // namespace vclwin

// ---- key preview

bool VclFormKeyMessage(TForm *form, UINT msg, WPARAM wParam, LPARAM) {
    // True tells the caller to drop the character.
    if (msg != WM_CHAR || !form->KeyPreview() || !form->OnKeyPress) return false;
    // The handler gets a single char, so only ASCII is offered to it; other characters go on to
    // the control untouched.
    if (wParam >= 128) return false;
    char key = static_cast<char>(wParam);
    vcl::CallGuarded([&] { form->OnKeyPress(form, key); });
    // The handler swallows a key by setting it to zero. Any other change it makes is not carried
    // back into the message.
    return key == 0;
}

// ---- the back end's side of a form

HFONT VclBackend::FontOf(const TForm *form) {
    return form->native_->font;
}

void VclBackend::ClientResized(TForm *form) {
    ApplyAnchors(form);
}

void VclBackend::MinTrackSize(TForm *form, MINMAXINFO &info) {
    // A negative minimum means that no constraint is set.
    if (form->minOuterWidth_ < 0) return;
    HWND window = NativeOf(form).window;
    const UINT dpi = DpiOf(form);
    const SIZE frame = FrameOf(window);
    // The designed frame is taken off, the client size scaled and the real frame added. A minimum
    // width of 300 gives 292, which at 144 dpi becomes 438 plus whatever the frame measures now.
    const int width = form->minOuterWidth_ - 2 * kFrame;
    const int height = form->minOuterHeight_ - 2 * kFrame - kCaption - (form->menu_ ? kMenuBar : 0);
    info.ptMinTrackSize.x = vclwin::Scale(std::max(0, width), dpi) + frame.cx;
    info.ptMinTrackSize.y = vclwin::Scale(std::max(0, height), dpi) + frame.cy;
}

UINT VclBackend::FormDpi(const TForm *form) {
    return form->native_->dpi;
}

void VclBackend::DpiChanged(TForm *form, UINT dpi, const RECT &suggested) {
    HWND window = NativeOf(form).window;
    // Stored before the window is resized, because SetWindowPos sends WM_SIZE at once and the
    // layout it sets off may ask for the form's dpi.
    form->native_->dpi = dpi;
    SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // The old font is deleted only after the window and its controls have been given the new one,
    // as they may still be drawing with it.
    HFONT old = form->native_->font;
    form->native_->font =
        vclwin::MakeFont(vclwin::FontFace(form->native_->face), form->native_->fontHeight, dpi);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(form->native_->font), FALSE);
    SetFontTree(form, form->native_->font);
    if (old) DeleteObject(old);
    PlaceChildren(form);
    ApplyAnchors(form);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE);
}

void VclBackend::NoteFocus(TControl *control) {
    if (TForm *form = FormOf(control)) form->native_->focus = NativeOf(control).window;
}

namespace {

// The controls Tab stops at, in tab order, those in containers where the
// container stands.
void Focusables(TWinControl *container, std::vector<TControl *> &out) {
    // A container comes before its contents. Hidden and disabled controls are listed too, so
    // callers must test CanFocus before using an entry.
    for (TControl *c : container->TabOrderList()) {
        if (VclBackend::NativeOf(c).focusable) out.push_back(c);
        if (auto *inner = dynamic_cast<TWinControl *>(c)) Focusables(inner, out);
    }
}

}  // namespace

void VclBackend::FocusNext(TControl *from, bool backwards, bool byTab) {
    // Without a starting control, the form is found from the window that has the focus.
    TForm *form = from ? FormOf(from) : FormOfWindow(GetFocus());
    if (!form) return;
    std::vector<TControl *> order;
    Focusables(form, order);
    if (order.empty()) return;
    const int n = static_cast<int>(order.size());
    int at = static_cast<int>(std::find(order.begin(), order.end(), from) - order.begin());
    // A start that isn't in the list is placed so that the first step wraps to the right end. With
    // three controls, going forwards starts at 2 and reaches 0; going backwards starts at 0 and
    // reaches 2.
    if (at == n) at = backwards ? 0 : n - 1;
    for (int step = 1; step <= n; ++step) {
        // The remainder of a negative number is negative in C++, so n is added and the remainder
        // taken again: -1 with n = 3 gives -1, then 2.
        TControl *next = order[((at + (backwards ? -step : step)) % n + n) % n];
        // The last step comes back to the start, which is skipped if it is the control being left;
        // the focus then stays where it is.
        if (next != from && next->CanFocus()) {
            HWND w = NativeOf(next).window;
            SetFocus(w);
            // Tabbing into an edit selects all its text; a move by other means leaves the
            // selection alone.
            if (byTab && dynamic_cast<TEdit *>(next)) SendMessageW(w, EM_SETSEL, 0, -1);
            return;
        }
    }
}

bool VclBackend::ClickDefault(TForm *form, TControl *focused) {
    // A focused button takes the click itself, even when another button is the default.
    if (auto *button = dynamic_cast<TButton *>(focused)) {
        button->Click();
        return true;
    }
    // A std::function, since the lambda has to call itself by name. The search goes depth first
    // and stops at the first default button that can be clicked.
    std::function<TButton *(TWinControl *)> find = [&](TWinControl *container) -> TButton * {
        for (TControl *c : container->controls_) {
            auto *button = dynamic_cast<TButton *>(c);
            if (button && button->Default() && button->Visible() && button->CanFocus()) return button;
            if (auto *inner = dynamic_cast<TWinControl *>(c))
                if (TButton *found = find(inner)) return found;
        }
        return nullptr;
    };
    if (TButton *button = find(form)) {
        button->Click();
        return true;
    }
    return false;
}

// ---- TForm

TForm::TForm(TComponent *owner) : TWinControl(owner, MakeFormWindow()), native_(std::make_unique<Native>()) {
    HWND window = VclBackend::NativeOf(this).window;
    // The dpi must be known before the font is made, as the font's pixel height is scaled by it.
    native_->dpi = vclwin::DpiOfWindow(window);
    native_->font = vclwin::MakeFont(vclwin::FontFace(native_->face), native_->fontHeight, native_->dpi);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font), FALSE);
    if (Application && !Application->Icon().Empty()) {
        SendMessageW(window, WM_SETICON, ICON_BIG,
                     reinterpret_cast<LPARAM>(VclBackend::IconOf(Application->Icon(), false)));
        SendMessageW(window, WM_SETICON, ICON_SMALL,
                     reinterpret_cast<LPARAM>(VclBackend::IconOf(Application->Icon(), true)));
    }
}

TForm::~TForm() {
    if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
    // The menu bar is the menu's to destroy, not the window's.
    HWND window = VclBackend::NativeOf(this).window;
    if (window) ::SetMenu(window, nullptr);
    // Called while native_ still exists. Members are destroyed after this body, and a component
    // asking for the form's font or dpi then would find it gone.
    DestroyComponents();
}

std::string TForm::Caption() const {
    return vclwin::WindowText(VclBackend::NativeOf(this).window);
}

void TForm::SetCaption(const std::string &caption) {
    SetWindowTextW(VclBackend::NativeOf(this).window, vclwin::W(caption).c_str());
}

void TForm::SetBounds(int left, int top, int width, int height) {
    VclBackend::ControlNative &n = VclBackend::NativeOf(this);
    // The position is used in real pixels as given, while the size is a designed outer size that
    // ApplyOuterSize converts. SetClientSize later replaces the width and height noted here with
    // the measured ones.
    n.left = left;
    n.top = top;
    n.width = width;
    n.height = height;
    SetWindowPos(n.window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    outerWidth_ = width;
    outerHeight_ = height;
    ApplyOuterSize();
}

void TForm::ApplyOuterSize() {
    // Negative until a designed outer size is set; SetMenu can get here before that, and the
    // window then keeps its size.
    if (outerWidth_ < 0) return;
    SetClientSize(std::max(0, outerWidth_ - 2 * kFrame),
                  std::max(0, outerHeight_ - 2 * kFrame - kCaption - (menu_ ? kMenuBar : 0)));
}

void TForm::SetClientSize(int width, int height) {
    native_->clientWidth = width;
    native_->clientHeight = height;
    HWND window = VclBackend::NativeOf(this).window;
    const UINT dpi = native_->dpi;
    const int w = vclwin::Scale(width, dpi), h = vclwin::Scale(height, dpi);
    // Twice: a menu bar that wraps is known only once the window has its width.
    for (int pass = 0; pass < 2; ++pass) {
        // If the menu bar wraps from 20 to 40 pixels in the first pass, the client area comes out
        // 20 short; the second pass measures the taller frame and makes up for it.
        const SIZE frame = FrameOf(window);
        SetWindowPos(window, nullptr, 0, 0, w + frame.cx, h + frame.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        GetClientRect(window, &client);
        if (client.right == w && client.bottom == h) break;
    }
    VclBackend::ControlNative &n = VclBackend::NativeOf(this);
    RECT outer{};
    GetWindowRect(window, &outer);
    // The window's real frame differs from the designed one, so the outer size is read back and
    // not taken from the caller.
    n.width = vclwin::Unscale(outer.right - outer.left, dpi);
    n.height = vclwin::Unscale(outer.bottom - outer.top, dpi);
    // Needed even though WM_SIZE also anchors, because a window that already had this size gets no
    // such message.
    VclBackend::ApplyAnchors(this);
}

// Only stored here. The limit takes effect when the window next asks for it with WM_GETMINMAXINFO,
// and the current size is not changed.
void TForm::SetConstraints(int minWidth, int minHeight) {
    minOuterWidth_ = minWidth;
    minOuterHeight_ = minHeight;
}

namespace {
void Restyle(HWND window, DWORD style, DWORD exStyle) {
    // The visible bit is kept, or a window on screen would be marked as hidden.
    SetWindowLongW(window, GWL_STYLE, style | (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE));
    SetWindowLongW(window, GWL_EXSTYLE, exStyle);
    // Windows caches the frame, so a new style takes effect only after SWP_FRAMECHANGED.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
}  // namespace

void TForm::SetBorderIcons(TBorderIcons icons) {
    native_->icons = icons;
    HWND window = VclBackend::NativeOf(this).window;
    Restyle(window, StyleFor(borderStyle_, icons), GetWindowLongW(window, GWL_EXSTYLE));
    // The new style may have a frame of another thickness; setting the client size again keeps the
    // area for the controls as designed.
    SetClientSize(native_->clientWidth, native_->clientHeight);
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    HWND window = VclBackend::NativeOf(this).window;
    // The icons are remembered even while a dialog ignores them, so a later change back to a
    // sizeable border shows the same boxes.
    Restyle(window, StyleFor(style, native_->icons),
            style == bsDialog ? WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT : WS_EX_CONTROLPARENT);
    // A dialog's caption shows no icon.
    if (style == bsDialog) {
        SendMessageW(window, WM_SETICON, ICON_BIG, 0);
        SendMessageW(window, WM_SETICON, ICON_SMALL, 0);
    }
    SetClientSize(native_->clientWidth, native_->clientHeight);
}

void TForm::SetKeyPreview(bool on) {
    keyPreview_ = on;
}

void TForm::SetFont(const std::string &name, int height) {
    native_->face = name;
    // Zero keeps the present height, and the sign is dropped: 12 and -12 both give 12 pixels at 96
    // dpi.
    if (height != 0) native_->fontHeight = height < 0 ? -height : height;
    HWND window = VclBackend::NativeOf(this).window;
    HFONT old = native_->font;
    native_->font = vclwin::MakeFont(vclwin::FontFace(name), native_->fontHeight, native_->dpi);
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(native_->font), FALSE);
    VclBackend::SetFontTree(this, native_->font);
    if (old) DeleteObject(old);
}

void TForm::SetMenu(TMainMenu *menu) {
    // Set and attached before the size is applied, since ApplyOuterSize takes off kMenuBar only if
    // menu_ is set, and the real frame must be measured with the bar in place.
    menu_ = menu;
    VclBackend::MenuAttached(this, menu);
    ApplyOuterSize();
}

TControl *TForm::ActiveControl() const {
    HWND window = VclBackend::NativeOf(this).window;
    HWND focus = GetFocus();
    // While the focus is in another window, the control noted last by NoteFocus stands in for it.
    if (!focus || !IsChild(window, focus)) focus = native_->focus;
    if (!focus || !IsWindow(focus) || !IsChild(window, focus)) return nullptr;
    // The focus may be in an inner window that is no control of ours, such as the edit inside a
    // combo box, so the search climbs until a parent is known.
    for (HWND w = focus; w && w != window; w = GetParent(w))
        if (TControl *control = VclBackend::ControlOfWindow(w)) return control;
    return nullptr;
}

void TForm::Show() {
    HWND window = VclBackend::NativeOf(this).window;
    if (position_ == poScreenCenter) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        // The form is centred on the monitor of the active owner if there is one, otherwise on its
        // own.
        GetMonitorInfoW(MonitorFromWindow(vclwin::ActiveOwner() ? vclwin::ActiveOwner() : window,
                                          MONITOR_DEFAULTTOPRIMARY),
                        &monitor);
        RECT r{};
        GetWindowRect(window, &r);
        const RECT &area = monitor.rcWork;
        // In a work area 1920 wide that starts at 0, a window 400 wide goes to (1920 - 400) / 2 =
        // 760.
        const int x = area.left + ((area.right - area.left) - (r.right - r.left)) / 2;
        const int y = area.top + ((area.bottom - area.top) - (r.bottom - r.top)) / 2;
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetActiveWindow(window);
    UpdateWindow(window);
    FocusFirstControl();
}

void TForm::FocusFirstControl() {
    std::vector<TControl *> order;
    Focusables(this, order);
    // Runs on each Show, so a form shown again starts at its first usable control and not where
    // the user left it.
    for (TControl *c : order) {
        if (c->Visible() && c->CanFocus()) {
            c->SetFocus();
            return;
        }
    }
}

void TForm::Close() {
    // Sent and not posted, so the close query has been answered by the time Close returns. The
    // form may still be visible if it was refused.
    SendMessageW(VclBackend::NativeOf(this).window, WM_CLOSE, 0, 0);
}

bool TForm::EndModal() {
    if (!native_->modal) return false;
    // Leaves modalResult_ alone, so ShowModal returns mrCancel unless a result has been set.
    native_->modalEnded = true;
    PostMessageW(VclBackend::NativeOf(this).window, WM_NULL, 0, 0);  // wakes the modal loop
    return true;
}

int TForm::ShowModal() {
    HWND window = VclBackend::NativeOf(this).window;
    // A result left from an earlier run would end the loop before its first message.
    modalResult_ = mrNone;
    native_->modal = true;
    native_->modalEnded = false;
    // Asked for before the other windows are disabled and this one is shown, as both can change
    // which window is active.
    HWND owner = vclwin::ActiveOwner();
    if (owner == window) owner = nullptr;
    // For a top-level window this sets the owner, which keeps the dialog above it.
    SetWindowLongPtrW(window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    const std::vector<HWND> disabled = vclwin::DisableOtherWindows(window);
    Show();
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    // The run ends by a result, by EndModal or by the window being hidden. This is tested only
    // between messages, which is why EndModal posts one.
    while (modalResult_ == mrNone && !native_->modalEnded && IsWindowVisible(window)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // Zero means WM_QUIT and -1 an error; both leave the loop.
        if (got <= 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        vclwin::DispatchOne(msg);
    }
    native_->modal = false;
    // The owner is enabled before the dialog goes, so that it gets the
    // activation back.
    vclwin::EnableWindows(disabled);
    ShowWindow(window, SW_HIDE);
    if (owner) SetActiveWindow(owner);
    // This loop has taken the WM_QUIT meant for the whole program, so it is posted again for the
    // loop outside.
    if (quit) PostQuitMessage(quitCode);
    return modalResult_ == mrNone ? mrCancel : modalResult_;
}
