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

// The form's menu bar, as GetMenu gives it for the form's window.
HMENU MenuBarOf(const TMainMenu *menu);

// The WM_COMMAND id of a menu item. A click on the item, or its shortcut,
// sends WM_COMMAND with this id to the form's window (HIWORD(wParam) 0 for a
// click, 1 for a shortcut); the item runs only when it and every item above
// it are enabled.
UINT CommandOf(const TMenuItem *item);

// The window class of every form's top-level window.
constexpr const wchar_t *kFormClassName = L"TavelinForm";

// The message dialog (window class "#32770"): its buttons have the ids IDYES,
// IDNO, IDOK and IDCANCEL; the message text is in a STATIC with this id.
constexpr int kMessageTextId = 1000;

// The open dialog's preview, in its child dialog: the picture (a STATIC with
// SS_BITMAP) and the note beside it (the picture's size, or why the file
// would be refused).
constexpr int kPreviewPictureId = 1100;
constexpr int kPreviewNoteId = 1101;

// The dots per inch the form's window is laid out for; 96 means the forms'
// own pixels.
UINT DpiOf(const TControl *control);
