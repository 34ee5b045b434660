// The shell's wide calls, behind names of our own: the form-facing
// declarations in shell/ShellApi.h and <shellapi.h> cannot meet in one
// translation unit.
#pragma once

#include <cstdint>
#include <string>

namespace vclshell {

void AcceptFiles(void *window, bool accept);
// The number of files in a drop, or the path of one (empty past the end).
unsigned DroppedCount(void *drop);
std::wstring DroppedPath(void *drop, unsigned index);
void FinishDrop(void *drop);
intptr_t Execute(void *window, const std::wstring &verb, const std::wstring &file,
                 const std::wstring &parameters, const std::wstring &directory, int show);

}  // namespace vclshell
