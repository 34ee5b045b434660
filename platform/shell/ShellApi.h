// The shell calls the forms make: accepting dropped files, reading a drop,
// and opening a file in the program the desktop associates with it.
#pragma once

#include <cstdint>

#include "vcl/Controls.h"

using UINT = unsigned;
using BOOL = int;
enum : BOOL { FALSE = 0, TRUE = 1 };

// Files dropped on a window that accepts them arrive as this message, with
// the drop handle in WParam.
enum : unsigned { WM_DROPFILES = 0x0233 };
enum : int { SW_SHOW = 5 };

using HDROP = struct TDropFiles *;

void DragAcceptFiles(HWND window, BOOL accept);
// With index 0xFFFFFFFF: the number of files. With no buffer: the length of
// the file's path without its terminating zero. Otherwise copies at most
// size - 1 characters and a zero, and returns the characters copied.
UINT DragQueryFileA(HDROP drop, UINT index, char *buffer, UINT size);
// Releases the drop handle.
void DragFinish(HDROP drop);

// Opens file with the desktop's standard opener, the path passed as one
// argument and never through a shell. Only the verb "open" (any case) is
// known; directory, when given and existing, becomes the opener's working
// folder; show is not used. Greater than 32 when the opener started.
intptr_t ShellExecuteA(HWND window, const char *verb, const char *file, const char *parameters,
                       const char *directory, int show);
