#include "Terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>

#include "os/win/WinFiles.h"

// The program expands FILE patterns itself, once its options are read; the
// runtime must not do it first.
extern "C" {
// MinGW's startup code looks this variable up by its plain C name, hence extern "C". With 0 the
// patterns reach ExpandPatterns as typed.
int _dowildcard = 0;
}

namespace swapcli::terminal {

const char kSystemHelpEn[] =
    "Ctrl+C, Ctrl+Break and closing the console window, and a reader of standard\n"
    "output or error that goes away, stop the run: no new file starts, an\n"
    "overwrite in place that has begun is finished, other files in progress are\n"
    "left as they were with their temporary files removed, and the program ends\n"
    "with status 0xC000013A, as Ctrl+C ends programs (status 1 for a closed pipe).\n"
    "A second Ctrl+C ends it at once, keeping and naming the complete copy of a\n"
    "file whose overwrite had begun.\n"
    "\n"
    "A FILE whose last part holds * or ? is a pattern, which the program expands to\n"
    "the files (not folders, hidden or system files) it matches in that folder,\n"
    "sorted without regard to case. A pattern that matches nothing is reported as a\n"
    "file that failed (not_found), and the other files are still processed. A file\n"
    "whose full path passes 32767 UTF-16 units, which Windows cannot reach, is\n"
    "refused as path_too_long. A file that another program holds open without\n"
    "letting it be replaced is refused as in use by another program; a file marked\n"
    "read-only is refused as permission denied; device names (NUL, CON, COM1, ...)\n"
    "are refused as cannot be opened. A replaced file keeps its security settings,\n"
    "attributes, streams and creation time, but its owner becomes the user who runs\n"
    "the program, as Windows gives every replaced file.\n"
    "Output redirected to a file or pipe is UTF-8 with LF line ends.\n";

const char kSystemHelpJa[] =
    "Ctrl+C、Ctrl+Break、コンソールウィンドウを閉じることと、標準出力か標準エラー\n"
    "出力の読み手がいなくなることで、実行は止まります。新しいファイルは始めず、始\n"
    "まった上書きは最後まで済ませ、処理中のほかのファイルは一時ファイルを消して元\n"
    "のままにし、Ctrl+C がプログラムを終わらせるときと同じ状態 0xC000013A で終了\n"
    "します（パイプが閉じたときは状態 1）。二度目の Ctrl+C ではすぐに終了し、上書\n"
    "きの始まっていたファイルの完全な写しを残して、その名前を示します。\n"
    "\n"
    "最後の部分に * か ? を含む FILE はパターンで、そのフォルダの中で合うファイル\n"
    "（フォルダ、隠しファイル、システムファイルは除く）に、大文字と小文字を区別\n"
    "せずに並べて展開します。何にも合わないパターンは失敗したファイル\n"
    "（not_found）として報告し、ほかのファイルは処理します。フルパスが UTF-16 で\n"
    "32767 単位を超え、Windows が届かないファイルは path_too_long で拒否します。\n"
    "別のプログラムが置き換えを許さずに開いているファイルは使用中として、読み取\n"
    "り専用のファイルはアクセス許可がないとして、デバイス名（NUL、CON、COM1 など）\n"
    "は開けないとして拒否します。置き換えたファイルはセキュリティ設定、属性、スト\n"
    "リーム、作成日時を保ちますが、所有者は Windows が置き換えたファイルすべてに\n"
    "するように、プログラムを実行したユーザーになります。\n"
    "ファイルやパイプへリダイレクトした出力は、改行が LF の UTF-8 です。\n";

// A locale variable, where one is set (as Wine and ported shells set them),
// says it; otherwise the interface language does.
Language UserLanguage() {
    Language language;
    if (LanguageOfLocale(language)) return language;
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE ? Language::japanese
                                                                      : Language::english;
}

const char *SystemHelp(Language language) {
    return language == Language::japanese ? kSystemHelpJa : kSystemHelpEn;
}

namespace {

HANDLE HandleOf(FILE *stream) {
    const int fd = _fileno(stream);
    // A stream without a descriptor has a negative number, which _get_osfhandle would treat as an
    // invalid parameter.
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool IsConsole(HANDLE handle) {
    DWORD mode;
    // GetConsoleMode fails for files and pipes, so its success is the test; the mode itself is not
    // used here.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::wstring WideLoosely(const std::string &text) {
    std::wstring wide;
    if (kwin::Wide(text, wide)) return wide;
    // Bytes that are not UTF-8 show as replacement characters.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The first call, without a buffer, only measures. Flags of 0 make the system replace bad
    // bytes, where MB_ERR_INVALID_CHARS would make it fail.
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

bool WriteConsoleText(HANDLE console, const std::string &text) {
    const std::wstring wide = WideLoosely(text);
    for (size_t done = 0; done < wide.size();) {
        // Long text goes out in pieces: 20000 units are asked for as 8192, 8192 and 3616 when each
        // piece is taken whole.
        const DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        DWORD n = 0;
        // Writing nothing counts as failure too, or the loop would never end. WriteConsoleW does
        // not set errno, which callers of Write read, so it is set by hand.
        if (!WriteConsoleW(console, wide.data() + done, want, &n, nullptr) || n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

void Prepare() {
    // Output that goes to a file or a pipe is the same bytes as on POSIX.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // One stream for each file loaded, as many as the runtime allows.
    _setmaxstdio(2048);
    // The progress line's escapes, where the console takes them.
    const HANDLE err = HandleOf(stderr);
    DWORD mode;
    // The result of setting the mode is not checked: IsTerminal reads the mode again and finds the
    // flag missing if the console refused it.
    if (IsConsole(err) && GetConsoleMode(err, &mode))
        SetConsoleMode(err, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

bool IsTerminal(FILE *stream) {
    DWORD mode;
    const HANDLE handle = HandleOf(stream);
    // A console that does not take escapes counts as no terminal, since the progress line could
    // not be drawn on it.
    return IsConsole(handle) && GetConsoleMode(handle, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

size_t Columns(FILE *stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
    // Right and Left are both inside the window, hence the 1: columns 0 to 119 make 120. This is
    // the visible width, not that of the scroll buffer.
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

bool Write(FILE *stream, const std::string &text) {
    const HANDLE handle = HandleOf(stream);
    // Text still waiting in the stream is flushed first, because WriteConsoleText bypasses the
    // stream and would otherwise overtake it.
    if (IsConsole(handle)) return std::fflush(stream) == 0 && WriteConsoleText(handle, text);
    if (std::fputs(text.c_str(), stream) != EOF && std::fflush(stream) == 0) return true;
    // The runtime reports a pipe whose reader has gone as EINVAL.
    const DWORD error = GetLastError();
    // Gives callers the same EPIPE as on POSIX. Other failures keep the errno the runtime set.
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) errno = EPIPE;
    return false;
}

void WriteErrorNow(const std::string &text) {
    // The handle is taken from the system, not through stderr, so no lock of the stream is needed.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsole(err)) {
        WriteConsoleText(err, text);
        return;
    }
    DWORD n;
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

// Each file in flight holds up to two of the runtime's descriptors at once
// (the file read, the new content written); the program itself a few more.
unsigned JobsWithinLimits(unsigned jobs) {
    constexpr int kPerFile = 2, kReserved = 32;
    const int limit = _getmaxstdio();
    // After Prepare has raised the limit to 2048 this gives (2048 - 32) / 2 = 1008 jobs. A very
    // small limit still leaves one.
    const int room = limit > kReserved + kPerFile ? (limit - kReserved) / kPerFile : 1;
    return std::min(jobs, static_cast<unsigned>(room));
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < argc; ++i) args.push_back(kwin::Utf8(argv[i]));
    return args;
}

}  // namespace swapcli::terminal
