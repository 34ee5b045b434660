#ifdef _WIN32

#include "WindowShot.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#ifndef PW_RENDERFULLCONTENT
#define PW_RENDERFULLCONTENT 0x00000002
#endif

namespace {

std::wstring Wide(const std::string &utf8) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), n);
    return wide;
}

bool OnWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// The rows as GetDIBits gives them for a positive height: bottom-up, each
// padded to four bytes, which is a BMP file's own order.
bool WriteBmp(const std::wstring &path, int width, int height, const std::vector<uint8_t> &rows) {
    const uint32_t header = 14 + 40;
    std::vector<uint8_t> out;
    out.reserve(header + rows.size());
    out.push_back('B');
    out.push_back('M');
    Put32(out, header + static_cast<uint32_t>(rows.size()));
    Put32(out, 0);
    Put32(out, header);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, BI_RGB);
    Put32(out, static_cast<uint32_t>(rows.size()));
    Put32(out, 3780);  // 96 dpi in pixels per metre
    Put32(out, 3780);
    Put32(out, 0);
    Put32(out, 0);
    out.insert(out.end(), rows.begin(), rows.end());

    FILE *file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    bool written = fwrite(out.data(), 1, out.size(), file) == out.size();
    written = fclose(file) == 0 && written;
    if (!written) _wremove(path.c_str());
    return written;
}

}  // namespace

bool SaveWindowShot(HWND window, const std::string &bmpPath) {
    RECT rect;
    if (!IsWindow(window) || !GetWindowRect(window, &rect)) return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const std::wstring path = Wide(bmpPath);
    if (width <= 0 || height <= 0 || path.empty()) return false;

    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    bool drawn = false;
    if (memory && bitmap) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        // PrintWindow draws the window even where others cover it; the
        // screen is the fallback for a window that cannot draw itself so.
        // Wine's PrintWindow leaves out the child windows, so there a shown
        // window is taken from the screen first.
        auto fromScreen = [&] {
            RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            return BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT) !=
                   0;
        };
        if (OnWine() && IsWindowVisible(window))
            drawn = fromScreen() || PrintWindow(window, memory, PW_RENDERFULLCONTENT);
        else
            drawn = PrintWindow(window, memory, PW_RENDERFULLCONTENT) || fromScreen();
        SelectObject(memory, previous);
    }

    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    std::vector<uint8_t> rows(stride * static_cast<size_t>(height));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // GetDIBits wants the bitmap selected into no DC, hence after the drawing.
    if (drawn)
        drawn = GetDIBits(screen, bitmap, 0, static_cast<UINT>(height), rows.data(), &info, DIB_RGB_COLORS) ==
                height;

    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return drawn && WriteBmp(path, width, height, rows);
}

#endif  // _WIN32
