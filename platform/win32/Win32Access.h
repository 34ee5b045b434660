// Test-only access to the Win32 back end: the real windows, menu and command
// ids behind the components, so that a test can drive them with messages.
//
// Include this header before any other that includes <windows.h>: the form
// layer's headers name key codes and shell constants that <windows.h> makes
// macros of.
#pragma once

#include "shell/ShellApi.h"
#include "vcl/Vcl.h"
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
#undef LoadIcon

// The window standing for a control. Every control is a real child window:
// STATIC for TLabel and TImage, EDIT for TEdit, BUTTON for TButton, LISTBOX
// (LBS_EXTENDEDSEL | LBS_NOTIFY, never LBS_SORT: the layer sorts) for
// TListBox, PROGRESS_CLASSW for TProgressBar, a container window for TPanel,
// and the form's top-level window for TForm.
HWND WindowOf(const TControl *control);
// The control a window stands for, or nullptr (a window of the system's
// own, such as a dialog's).
TControl *ControlOfWindow(HWND window);

// The form's menu bar, as GetMenu gives it for the form's window.
HMENU MenuBarOf(const TMainMenu *menu);

// The WM_COMMAND id of a menu item. A click on the item, or its shortcut,
// sends WM_COMMAND with this id to the form's window (HIWORD(wParam) 0 for a
// click, 1 for a shortcut); the item runs only when it and every item above
// it are enabled.
UINT CommandOf(const TMenuItem *item);

// Keys: a control's window procedure takes WM_KEYDOWN first for the menu
// shortcuts, then for the control's OnKeyDown, then for Tab and for Enter
// (which clicks a focused button or the form's default one); key preview
// (the form's OnKeyPress) sees WM_CHAR, which the message loop's
// TranslateMessage makes from a posted WM_KEYDOWN. Shift, Ctrl and Alt are
// read with GetKeyState, so a test sets them with SetKeyboardState.
// Drops: WM_DROPFILES to the form's window, wParam a shell HDROP (a
// DROPFILES block in global memory), goes to the form's Dispatch as 563.

// The window class of every form's top-level window.
constexpr const wchar_t *kFormClassName = L"TavelinForm";

// The message dialog (window class "#32770"): its buttons have the ids IDYES,
// IDNO, IDOK and IDCANCEL; the message text is in a STATIC with this id. The
// exception display is the same dialog, titled with the application title,
// with an OK button.
constexpr int kMessageTextId = 1000;

// The open dialog's preview, in its child dialog: the picture (a STATIC with
// SS_BITMAP) and the note beside it (the picture's size, or why the file
// would be refused).
constexpr int kPreviewPictureId = 1100;
constexpr int kPreviewNoteId = 1101;

// The dots per inch the form's window is laid out for; 96 means the forms'
// own pixels.
UINT DpiOf(const TControl *control);
