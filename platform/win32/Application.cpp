// The application on Win32: the command line as Windows gives it, the
// message loop, the worker thread, the exception display, and the helpers
// the back end's windows share.
#include "vcl/Application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <thread>

#include "vcl/DisplayProbe.h"
#include "vcl/Seams.h"
#include "win32/Win32Bridge.h"
// clang-format off
#include <shellapi.h>
// clang-format on

namespace vclwin {

void RegisterFormClass();
void RegisterPanelClass();

std::wstring W(const std::string &text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string U(const wchar_t *text, int length) {
    if (!text || length == 0) return {};
    if (length < 0) length = lstrlenW(text);
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    return U(text.c_str(), got);
}

namespace {

template <class Function>
Function *User32(const char *name) {
    static HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Function *>(reinterpret_cast<void *>(GetProcAddress(user32, name)))
                  : nullptr;
}

}  // namespace

UINT DpiOfWindow(HWND window) {
    using GetDpiForWindowFn = UINT WINAPI(HWND);
    static auto *getDpiForWindow = User32<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow && window) {
        if (const UINT dpi = getDpiForWindow(window)) return dpi;
    }
    HDC dc = GetDC(window);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(window, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

SIZE OuterSizeFor(HWND window, int width, int height, UINT dpi) {
    using AdjustFn = BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT);
    static auto *adjustForDpi = User32<AdjustFn>("AdjustWindowRectExForDpi");
    RECT r{0, 0, width, height};
    const DWORD style = GetWindowLongW(window, GWL_STYLE), exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    const BOOL menu = GetMenu(window) != nullptr;
    if (adjustForDpi)
        adjustForDpi(&r, style, menu, exStyle, dpi);
    else
        AdjustWindowRectEx(&r, style, menu, exStyle);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

namespace {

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

// Installed, or standing for an installed face as the system's font
// substitutes say: GDI draws such a name in its substitute.
bool Available(const std::wstring &face) {
    if (Installed(face)) return true;
    wchar_t substitute[LF_FACESIZE * 2] = {};
    DWORD size = sizeof substitute;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                     face.c_str(), RRF_RT_REG_SZ, nullptr, substitute, &size) != ERROR_SUCCESS)
        return false;
    std::wstring name = substitute;
    name = name.substr(0, name.find(L','));  // "face,charset"
    return !name.empty() && name != face && Installed(name);
}

}  // namespace

std::wstring FontFace(const std::string &designFace) {
    // Looked up once a face: every form, dialog and DPI change asks again.
    static std::map<std::string, std::wstring> chosen;
    if (auto it = chosen.find(designFace); it != chosen.end()) return it->second;
    std::wstring result;
    for (const std::wstring &face :
         {W(designFace), std::wstring(L"Yu Gothic UI"), std::wstring(L"Meiryo UI")}) {
        if (!face.empty() && Available(face)) {
            result = face;
            break;
        }
    }
    if (result.empty()) {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        result = metrics.lfMessageFont.lfFaceName;
    }
    chosen[designFace] = result;
    return result;
}

HFONT MakeFont(const std::wstring &face, int pixelHeight, UINT dpi) {
    LOGFONTW font{};
    font.lfHeight = -Scale(pixelHeight, dpi);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    lstrcpynW(font.lfFaceName, face.c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&font);
}

HINSTANCE Instance() {
    return GetModuleHandleW(nullptr);
}

HWND ParkingWindow() {
    static HWND parking =
        CreateWindowExW(0, L"Static", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(), nullptr);
    return parking;
}

void InitWindowing() {
    static bool done = false;
    if (done) return;
    done = true;
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);
    // Programs without the manifest (the tests) lay out as the program does.
    using SetContextFn = BOOL WINAPI(DPI_AWARENESS_CONTEXT);
    if (auto *setContext = User32<SetContextFn>("SetProcessDpiAwarenessContext"))
        setContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    RegisterFormClass();
    RegisterPanelClass();
}

void DispatchOne(MSG &msg) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

namespace {
struct Disabling {
    HWND except;
    std::vector<HWND> disabled;
};
BOOL CALLBACK DisableOne(HWND window, LPARAM data) {
    auto *d = reinterpret_cast<Disabling *>(data);
    if (window != d->except && IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        d->disabled.push_back(window);
    }
    return TRUE;
}
}  // namespace

std::vector<HWND> DisableOtherWindows(HWND except) {
    Disabling d{except, {}};
    EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&d));
    return d.disabled;
}

void EnableWindows(const std::vector<HWND> &windows) {
    for (HWND window : windows)
        if (IsWindow(window)) EnableWindow(window, TRUE);
}

HWND ActiveOwner() {
    HWND active = GetActiveWindow();
    if (active && IsWindowVisible(active)) return active;
    if (Application && Application->MainForm()) {
        HWND main = VclBackend::NativeOf(Application->MainForm()).window;
        if (IsWindowVisible(main)) return main;
    }
    return nullptr;
}

}  // namespace vclwin

// ---- the display: a Windows desktop always has one

TDisplayNames TDisplayNames::FromEnvironment() {
    TDisplayNames names;
    auto get = [](const char *name) {
        const char *value = std::getenv(name);
        return std::string(value ? value : "");
    };
    names.platform = get("QT_QPA_PLATFORM");
    names.x = get("DISPLAY");
    names.wayland = get("WAYLAND_DISPLAY");
    names.runtimeDir = get("XDG_RUNTIME_DIR");
    return names;
}

TDisplayAnswer ProbeDisplay(const TDisplayNames &) {
    TDisplayAnswer answer;
    answer.available = true;
    return answer;
}

// ---- TApplication

// The forms expand file patterns among the arguments themselves, as
// tavelin-swap does. Expanded by the C run-time first, argv would no longer
// match the wide command line, and the arguments would be read in the ANSI
// code page.
extern "C" {
int _dowildcard = 0;
}

struct TApplication::Native {
    DWORD thread = 0;
};

namespace {

// The arguments as Windows has them, in UTF-16, whatever the code page.
// Paths are made absolute: the open dialog and the opener may run in
// another folder than the one the program started in.
std::wstring FullPath(const std::wstring &path) {
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD got = n ? GetFullPathNameW(path.c_str(), n, full.data(), nullptr) : 0;
    return got > 0 && got < n ? std::wstring(full.c_str(), got) : path;
}

// The program's own arguments as Windows has them, in UTF-16 whatever the
// code page, when argv is the program's own: the same arguments, as the C
// run-time put them into the ANSI code page. Files named there are made
// absolute: the opener runs in the file's folder, not in ours. Arguments a
// caller made up are taken as they are, in UTF-8.
std::vector<std::string> CommandLine(int argc, char **argv) {
    std::vector<std::string> given;
    for (int i = 0; i < argc && argv; ++i) given.emplace_back(argv[i] ? argv[i] : "");
    int count = 0;
    LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return given;
    bool own = count == argc && argv;
    for (int i = 0; own && i < count; ++i) {
        const int n = WideCharToMultiByte(CP_ACP, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string ansi(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide[i], -1, ansi.data(), n, nullptr, nullptr);
        own = ansi.c_str() == given[static_cast<size_t>(i)];
    }
    std::vector<std::string> args;
    for (int i = 0; own && i < count; ++i)
        args.push_back(vclwin::U(i > 0 && wide[i][0] ? FullPath(wide[i]) : std::wstring(wide[i])));
    LocalFree(wide);
    return own ? args : given;
}

}  // namespace

TApplication::TApplication(int argc, char **argv) : TComponent(nullptr), native_(std::make_unique<Native>()) {
    const std::vector<std::string> args = CommandLine(argc, argv);
    std::vector<const char *> pointers;
    for (const std::string &arg : args) pointers.push_back(arg.c_str());
    SetCommandLine(static_cast<int>(pointers.size()), pointers.data());
    native_->thread = GetCurrentThreadId();
    Application = this;
}

TApplication::~TApplication() {
    DestroyComponents();
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    vclwin::InitWindowing();
    // The dialogs and their texts are the layer's own.
    standardTexts_ = true;
}

bool TApplication::LoadIcon(const std::string &path) {
    TIcon icon;
    if (!icon.LoadFromFile(path)) return false;
    icon_ = icon;
    return true;
}

void TApplication::Run() {
    if (!mainForm_ || terminated_) return;
    mainForm_->Show();
    running_ = true;
    MSG msg;
    while (!terminated_) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) break;
        vclwin::DispatchOne(msg);
    }
    running_ = false;
}

void TApplication::Terminate() {
    terminated_ = true;
    PostQuitMessage(0);
}

void TApplication::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            terminated_ = true;
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that runs
            break;
        }
        vclwin::DispatchOne(msg);
    }
}

void TApplication::ShowError(const std::string &message) {
    if (!native_) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    // The message dialog's own window, so that its text and button read as
    // the question's do.
    vclwin::Ask(message, title_, mtError, mbOK);
}

void TApplication::RunOnWorker(const std::function<void()> &work) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) throw Exception("cannot start the worker");
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            if (vclseam::Hooks *hooks = vclseam::Installed()) hooks->WorkerStart();
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        SetEvent(done);
    });
    // Waits on the worker itself; a quit that comes meanwhile is kept for
    // the loop that runs once the work is done.
    bool quit = false;
    int quitCode = 0;
    for (;;) {
        const DWORD woke = MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_OBJECT_0) break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            vclwin::DispatchOne(msg);
        }
        if (WaitForSingleObject(done, 0) == WAIT_OBJECT_0) break;
    }
    worker.join();
    CloseHandle(done);
    if (quit) PostQuitMessage(quitCode);
    if (failure) std::rethrow_exception(failure);
}
