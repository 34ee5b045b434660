// Test seams of the Win32 back end. Nothing in the programs sets them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using HWND = struct HWND__ *;

namespace win32seam {

// When set, stands in for ShellExecuteW: the calls that would open files
// are seen, and no program starts. Returns what ShellExecuteW would.
extern std::function<intptr_t(HWND owner, const std::wstring &verb, const std::wstring &file,
                              const std::wstring &directory, int show)>
    shellExecute;

}  // namespace win32seam
