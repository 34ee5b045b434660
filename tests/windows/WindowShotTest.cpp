// The picture SaveWindowShot keeps: the window's size, its own colours and
// its child windows' where they lie, in the BMP layout.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>

#include "TestFiles.h"
#include "WindowShot.h"

using namespace testfiles;

namespace {

// The three channels of each colour differ, so a picture with red and blue exchanged fails the
// comparison.
constexpr COLORREF kBack = RGB(0x20, 0x80, 0xc0);
constexpr COLORREF kChild = RGB(0xe0, 0x40, 0x10);

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

// DefWindowProcW erases the window with the class brush, so a window of this class is filled with
// the one colour and PlainProc needs no painting code.
void Register(const wchar_t *name, COLORREF colour) {
    WNDCLASSW c{};
    c.lpfnWndProc = PlainProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.hbrBackground = CreateSolidBrush(colour);
    c.lpszClassName = name;
    RegisterClassW(&c);
}

// Pixel (x, y) counted from the top left, as 0xRRGGBB, of a bottom-up
// 24-bit BMP.
uint32_t PixelAt(const Bytes &bmp, int x, int y) {
    const int32_t width = static_cast<int32_t>(GetU32(bmp, 18));
    const int32_t height = static_cast<int32_t>(GetU32(bmp, 22));
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and are stored in 16,
    // while 120 pixels take 360 and need no padding.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    // Rows are stored from the bottom up, so in an 80-row picture y = 5 is stored row 74. With a
    // stride of 360 and pixels starting at byte 54, (5, 5) lies at 54 + 26640 + 15 = 26709.
    const size_t at =
        GetU32(bmp, 10) + stride * static_cast<size_t>(height - 1 - y) + static_cast<size_t>(x) * 3;
    // The bytes of a pixel lie in the order blue, green, red.
    return (uint32_t{bmp[at + 2]} << 16) | (uint32_t{bmp[at + 1]} << 8) | bmp[at];
}

// The file by its UTF-8 name, which the narrow calls would take in the ANSI
// code page.
Bytes ReadUtf8Named(const std::string &path) {
    // UTF-16 never needs more units than UTF-8 has bytes, so this size is enough; the resize then
    // cuts it to the count written.
    std::wstring wide(path.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(
        CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), static_cast<int>(wide.size()))));
    // Stays empty when the file can't be opened, which the caller's size check reports.
    Bytes bytes;
    if (FILE *file = _wfopen(wide.c_str(), L"rb")) {
        uint8_t buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        fclose(file);
    }
    return bytes;
}

// A COLORREF holds red in its lowest byte, so kBack is 0xC08020 there and becomes 0x2080C0, the
// order PixelAt returns.
uint32_t Rgb(COLORREF c) {
    return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c);
}

}  // namespace

TEST(WindowShot, KeepsTheWindowWithItsChildren) {
    Register(L"ShotBack", kBack);
    Register(L"ShotChild", kChild);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // A plain WS_POPUP has no caption or border, so the client area is the whole 120 by 80 and the
    // child's coordinates are also the picture's.
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"ShotBack", L"Shot", WS_POPUP | WS_VISIBLE, 40, 40, 120, 80,
                                  nullptr, nullptr, instance, nullptr);
    // Wine without a display makes no windows.
    if (!window) GTEST_SKIP() << "no window can be made here (error " << GetLastError() << ")";
    // Covers the right half, x from 60 to 119, over the full height.
    HWND child = CreateWindowExW(0, L"ShotChild", L"", WS_CHILD | WS_VISIBLE, 60, 0, 60, 80, window, nullptr,
                                 instance, nullptr);
    ASSERT_TRUE(child) << GetLastError();
    // Paints the parent at once; the loop below delivers what is still queued, the child's
    // painting included, before the shot is taken.
    UpdateWindow(window);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);

    TempDir dir;
    const std::string path = dir / "ウィンドウ.bmp";
    ASSERT_TRUE(SaveWindowShot(window, path));
    const Bytes bmp = ReadUtf8Named(path);
    // Fatal, because the header reads below index into these 54 bytes.
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(GetU32(bmp, 2), bmp.size());
    EXPECT_EQ(GetU32(bmp, 18), 120u);
    EXPECT_EQ(GetU32(bmp, 22), 80u);
    EXPECT_EQ(GetU16(bmp, 28), 24u);
    EXPECT_EQ(bmp.size(), 54u + 360u * 80u);
    // Two points on each side of the edge at x = 60, so a child left out, misplaced or mirrored
    // shows.
    for (const auto &[x, y, colour] :
         {std::tuple{5, 5, kBack}, {30, 70, kBack}, {70, 5, kChild}, {115, 75, kChild}})
        EXPECT_EQ(PixelAt(bmp, x, y), Rgb(colour)) << x << "," << y;
    DestroyWindow(window);
}

TEST(WindowShot, RefusesWhatIsNoWindow) {
    TempDir dir;
    const std::string path = dir / "none.bmp";
    EXPECT_FALSE(SaveWindowShot(nullptr, path));
    // A refusal must also leave no file behind.
    EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
}
