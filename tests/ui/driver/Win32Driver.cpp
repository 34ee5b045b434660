// The form driver on Win32: messages to the real windows, as the system
// sends them for a user's input. Keys are posted to the focused window with
// the keyboard state set for the modifiers, and translated as the message
// loop does; clicks are the buttons' and the list's own mouse messages;
// menu commands are WM_COMMAND with the item's id; a drop is a real HDROP.
// Modal dialogs are found by a thread timer, whose procedure runs inside any
// modal loop (a dialog box, the open dialog, a form's ShowModal).
#include "win32/Win32Access.h"
// The layer's headers before <windows.h>, which Win32Access.h includes.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>
#include <map>
#include <set>

#include "FormDriver.h"
#include "LayerWatch.h"
#include "WindowShot.h"

namespace driver {

namespace {

std::wstring W(const std::string &text) {
    if (text.empty()) return {};
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    return wide;
}

std::string U(const std::wstring &text) {
    if (text.empty()) return {};
    std::string utf8(text.size() * 3, '\0');
    utf8.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, nullptr));
    return utf8;
}

std::string TextOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(GetWindowTextW(window, text.data(), length + 1));
    return U(text);
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// Every message waiting now, as the application's loop would handle them.
// A quit left by a closed main form is dropped: the tests run no loop that
// it could end, and a dialog's loop would take it for its own end.
void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The window's picture once it and every child have painted: a button
// created last may not have yet, and Wine hands its drawing to the display
// only while the thread waits. Only paint messages are taken meanwhile, so no
// queued action of a test runs out of turn.
bool PaintedShot(HWND window, const std::string &path) {
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    const ULONGLONG end = GetTickCount64() + 200;
    while (GetTickCount64() < end) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) DispatchMessageW(&msg);
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_PAINT, 0);
    }
    return SaveWindowShot(window, path);
}

// Modifier keys held, as GetKeyState reports them, while it lives.
class HeldKeys {
public:
    explicit HeldKeys(TShiftState shift) {
        GetKeyboardState(saved_);
        BYTE state[256];
        std::memcpy(state, saved_, sizeof state);
        auto hold = [&](int generic, int left, bool down) {
            const BYTE bit = down ? 0x80 : 0;
            state[generic] = static_cast<BYTE>((state[generic] & 0x7F) | bit);
            state[left] = static_cast<BYTE>((state[left] & 0x7F) | bit);
        };
        hold(VK_SHIFT, VK_LSHIFT, shift & ssShift);
        hold(VK_CONTROL, VK_LCONTROL, shift & ssCtrl);
        hold(VK_MENU, VK_LMENU, shift & ssAlt);
        SetKeyboardState(state);
    }
    ~HeldKeys() { SetKeyboardState(saved_); }
    HeldKeys(const HeldKeys &) = delete;
    HeldKeys &operator=(const HeldKeys &) = delete;

private:
    BYTE saved_[256];
};

bool Extended(WORD key) {
    switch (key) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_INSERT:
        case VK_DELETE:
            return true;
        default:
            return false;
    }
}

// Actions waiting to run, by the number their message carries.
std::map<UINT_PTR, std::function<void()>> &QueuedActions() {
    static std::map<UINT_PTR, std::function<void()>> actions;
    return actions;
}

constexpr UINT kRunAction = WM_APP + 0x2A0;

LRESULT CALLBACK ActionProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != kRunAction) return DefWindowProcW(window, msg, wParam, lParam);
    auto it = QueuedActions().find(static_cast<UINT_PTR>(wParam));
    if (it == QueuedActions().end()) return 0;
    std::function<void()> action = std::move(it->second);
    QueuedActions().erase(it);
    action();
    return 0;
}

// A message-only window whose posted messages run actions: any message
// loop (a run's message processing, a dialog box's) dispatches them, and
// ahead of timers and painting, as the next thing it takes from the queue.
HWND ActionWindow() {
    static HWND window = [] {
        WNDCLASSW type{};
        type.lpfnWndProc = ActionProc;
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"TavelinTestActions";
        RegisterClassW(&type);
        return CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               type.hInstance, nullptr);
    }();
    return window;
}

void Queue(std::function<void()> action) {
    static UINT_PTR next = 0;
    const UINT_PTR id = ++next;
    QueuedActions()[id] = std::move(action);
    EXPECT_TRUE(PostMessageW(ActionWindow(), kRunAction, id, 0)) << "the action was not queued";
}

// Actions given to Soon that wait for the next input.
std::vector<std::function<void()>> &SoonPending() {
    static std::vector<std::function<void()>> pending;
    return pending;
}

// Queues the waiting actions behind an input just posted, or ahead of one
// about to be sent (which runs its loops inside the send).
void ArmSoon() {
    for (std::function<void()> &action : SoonPending()) Queue(std::move(action));
    SoonPending().clear();
}

// A key press and release to window, as the keyboard gives them.
void KeyTo(HWND window, WORD key, TShiftState shift) {
    HeldKeys held(shift);
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
    const LPARAM extended = Extended(key) ? (1 << 24) : 0;
    const UINT down = (shift & ssAlt) ? WM_SYSKEYDOWN : WM_KEYDOWN;
    const UINT up = (shift & ssAlt) ? WM_SYSKEYUP : WM_KEYUP;
    PostMessageW(window, down, key, 1 | scan | extended);
    ArmSoon();
    Pump();  // a modal window opened by the key runs its loop inside this
    if (IsWindow(window)) PostMessageW(window, up, key, 1 | scan | extended | (1LL << 30) | (1LL << 31));
    Pump();
}

RECT WindowRect(HWND window) {
    RECT r{};
    GetWindowRect(window, &r);
    return r;
}

bool SameRect(const RECT &a, const RECT &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Every maximise a program or the window system can ask for, each expected
// to be taken back to the window's normal place and size.
bool TakenBack(HWND window) {
    bool all = true;
    const std::function<void(HWND)> ways[] = {
        [](HWND w) { ShowWindow(w, SW_MAXIMIZE); },
        [](HWND w) { SendMessageW(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0); },
        [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0); },
    };
    for (const auto &ask : ways) {
        const RECT before = WindowRect(window);
        const int takenBefore = layerwatch::maximisesTakenBack;
        ask(window);
        all = WaitUntil([&] {
                  return layerwatch::maximisesTakenBack > takenBefore && !IsZoomed(window) &&
                         SameRect(WindowRect(window), before);
              }) &&
              all;
    }
    return all;
}

struct Found {
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM data) {
    reinterpret_cast<Found *>(data)->windows.push_back(window);
    return TRUE;
}

std::vector<HWND> ChildrenOf(HWND window) {
    Found found;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&found));
    return found.windows;
}

std::vector<HWND> ButtonsOf(HWND dialog) {
    std::vector<HWND> buttons;
    for (HWND child : ChildrenOf(dialog)) {
        if (GetParent(child) != dialog || ClassOf(child) != L"Button" || !IsWindowVisible(child)) continue;
        const LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
        if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) buttons.push_back(child);
    }
    return buttons;
}

bool Centred(HWND window, int tolerance) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT r = WindowRect(window);
    const RECT &area = monitor.rcWork;
    const int dx = (r.left + r.right) / 2 - (area.left + area.right) / 2;
    const int dy = (r.top + r.bottom) / 2 - (area.top + area.bottom) / 2;
    return std::abs(dx) + std::abs(dy) <= tolerance;
}

// The window with this control id anywhere below window, or nullptr.
HWND Below(HWND window, int id) {
    for (HWND child : ChildrenOf(window))
        if (GetDlgCtrlID(child) == id) return child;
    return nullptr;
}

class Win32Dialog : public Dialog {
public:
    explicit Win32Dialog(HWND window) : window_(window) {}
    bool Is(const TForm *form) const override { return WindowOf(form) == window_; }
    bool Visible() const override { return IsWindow(window_) && IsWindowVisible(window_); }
    bool Centred(int tolerance) const override { return driver::Centred(window_, tolerance); }
    std::string Caption() const override { return TextOf(window_); }
    std::string Text() const override {
        if (ClassOf(window_) != L"#32770") return {};
        if (HWND text = GetDlgItem(window_, kMessageTextId)) return TextOf(text);
        // The system's own message box: its longest static text.
        std::string longest;
        for (HWND child : ChildrenOf(window_)) {
            if (ClassOf(child) != L"Static" || (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
                continue;
            const std::string text = TextOf(child);
            if (text.size() > longest.size()) longest = text;
        }
        return longest;
    }
    std::vector<std::string> Buttons() const override {
        std::vector<std::string> captions;
        for (HWND button : ButtonsOf(window_)) captions.push_back(TextOf(button));
        return captions;
    }
    std::string DefaultButton() const override {
        const LRESULT id = SendMessageW(window_, DM_GETDEFID, 0, 0);
        if (HIWORD(id) == DC_HASDEFID)
            if (HWND button = GetDlgItem(window_, LOWORD(id))) return TextOf(button);
        for (HWND button : ButtonsOf(window_))
            if ((GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return TextOf(button);
        return {};
    }
    bool ClickButton(const std::string &caption) override {
        for (HWND button : ButtonsOf(window_)) {
            if (TextOf(button) == caption) {
                SendMessageW(button, BM_CLICK, 0, 0);
                Pump();
                return true;
            }
        }
        return false;
    }
    // Posted only: the dialog's own loop takes the key as it takes a typed
    // one, through its dialog manager, once the answer returns to it.
    void Key(WORD key) override {
        HWND focus = GetFocus();
        HWND to = focus && (focus == window_ || IsChild(window_, focus)) ? focus : window_;
        const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
        PostMessageW(to, WM_KEYDOWN, key, 1 | scan);
        PostMessageW(to, WM_KEYUP, key, 1 | scan | (1LL << 30) | (1LL << 31));
    }
    void Close() override {
        SendMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
        Pump();
    }
    bool FixedSize() const override {
        const LONG style = GetWindowLongW(window_, GWL_STYLE);
        return !(style & WS_THICKFRAME) && !(style & WS_MAXIMIZEBOX);
    }
    bool MaximiseIsTakenBack() override { return TakenBack(window_); }
    bool PreviewOf(const std::string &path, std::string &text, bool &picture) override {
        if (!TypeName(path)) return false;
        HWND note = Below(window_, kPreviewNoteId);
        HWND shown = Below(window_, kPreviewPictureId);
        if (!note || !shown) return false;
        const std::string loading = "読み込み中…";
        // The dialog looks at a typed name on a timer of its own; until then
        // the note is the previous file's, or none.
        const std::string before = TextOf(note);
        const bool settled = WaitUntil(
            [&] {
                const std::string now = TextOf(note);
                return !now.empty() && now != loading && now != before;
            },
            120000);
        text = TextOf(note);
        picture = SendMessageW(shown, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
        return settled;
    }
    bool TypeName(const std::string &path) override {
        HWND name = Below(window_, 0x47C);  // cmb13, the explorer-style name box
        if (!name) name = Below(window_, 0x480);
        if (!name) return false;
        SetWindowTextW(name, W(path).c_str());
        return true;
    }
    bool SaveShot(const std::string &path) override { return PaintedShot(window_, path); }

private:
    HWND window_;
};

// The modal window this thread shows now: a dialog box or a form shown
// modally, visible and enabled while the windows under it are disabled.
struct ModalSearch {
    HWND found = nullptr;
    bool othersDisabled = false;
    std::vector<HWND> forms;
};

BOOL CALLBACK LookAtWindow(HWND window, LPARAM data) {
    auto *search = reinterpret_cast<ModalSearch *>(data);
    if (!IsWindowVisible(window)) return TRUE;
    const std::wstring name = ClassOf(window);
    if (!IsWindowEnabled(window)) {
        search->othersDisabled = true;
        return TRUE;
    }
    if (name == L"#32770" && !search->found) search->found = window;
    if (name == kFormClassName) search->forms.push_back(window);
    return TRUE;
}

HWND OpenModal() {
    ModalSearch search;
    EnumThreadWindows(GetCurrentThreadId(), LookAtWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    if (search.othersDisabled && search.forms.size() == 1) return search.forms.front();
    return nullptr;
}

// The one set of answers polling now; its timer procedure finds it here.
ModalAnswers::State *current = nullptr;

}  // namespace

// ---- events

void ProcessEvents() {
    Pump();
}

bool WaitUntil(const std::function<bool()> &condition, int safetyMs) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(safetyMs);
    for (;;) {
        Pump();
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void Soon(std::function<void()> action) {
    SoonPending().push_back(std::move(action));
}

void Post(std::function<void()> action) {
    Queue(std::move(action));
}

// ---- windows

bool ShowAndActivate(TForm *form) {
    form->Show();
    HWND window = WindowOf(form);
    SetForegroundWindow(window);
    return WaitUntil([&] { return GetActiveWindow() == window; });
}

bool Shown(const TControl *control) {
    return GetWindowLongW(WindowOf(control), GWL_STYLE) & WS_VISIBLE;
}

bool WindowVisible(const TForm *form) {
    return IsWindowVisible(WindowOf(form));
}

bool Enabled(const TControl *control) {
    return IsWindowEnabled(WindowOf(control));
}

std::string Text(const TControl *control) {
    return TextOf(WindowOf(control));
}

Rect Geometry(const TControl *control) {
    HWND window = WindowOf(control);
    RECT r = WindowRect(window);
    MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT *>(&r), 2);
    const int dpi = static_cast<int>(DpiOf(control));
    return {MulDiv(r.left, 96, dpi), MulDiv(r.top, 96, dpi), MulDiv(r.right - r.left, 96, dpi),
            MulDiv(r.bottom - r.top, 96, dpi)};
}

Rect WindowGeometry(const TForm *form) {
    const RECT r = WindowRect(WindowOf(form));
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void ResizeWindow(TForm *form, int width, int height) {
    SetWindowPos(WindowOf(form), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
}

bool Repaints(TControl *control) {
    HWND window = WindowOf(control);
    InvalidateRect(window, nullptr, TRUE);
    // Painted once nothing of it waits to be painted any more.
    return WaitUntil([&] { return !GetUpdateRect(window, nullptr, FALSE); });
}

TitleButtons TitleButtonsOf(const TForm *form) {
    const LONG style = GetWindowLongW(WindowOf(form), GWL_STYLE);
    return {bool(style & WS_MINIMIZEBOX), bool(style & WS_MAXIMIZEBOX), bool(style & WS_SYSMENU)};
}

void MoveWindow(TForm *form, int left, int top) {
    SetWindowPos(WindowOf(form), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
}

bool MaximiseIsTakenBack(TForm *form) {
    return TakenBack(WindowOf(form));
}

bool HasPicture(const TImage *image) {
    HWND window = WindowOf(image);
    return SendMessageW(window, STM_GETICON, 0, 0) != 0 ||
           SendMessageW(window, STM_GETIMAGE, IMAGE_ICON, 0) != 0 ||
           SendMessageW(window, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
}

bool HasNative(const TControl *control) {
    HWND window = WindowOf(control);
    return window && IsWindow(window);
}

std::function<bool()> NativeAlive(const TControl *control) {
    HWND window = WindowOf(control);
    return [window] { return IsWindow(window) != FALSE; };
}

// ---- focus and keys

bool Focus(TControl *control) {
    HWND window = WindowOf(control);
    HWND top = GetAncestor(window, GA_ROOT);
    SetForegroundWindow(top);
    SetActiveWindow(top);
    Pump();
    SetFocus(window);
    Pump();
    return GetFocus() == window;
}

TControl *Focused() {
    for (HWND w = GetFocus(); w; w = GetParent(w))
        if (TControl *control = ControlOfWindow(w)) return control;
    return nullptr;
}

void Key(WORD key, TShiftState shift) {
    HWND focus = GetFocus();
    ASSERT_NE(focus, nullptr) << "no window has the focus";
    KeyTo(focus, key, shift);
}

void Type(const std::string &text) {
    HWND focus = GetFocus();
    ASSERT_NE(focus, nullptr) << "no window has the focus";
    for (char c : text) {
        const SHORT scan = VkKeyScanW(static_cast<wchar_t>(c));
        ASSERT_NE(scan, -1) << "no key types " << c;
        KeyTo(focus, LOBYTE(scan), (HIBYTE(scan) & 1) ? TShiftState(ssShift) : TShiftState(0));
    }
}

bool HasSelectedText(const TEdit *edit) {
    DWORD start = 0, end = 0;
    SendMessageW(WindowOf(edit), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return start != end;
}

// ---- mouse

void Click(TControl *control) {
    HWND window = WindowOf(control);
    ArmSoon();
    if (ClassOf(window) == L"Button") {
        SendMessageW(window, BM_CLICK, 0, 0);
    } else {
        RECT r{};
        GetClientRect(window, &r);
        const LPARAM at = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
        SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(window, WM_LBUTTONUP, 0, at);
    }
    Pump();
}

namespace {
LPARAM ItemPoint(HWND list, int index) {
    RECT r{};
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}
WPARAM MouseKeys(TShiftState shift) {
    WPARAM keys = 0;
    if (shift & ssShift) keys |= MK_SHIFT;
    if (shift & ssCtrl) keys |= MK_CONTROL;
    return keys;
}
}  // namespace

void ClickItem(TListBox *list, int index, TShiftState shift) {
    HWND window = WindowOf(list);
    HeldKeys held(shift);
    ArmSoon();
    const LPARAM at = ItemPoint(window, index);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON | MouseKeys(shift), at);
    SendMessageW(window, WM_LBUTTONUP, MouseKeys(shift), at);
    Pump();
}

void DoubleClickItem(TListBox *list, int index) {
    HWND window = WindowOf(list);
    ArmSoon();
    const LPARAM at = ItemPoint(window, index);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(window, WM_LBUTTONUP, 0, at);
    SendMessageW(window, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    SendMessageW(window, WM_LBUTTONUP, 0, at);
    Pump();
}

std::vector<std::string> Items(const TListBox *list) {
    HWND window = WindowOf(list);
    std::vector<std::string> items;
    const LRESULT count = SendMessageW(window, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(window, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        text.resize(static_cast<size_t>(
            SendMessageW(window, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()))));
        items.push_back(U(text));
    }
    return items;
}

std::vector<int> Selection(const TListBox *list) {
    HWND window = WindowOf(list);
    std::vector<int> selected;
    const LRESULT count = SendMessageW(window, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageW(window, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0)
            selected.push_back(static_cast<int>(i));
    return selected;
}

// ---- menus

namespace {
MenuEntry EntryOf(HMENU menu, int position) {
    MenuEntry entry;
    wchar_t caption[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
    info.dwTypeData = caption;
    info.cch = 255;
    GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info);
    entry.separator = info.fType & MFT_SEPARATOR;
    entry.caption = entry.separator ? std::string("-") : U(caption);
    // A shortcut's text follows a tab; the caption is what comes before.
    if (auto tab = entry.caption.find('\t'); tab != std::string::npos) entry.caption.resize(tab);
    entry.checked = info.fState & MFS_CHECKED;
    entry.enabled = !(info.fState & MFS_DISABLED);
    if (info.hSubMenu)
        for (int i = 0; i < GetMenuItemCount(info.hSubMenu); ++i)
            entry.items.push_back(EntryOf(info.hSubMenu, i));
    return entry;
}
}  // namespace

std::vector<MenuEntry> MenuBar(const TForm *form) {
    std::vector<MenuEntry> titles;
    HMENU bar = GetMenu(WindowOf(form));
    if (!bar) return titles;
    EXPECT_EQ(bar, MenuBarOf(form->Menu()));
    for (int i = 0; i < GetMenuItemCount(bar); ++i) titles.push_back(EntryOf(bar, i));
    return titles;
}

void ChooseMenu(TForm *form, TMenuItem *item) {
    // As a click in the open menu ends: the menu's own command to the form's
    // window, which runs the item only when it can be reached.
    HWND window = WindowOf(form);
    SendMessageW(window, WM_INITMENU, reinterpret_cast<WPARAM>(GetMenu(window)), 0);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(CommandOf(item), 0), 0);
    ArmSoon();
    Pump();
}

void SendMenuCommand(TForm *form, TMenuItem *item) {
    ArmSoon();
    SendMessageW(WindowOf(form), WM_COMMAND, MAKEWPARAM(CommandOf(item), 0), 0);
    Pump();
}

// ---- drops

void DropFiles(TControl *over, const std::vector<std::string> &paths) {
    // As the shell builds it: DROPFILES, then the wide names, each ended by a
    // zero, and one more zero; the receiver frees it with DragFinish.
    std::wstring names;
    for (const std::string &path : paths) {
        std::wstring wide = W(path);
        for (wchar_t &c : wide)
            if (c == L'/') c = L'\\';
        names += wide;
        names += L'\0';
    }
    names += L'\0';
    const SIZE_T bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    ASSERT_NE(memory, nullptr);
    auto *drop = static_cast<DROPFILES *>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    HWND window = WindowOf(over);
    HWND top = GetAncestor(window, GA_ROOT);
    RECT r = WindowRect(window);
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ScreenToClient(top, &at);
    drop->pt = at;
    drop->fNC = FALSE;
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char *>(drop) + sizeof(DROPFILES), names.data(),
                names.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    ASSERT_TRUE(GetWindowLongW(top, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) << "the window takes no drops";
    PostMessageW(top, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    ArmSoon();
    Pump();
}

// ---- modal dialogs

struct ModalAnswers::State {
    std::vector<Act> acts;
    size_t next = 0;
    HWND last = nullptr;
    bool busy = false;
    UINT_PTR poll = 0;
    ULONGLONG deadline = 0;
    bool overdue = false;

    void Poll() {
        if (busy) return;
        if (GetTickCount64() >= deadline) {
            Overdue();
            return;
        }
        if (next >= acts.size()) return;
        // The previous dialog must be gone first; a new one can reuse its handle.
        if (last && IsWindow(last) && IsWindowVisible(last)) return;
        HWND open = OpenModal();
        if (!open || open == last) return;
        // Keys go to the focus, which an inactive window does not have.
        if (GetActiveWindow() != open) {
            SetForegroundWindow(open);
            SetActiveWindow(open);
            return;
        }
        last = open;
        busy = true;
        Win32Dialog dialog(open);
        acts[next++](dialog);
        busy = false;
    }

    // A dialog left open past the safety time is closed; the test fails.
    void Overdue() {
        if (overdue) return;
        HWND open = OpenModal();
        if (!open) return;
        overdue = true;
        ADD_FAILURE() << "a modal dialog was not answered in time: " << TextOf(open);
        if (ClassOf(open) == L"#32770")
            PostMessageW(open, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        else
            PostMessageW(open, WM_CLOSE, 0, 0);
    }

    static void CALLBACK Fired(HWND, UINT, UINT_PTR, DWORD) {
        if (current) current->Poll();
    }
};

ModalAnswers::ModalAnswers(std::vector<Act> acts, int safetyMs) : state_(std::make_unique<State>()) {
    state_->acts = std::move(acts);
    state_->deadline = GetTickCount64() + static_cast<ULONGLONG>(safetyMs);
    EXPECT_EQ(current, nullptr) << "answers already wait for dialogs";
    current = state_.get();
    state_->poll = SetTimer(nullptr, 0, 10, State::Fired);
    EXPECT_NE(state_->poll, 0u) << "no timer";
}

ModalAnswers::~ModalAnswers() {
    KillTimer(nullptr, state_->poll);
    if (current == state_.get()) current = nullptr;
}

int ModalAnswers::answered() const {
    return static_cast<int>(state_->next);
}

// ---- pictures

bool SaveShot(TForm *form, const std::string &pathWithoutExtension, std::string *written) {
    const std::string path = pathWithoutExtension + ".bmp";
    if (written) *written = path;
    return PaintedShot(WindowOf(form), path);
}

int ColoursIn(const std::string &path, int limit) {
    // The 24-bit BMP SaveWindowShot writes: rows of blue, green, red.
    FILE *file = _wfopen(W(path).c_str(), L"rb");
    if (!file) return 0;
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || bytes[28] != 24) return 0;
    auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    const uint32_t offset = u32(10);
    const int32_t width = static_cast<int32_t>(u32(18));
    const int32_t height = std::abs(static_cast<int32_t>(u32(22)));
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    std::set<uint32_t> colours;
    for (int32_t y = 0; y < height && static_cast<int>(colours.size()) < limit; ++y) {
        for (int32_t x = 0; x < width && static_cast<int>(colours.size()) < limit; ++x) {
            const size_t at = offset + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
            if (at + 2 >= bytes.size()) return static_cast<int>(colours.size());
            colours.insert(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                           uint32_t(bytes[at + 2]) << 16);
        }
    }
    return static_cast<int>(colours.size());
}

}  // namespace driver
