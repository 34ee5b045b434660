// A window's picture as a BMP file, for tests that keep what a window showed
// as their output. Windows only.
#pragma once

#include <windows.h>

#include <string>

// Saves the window, frame included, as a 24-bit BMP at bmpPath (UTF-8).
// False when the window or the file cannot be had; no file is left then.
bool SaveWindowShot(HWND window, const std::string &bmpPath);
