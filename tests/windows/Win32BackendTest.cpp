// What only the Win32 back end does: laying the forms out for the window's
// DPI, the font the design face resolves to, and the message dialog of our
// own answered with the keys a user would press.
#include "win32/Win32Access.h"
// The layer's headers before <windows.h>, which Win32Access.h includes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring W(const std::string &text) {
    std::wstring wide(text.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    return wide;
}

std::wstring TextOf(HWND window) {
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class Layer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static TApplication *application = [] {
            auto *app = new TApplication(0, nullptr);
            app->Initialize();
            app->SetTitle("Tavelin");
            return app;
        }();
        (void)application;
    }
};

// A form with the main window's geometry: a label, an edit box, a button and
// the list that grows with the window.
class SampleForm : public TForm {
public:
    TLabel *Label1;
    TEdit *Edit2;
    TButton *Button_run;
    TListBox *ListBox1;

    explicit SampleForm(TComponent *owner) : TForm(owner) {
        SetCaption("Tavelin");
        SetFont("ＭＳ Ｐゴシック", -12);
        MainMenu = new TMainMenu(this);
        File = new TMenuItem(this);
        File->SetCaption("ﾌｧｲﾙ(&F)");
        MainMenu->Add(File);
        SetMenu(MainMenu);
        SetBounds(40, 40, 338, 289);
        Label1 = new TLabel(this);
        Label1->SetBounds(48, 56, 31, 12);
        Label1->SetCaption("color1");
        Edit2 = new TEdit(this);
        Edit2->SetBounds(96, 48, 41, 20);
        Button_run = new TButton(this);
        Button_run->SetBounds(159, 2, 75, 25);
        Button_run->SetCaption("実行  (F3) ");
        ListBox1 = new TListBox(this);
        ListBox1->SetBounds(8, 96, 313, 137);
        ListBox1->SetAnchors(akLeft | akTop | akRight | akBottom);
    }

private:
    TMainMenu *MainMenu;
    TMenuItem *File;
};

RECT ClientRectOf(const TControl *control) {
    HWND window = WindowOf(control);
    RECT r{};
    GetWindowRect(window, &r);
    MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT *>(&r), 2);
    return r;
}

LOGFONTW FontOf(HWND window) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font;
}

// Tells the form its monitor's DPI changed, as Windows does when it moves.
void MoveToDpi(TForm *form, UINT dpi) {
    HWND window = WindowOf(form);
    RECT r{};
    GetWindowRect(window, &r);
    const UINT old = DpiOf(form);
    RECT suggested{r.left, r.top, r.left + MulDiv(r.right - r.left, dpi, old),
                   r.top + MulDiv(r.bottom - r.top, dpi, old)};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    Pump();
}

TEST_F(Layer, ControlsAndFontsFollowTheWindowsDpiWhilePositionsStayInDesignPixels) {
    SampleForm form(Application);
    form.Show();
    Pump();
    struct Expect {
        const TControl *control;
        int left, top, width, height;
    };
    for (UINT dpi : {96u, 144u, 192u, 120u, 96u}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        MoveToDpi(&form, dpi);
        EXPECT_EQ(DpiOf(&form), dpi);
        EXPECT_EQ(DpiOf(form.Edit2), dpi);
        const Expect fixed[] = {{form.Edit2, 96, 48, 41, 20}, {form.Button_run, 159, 2, 75, 25}};
        for (const Expect &e : fixed) {
            // What the forms read stays as designed...
            EXPECT_EQ(e.control->Left(), e.left);
            EXPECT_EQ(e.control->Top(), e.top);
            EXPECT_EQ(e.control->Width(), e.width);
            EXPECT_EQ(e.control->Height(), e.height);
            // ...and the window is that, scaled.
            const RECT r = ClientRectOf(e.control);
            EXPECT_EQ(r.left, MulDiv(e.left, dpi, 96));
            EXPECT_EQ(r.top, MulDiv(e.top, dpi, 96));
            EXPECT_EQ(r.right - r.left, MulDiv(e.width, dpi, 96));
            EXPECT_EQ(r.bottom - r.top, MulDiv(e.height, dpi, 96));
        }
        // The label is at least as wide as designed, and its caption fits.
        const RECT label = ClientRectOf(form.Label1);
        EXPECT_EQ(label.left, MulDiv(48, dpi, 96));
        EXPECT_GE(form.Label1->Width(), 31);
        // 12-pixel characters at 96 dpi, scaled.
        for (const TControl *control :
             {static_cast<const TControl *>(&form), static_cast<const TControl *>(form.Label1),
              static_cast<const TControl *>(form.ListBox1)})
            EXPECT_EQ(FontOf(WindowOf(control)).lfHeight, -MulDiv(12, dpi, 96));
        // The list keeps its margins to the client area's right and bottom.
        const RECT list = ClientRectOf(form.ListBox1);
        RECT client{};
        GetClientRect(WindowOf(&form), &client);
        EXPECT_NEAR(client.right - list.right, MulDiv(330 - 321, dpi, 96), 2);
        EXPECT_NEAR(client.bottom - list.bottom, MulDiv(242 - 233, dpi, 96), 2);
    }
}

TEST_F(Layer, AGrownWindowGrowsTheListInDesignPixels) {
    SampleForm form(Application);
    form.Show();
    Pump();
    const int width = form.ListBox1->Width(), height = form.ListBox1->Height();
    HWND window = WindowOf(&form);
    RECT r{};
    GetWindowRect(window, &r);
    const UINT dpi = DpiOf(&form);
    SetWindowPos(window, nullptr, 0, 0, r.right - r.left + MulDiv(100, dpi, 96),
                 r.bottom - r.top + MulDiv(50, dpi, 96), SWP_NOMOVE | SWP_NOZORDER);
    Pump();
    EXPECT_NEAR(form.ListBox1->Width(), width + 100, 1);
    EXPECT_NEAR(form.ListBox1->Height(), height + 50, 1);
    EXPECT_EQ(form.Edit2->Left(), 96);
}

// ---- a program started at a system DPI of 144, as with 150 % scaling

// Run in a child the parent starts with the DPI it set; skipped otherwise.
TEST_F(Layer, StartedAtTheSystemsDpiTheFormIsLaidOutForIt) {
    wchar_t wanted[16] = {};
    if (GetEnvironmentVariableW(L"TAVELIN_EXPECTED_DPI", wanted, 16) == 0)
        GTEST_SKIP() << "run by SystemDpi.AProgramStartedAt144DpiIsLaidOutAtOneAndAHalfTimes";
    const UINT dpi = static_cast<UINT>(_wtoi(wanted));
    SampleForm form(Application);
    form.Show();
    Pump();
    EXPECT_EQ(DpiOf(&form), dpi);
    EXPECT_EQ(GetDpiForWindow(WindowOf(&form)), dpi);
    const RECT edit = ClientRectOf(form.Edit2);
    EXPECT_EQ(edit.left, MulDiv(96, dpi, 96));
    EXPECT_EQ(edit.right - edit.left, MulDiv(41, dpi, 96));
    EXPECT_EQ(form.Edit2->Width(), 41);
    EXPECT_EQ(FontOf(WindowOf(form.Button_run)).lfHeight, -MulDiv(12, dpi, 96));
    RECT client{};
    GetClientRect(WindowOf(&form), &client);
    EXPECT_EQ(client.right, MulDiv(330, dpi, 96));
    EXPECT_EQ(form.ClientWidth(), 330);
}

// The screen's DPI as Wine and Windows keep it for the user, put back after.
class SystemDpi {
public:
    explicit SystemDpi(DWORD dpi) {
        DWORD size = sizeof saved_;
        had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &saved_,
                            &size) == ERROR_SUCCESS;
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
    }
    ~SystemDpi() {
        if (had_)
            RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &saved_, sizeof saved_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
    }

private:
    static constexpr const wchar_t *kKey = L"Control Panel\\Desktop";
    DWORD saved_ = 96;
    bool had_ = false;
};

TEST(SystemDpi, AProgramStartedAt144DpiIsLaidOutAtOneAndAHalfTimes) {
    // Under Wine the setting is read when a program starts; on Windows it
    // takes a new sign-in, so there the test has nothing to set.
    if (GetEnvironmentVariableW(L"WINEPREFIX", nullptr, 0) == 0) GTEST_SKIP() << "needs Wine's LogPixels";
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=Layer.StartedAtTheSystemsDpiTheFormIsLaidOutForIt";
    DWORD exitCode = 1;
    {
        SystemDpi dpi(144);
        SetEnvironmentVariableW(L"TAVELIN_EXPECTED_DPI", L"144");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &child);
        SetEnvironmentVariableW(L"TAVELIN_EXPECTED_DPI", nullptr);
        ASSERT_TRUE(started) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 120000), WAIT_OBJECT_0);
        GetExitCodeProcess(child.hProcess, &exitCode);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    EXPECT_EQ(exitCode, 0u) << "the child's checks at 144 dpi failed";
}

int CALLBACK FaceFound(const LOGFONTW *, const TEXTMETRICW *, DWORD, LPARAM found) {
    *reinterpret_cast<bool *>(found) = true;
    return 0;
}

bool Installed(const std::wstring &face) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, face.c_str(), LF_FACESIZE);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &wanted, FaceFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

TEST_F(Layer, TheDesignFaceIsUsedWhereInstalledAndDrawsJapanese) {
    SampleForm form(Application);
    const std::wstring face = FontOf(WindowOf(&form)).lfFaceName;
    // The first installed of the design face and its stand-ins.
    std::wstring expected;
    for (const wchar_t *candidate : {L"ＭＳ Ｐゴシック", L"Yu Gothic UI", L"Meiryo UI"}) {
        if (Installed(candidate)) {
            expected = candidate;
            break;
        }
    }
    if (!expected.empty()) {
        EXPECT_EQ(face, expected);
    }
    // Under Wine the test stage gives the design face, as a Japanese
    // Windows has it: the system's font substitutes name IPA P Gothic for it.
    if (GetEnvironmentVariableW(L"WINEPREFIX", nullptr, 0) > 0) {
        EXPECT_EQ(face, L"ＭＳ Ｐゴシック");
    }
    // Whatever the face, the captions' characters are in it.
    HWND label = WindowOf(form.Button_run);
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    const std::wstring text = L"実行ﾌｧｲﾙ確認はいいえ";
    std::vector<WORD> glyphs(text.size());
    ASSERT_NE(GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                               GGI_MARK_NONEXISTING_GLYPHS),
              GDI_ERROR);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    for (size_t i = 0; i < glyphs.size(); ++i) EXPECT_NE(glyphs[i], 0xFFFF) << "character " << i;
}

// ---- the message dialog, answered by keys

struct Answer {
    const char *name;
    TMsgDlgButtons buttons;
    UINT key;      // pressed in the dialog; 0 to click button instead
    int button;    // clicked when key is 0
    int expected;  // modal result
};

struct Seen {
    std::wstring caption;
    std::wstring text;
    std::vector<std::pair<int, std::wstring>> buttons;
    int defaultId = 0;
    const Answer *answer = nullptr;
    bool answered = false;
};
Seen seen;

BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
    wchar_t name[32] = {};
    GetClassNameW(window, name, 32);
    if (IsWindowVisible(window) && lstrcmpW(name, L"#32770") == 0) {
        *reinterpret_cast<HWND *>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&dialog));
    if (!dialog || seen.answered) return;
    KillTimer(nullptr, timer);
    seen.answered = true;
    seen.caption = TextOf(dialog);
    seen.text = TextOf(GetDlgItem(dialog, kMessageTextId));
    for (int id : {IDYES, IDNO, IDOK, IDCANCEL})
        if (HWND button = GetDlgItem(dialog, id)) seen.buttons.emplace_back(id, TextOf(button));
    seen.defaultId = LOWORD(SendMessageW(dialog, DM_GETDEFID, 0, 0));
    const Answer &a = *seen.answer;
    if (a.key) {
        // Through the dialog's own loop, as a key from the keyboard goes.
        HWND focus = GetFocus();
        PostMessageW(focus ? focus : dialog, WM_KEYDOWN, a.key, 1);
        PostMessageW(focus ? focus : dialog, WM_KEYUP, a.key, 0xC0000001);
    } else {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(a.button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, a.button)));
    }
}

TEST_F(Layer, TheQuestionHasItsCaptionButtonsAndAnswers) {
    const Answer answers[] = {
        {"Escape answers No", mbYes | mbNo, VK_ESCAPE, 0, mrNo},
        {"Enter answers the default Yes", mbYes | mbNo, VK_RETURN, 0, mrYes},
        {"No clicked", mbYes | mbNo, 0, IDNO, mrNo},
        {"Yes clicked", mbYes | mbNo, 0, IDYES, mrYes},
        {"Escape answers Cancel when there is one", mbOK | mbCancel, VK_ESCAPE, 0, mrCancel},
        {"Enter answers the default OK", mbOK | mbCancel, VK_RETURN, 0, mrOk},
    };
    const std::string message =
        "C:\\画像\\a.bmpの処理に失敗しました。処理を続けますか？\n\n理由: 壊れています";
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.name);
        seen = Seen{};
        seen.answer = &a;
        SetTimer(nullptr, 0, 50, AnswerDialog);
        EXPECT_EQ(MessageDlg(message, mtConfirmation, a.buttons, 0), a.expected);
        ASSERT_TRUE(seen.answered);
        EXPECT_EQ(seen.caption, L"確認");
        EXPECT_EQ(seen.text, W(message));
        std::vector<std::pair<int, std::wstring>> expected;
        if (a.buttons & mbYes) expected.emplace_back(IDYES, L"はい(&Y)");
        if (a.buttons & mbNo) expected.emplace_back(IDNO, L"いいえ(&N)");
        if (a.buttons & mbOK) expected.emplace_back(IDOK, L"OK");
        if (a.buttons & mbCancel) expected.emplace_back(IDCANCEL, L"キャンセル");
        EXPECT_EQ(seen.buttons, expected);
        EXPECT_EQ(seen.defaultId, (a.buttons & mbOK) ? IDOK : IDYES);
    }
}

}  // namespace
