// Inside the Win32 back end only: how the components and their windows
// meet. The form layer's headers come first: <windows.h> makes macros of
// names they declare.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/Guarded.h"
#include "vcl/Menus.h"
#include "vcl/Vcl.h"
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
// The layer's own names, not the ANSI/wide switches of <windows.h>.
#undef LoadIcon

namespace vclwin {

// The forms' strings are UTF-8; Win32 takes UTF-16.
std::wstring W(const std::string &text);
std::string U(const wchar_t *text, int length = -1);
inline std::string U(const std::wstring &text) {
    return U(text.c_str(), static_cast<int>(text.size()));
}
std::string WindowText(HWND window);

// The forms are designed at 96 dots per inch; every position, size and font
// height is scaled by the window's own.
UINT DpiOfWindow(HWND window);
inline int Scale(int value, UINT dpi) {
    return MulDiv(value, static_cast<int>(dpi), 96);
}
inline int Unscale(int value, UINT dpi) {
    return MulDiv(value, 96, static_cast<int>(dpi));
}
// The outer size of a window whose client area is width x height.
SIZE OuterSizeFor(HWND window, int width, int height, UINT dpi);

// The face the forms' font resolves to: the design face where installed,
// else Yu Gothic UI, else Meiryo UI, else the system's message font.
std::wstring FontFace(const std::string &designFace);
HFONT MakeFont(const std::wstring &face, int pixelHeight, UINT dpi);

// The window every control is made on until it gets its parent.
HWND ParkingWindow();
HINSTANCE Instance();

// Registers the back end's window classes and common controls once.
void InitWindowing();

// Dispatches one message taken from the queue.
void DispatchOne(MSG &msg);

// Enables or disables every other top-level window of this thread for a
// modal window; gives back what it disabled.
std::vector<HWND> DisableOtherWindows(HWND except);
void EnableWindows(const std::vector<HWND> &windows);

// A window without a maximise box is never maximised: a maximise from the
// system menu, a program or the window system is taken back to the normal
// size. True when msg was such a request (or the taking back itself).
bool RefuseMaximise(HWND window, UINT msg, WPARAM wParam);

// The application's top-level window in front, to own a dialog.
HWND ActiveOwner();

// The message dialog of our own, with the caption given: modal, centred on
// the screen, the text in a STATIC with kMessageTextId.
int Ask(const std::string &message, const std::string &caption, TMsgDlgType type, TMsgDlgButtons buttons);

}  // namespace vclwin

// The window behind every control, and its design in the forms' pixels.
struct TControl::Native {
    HWND window = nullptr;
    int left = 0, top = 0, width = 0, height = 0;  // as designed, at 96 dpi
    bool focusable = false;                        // Tab stops here
    virtual ~Native() = default;
};

// Everything the back end needs of the classes' private parts.
struct VclBackend {
    using ControlNative = TControl::Native;
    using MenuItemNative = TMenuItem::Native;
    static TControl::Native &NativeOf(const TControl *control) { return *control->native_; }
    static std::unique_ptr<TControl::Native> MakeNative(TComponent *owner, const wchar_t *windowClass,
                                                        DWORD style, DWORD exStyle, bool focusable);
    static TControl *ControlOfWindow(HWND window);
    static TForm *FormOf(const TControl *control);
    static TForm *FormOfWindow(HWND window);

    // Places a control (and what it holds) at its design scaled to dpi.
    static void Place(TControl *control);
    static void PlaceChildren(TWinControl *container);
    static void ApplyAnchors(TWinControl *container) { container->ApplyAnchors(); }
    static const std::vector<TControl *> &ControlsOf(const TWinControl *container) {
        return container->controls_;
    }
    static void SetFontTree(TWinControl *container, HFONT font);
    static void FitLabel(TControl *control);
    static void FitListRows(TControl *control);

    // Form side.
    static bool CloseQuery(TForm *form) { return form->CloseQuery(); }
    static void ClientResized(TForm *form);
    static void DpiChanged(TForm *form, UINT dpi, const RECT &suggested);
    static void MinTrackSize(TForm *form, MINMAXINFO &info);
    static HFONT FontOf(const TForm *form);
    static UINT DpiOf(const TControl *control);
    static UINT FormDpi(const TForm *form);
    static void NoteFocus(TControl *control);
    // byTab: the user tabbed, and an edit box reached shows its text selected.
    static void FocusNext(TControl *from, bool backwards, bool byTab);
    static bool ClickDefault(TForm *form, TControl *focused);
    static void MaximiseTakenBack(TForm *form);

    // Menus: the shortcut table and the commands.
    static bool HandleShortcut(TForm *form, WORD key);
    static void Command(TForm *form, UINT id);
    static UINT CommandOf(const TMenuItem *item);
    static HMENU MenuBarOf(const TMainMenu *menu);
    static void MenuAttached(TForm *form, TMainMenu *menu);

    // Icons.
    static HICON IconOf(const TIcon &icon, bool small);
};

// The keyboard and window messages every control's window sees first;
// returns true when the message was handled and must go no further.
bool VclControlMessage(TControl *control, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &result);
// The same for a form's own window.
bool VclFormKeyMessage(TForm *form, UINT msg, WPARAM wParam, LPARAM lParam);
TShiftState VclShiftState();
