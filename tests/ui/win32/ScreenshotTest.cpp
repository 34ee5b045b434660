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
