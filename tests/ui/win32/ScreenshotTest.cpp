// Pictures of the windows as Wine draws them: the main window, the About
// box, the open dialog with its preview and the failure question. They are
// kept as the test's output in ui_shots/ under the working folder (the
// build's tests/ folder under ctest), and each must show a drawn window:
// several colours, not one blank fill.
#include "win32/Win32Access.h"
// The layer's headers before <windows.h>, which Win32Access.h includes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "FormsTest.h"
#include "TestFiles.h"
#include "WindowShot.h"

namespace {

std::string ShotPath(const std::string &name) {
    std::filesystem::create_directories("ui_shots");
    return "ui_shots/" + name;
}

// Everything in the window painted before its picture is taken.
void DrawNow(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    driver::ProcessEvents();
}

void ExpectDrawn(const std::string &path) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_GE(driver::ColoursIn(path), 4) << path << " looks blank";
}

void WriteBmp(const std::string &path, uint32_t colour) {
    testfiles::BmpBuilder bmp;
    bmp.width = 48;
    bmp.height = 32;
    bmp.rows.clear();
    for (int y = 0; y < 32; ++y) {
        std::vector<uint32_t> row;
        for (int x = 0; x < 48; ++x) row.push_back(x < 24 ? colour : 0x2050A0);
        bmp.rows.push_back(testfiles::Row24(row));
    }
    testfiles::WriteAll(path, bmp.Build());
}

std::wstring Wide(const std::string &text) {
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    return wide;
}

// Tells the form its monitor's DPI changed, as Windows does when it moves
// to another monitor.
void MoveToDpi(TForm *form, UINT dpi) {
    HWND window = WindowOf(form);
    RECT r{};
    GetWindowRect(window, &r);
    const UINT old = DpiOf(form);
    RECT suggested{r.left, r.top, r.left + MulDiv(r.right - r.left, dpi, old),
                   r.top + MulDiv(r.bottom - r.top, dpi, old)};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    driver::ProcessEvents();
}

// How wide a row's text is in the list's font.
LONG TextWidth(HWND list, const std::wstring &text) {
    HDC dc = GetDC(list);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    return size.cx;
}

class Screenshots : public FormsTest {
protected:
    testfiles::TempDir dir;
};

TEST_F(Screenshots, MainWindow) {
    for (const char *name : {"花.bmp", "b.bmp", "c.pgm"})
        form->ListBox1->Items()->Add(NativePath(dir / name));
    form->Edit2->SetText("255");
    form->Edit5->SetText("0");
    DrawNow(WindowOf(form));
    std::string written;
    ASSERT_TRUE(driver::SaveShot(form, ShotPath("main-window"), &written));
    ExpectDrawn(written);
}

// A path wider than the list scrolls sideways to its end, in the font of
// each DPI; the window grows by its frame and the list with it. Pictures at
// 96 and 144 dpi.
TEST_F(Screenshots, ALongPathScrollsToItsEndInAGrownWindowAtEachDpi) {
    const std::string longPath = NativePath(
        dir / (std::string(24, 'd') + "/" + std::string(40, 'e') + "/とても長い名前の写真ファイル.bmp"));
    for (const std::string &path : {longPath, NativePath(dir / "a.bmp")}) form->ListBox1->Items()->Add(path);
    HWND window = WindowOf(form), list = WindowOf(form->ListBox1);
    EXPECT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME) << "resizable by its frame";
    for (UINT dpi : {96u, 144u}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        MoveToDpi(form, dpi);
        ASSERT_EQ(DpiOf(form), dpi);
        RECT outer{}, before{}, after{};
        GetWindowRect(window, &outer);
        GetWindowRect(list, &before);
        SetWindowPos(window, nullptr, 0, 0, outer.right - outer.left + MulDiv(120, dpi, 96),
                     outer.bottom - outer.top + MulDiv(60, dpi, 96), SWP_NOMOVE | SWP_NOZORDER);
        driver::ProcessEvents();
        GetWindowRect(list, &after);
        EXPECT_NEAR((after.right - after.left) - (before.right - before.left), MulDiv(120, dpi, 96), 2);
        EXPECT_NEAR((after.bottom - after.top) - (before.bottom - before.top), MulDiv(60, dpi, 96), 2);
        EXPECT_GE(SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0), TextWidth(list, Wide(longPath)));
        EXPECT_TRUE(GetWindowLongW(list, GWL_STYLE) & WS_HSCROLL) << "the scroll bar shows";
        DrawNow(window);
        std::string written;
        ASSERT_TRUE(driver::SaveShot(form, ShotPath("long-path-" + std::to_string(dpi)), &written));
        ExpectDrawn(written);
        // Scrolled to the end, the file's name shows.
        SendMessageW(list, WM_HSCROLL, MAKEWPARAM(SB_RIGHT, 0), 0);
        DrawNow(window);
        ASSERT_TRUE(driver::SaveShot(form, ShotPath("long-path-end-" + std::to_string(dpi)), &written));
        ExpectDrawn(written);
        SendMessageW(list, WM_HSCROLL, MAKEWPARAM(SB_LEFT, 0), 0);
    }
    MoveToDpi(form, 96);
}

TEST_F(Screenshots, AboutBox) {
    const std::string path = ShotPath("about-box.bmp");
    driver::ModalAnswers answers({[&](driver::Dialog &dialog) {
        DrawNow(WindowOf(AboutBox));
        EXPECT_TRUE(dialog.SaveShot(path));
        EXPECT_TRUE(dialog.ClickButton("OK"));
    }});
    driver::SendMenuCommand(form, form->About1);
    EXPECT_EQ(answers.answered(), 1);
    ExpectDrawn(path);
}

TEST_F(Screenshots, FailureQuestion) {
    // Made under its wide name: a narrow name would go through the ANSI code page.
    HANDLE file = CreateFileW(Wide(NativePath(dir / "壊れた.bmp")).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "not a picture", 13, &written, nullptr);
    CloseHandle(file);
    form->ListBox1->Items()->Add(NativePath(dir / "壊れた.bmp"));
    const std::string path = ShotPath("failure-question.bmp");
    driver::DialogSeen seen;
    driver::ModalAnswers answers({[&](driver::Dialog &dialog) {
        EXPECT_TRUE(dialog.SaveShot(path));
        driver::Record(seen, "いいえ(&N)")(dialog);
    }});
    driver::Click(form->Button_run);
    EXPECT_EQ(answers.answered(), 1);
    EXPECT_EQ(seen.caption, "確認");
    EXPECT_EQ(
        seen.text,
        NativePath(dir / "壊れた.bmp") +
            "の処理に失敗しました。処理を続けますか？\n\n理由: BMP、PPM、PGM、GIF、PNG のどれでもありません");
    ExpectDrawn(path);
}

// The child window of dialog with this control id, anywhere below it.
HWND Below(HWND dialog, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        dialog,
        [](HWND window, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            if (GetDlgCtrlID(window) != s->id) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

TEST_F(Screenshots, OpenDialogWithAPreview) {
    const std::string picture = NativePath(dir / "preview.bmp");
    WriteBmp(picture, 0xE03020);
    const std::string path = ShotPath("open-dialog.bmp");
    bool previewed = false;
    driver::ModalAnswers answers({[&](driver::Dialog &dialog) {
        HWND window = GetActiveWindow();
        // The name typed into the dialog's name box, as a user types it.
        HWND name = Below(window, 0x47C);  // cmb13, the explorer-style name box
        if (!name) name = Below(window, 0x480);
        ASSERT_NE(name, nullptr) << "no name box";
        SetWindowTextW(name, Wide(picture).c_str());
        previewed = driver::WaitUntil([&] {
            HWND shown = Below(window, kPreviewPictureId);
            return shown && SendMessageW(shown, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
        });
        HWND note = Below(window, kPreviewNoteId);
        ASSERT_NE(note, nullptr);
        wchar_t text[256] = {};
        GetWindowTextW(note, text, 256);
        EXPECT_NE(std::wstring(text).find(L"48"), std::wstring::npos) << "the picture's size";
        DrawNow(window);
        EXPECT_TRUE(dialog.SaveShot(path));
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }});
    driver::SendMenuCommand(form, form->N1);
    EXPECT_EQ(answers.answered(), 1);
    EXPECT_TRUE(previewed);
    EXPECT_TRUE(form->ListBox1->Items()->Count() == 0) << "cancelled: nothing listed";
    ExpectDrawn(path);
}

}  // namespace
