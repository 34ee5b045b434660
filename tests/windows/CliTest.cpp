// tavelin-swap.exe as Windows starts it: a UTF-16 command line, patterns left
// to the program, output redirected to files (UTF-8, LF).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KRgb.h"
#include "TestFiles.h"
#include "os/win/WinFiles.h"

using namespace testfiles;

namespace {

struct RunResult {
    DWORD status = ~0u;
    std::string out, err;
};

std::wstring Wide(const std::string &utf8) {
    std::wstring wide;
    EXPECT_TRUE(kwin::Wide(utf8, wide));
    return wide;
}

HANDLE Inheritable(const std::string &path) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the program in folder cwd with args, each quoted on the command line
// as the runtime takes it apart.
RunResult RunTool(const std::vector<std::string> &args, const std::string &cwd) {
    TempDir io;
    std::wstring line = L"\"" + Wide(TAVELIN_SWAP_EXE) + L"\"";
    for (const std::string &arg : args) line += L" \"" + Wide(arg) + L"\"";
    kwin::Handle out(Inheritable(io / "out")), err(Inheritable(io / "err"));
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out.get();
    start.hStdError = err.get();
    PROCESS_INFORMATION process = {};
    RunResult result;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, Wide(cwd).c_str(), &start,
                        &process)) {
        ADD_FAILURE() << "cannot start the program: " << GetLastError();
        return result;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    out.Close();
    err.Close();
    const Bytes o = ReadAll(io / "out"), e = ReadAll(io / "err");
    result.out.assign(o.begin(), o.end());
    result.err.assign(e.begin(), e.end());
    return result;
}

// Whole-file writes and reads by UTF-8 name, which the narrow file streams
// would take in the ANSI code page.
void Put(const std::string &path, const Bytes &bytes) {
    const kwin::Handle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
}

Bytes Get(const std::string &path) {
    const kwin::Handle file(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    Bytes bytes(4096);
    DWORD n = 0;
    if (!file || !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) n = 0;
    bytes.resize(n);
    return bytes;
}

Bytes OnePixel(uint32_t rgb) {
    BmpBuilder b;
    b.rows = {Row24({rgb})};
    return b.Build();
}

}  // namespace

// Patterns are expanded by the program, in the last part of a path, sorted
// without regard to case, folders and hidden files left out; a pattern that
// matches nothing fails on its own line while the rest are processed.
// Japanese names pass both ways.
TEST(WindowsCli, PatternsAndNamesAsWindowsUsersWriteThem) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryW(Wide(dir / "sub").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Wide(dir / "folder.bmp").c_str(), nullptr));
    for (const char *name : {"b.bmp", "A.bmp", "赤.bmp", "sub/c.bmp", "hidden.bmp"})
        Put(dir / name, OnePixel(0xFF0000));
    ASSERT_TRUE(SetFileAttributesW(Wide(dir / "hidden.bmp").c_str(), FILE_ATTRIBUTE_HIDDEN));

    const struct {
        std::vector<std::string> args;
        DWORD status;
        std::string out, err;
    } cases[] = {
        {{"*.bmp"}, 0, "A.bmp: done\nb.bmp: done\n赤.bmp: done\n3 files done, 0 failed\n", ""},
        {{"sub\\?.BMP", "赤.bmp"}, 0, "sub\\c.bmp: done\n赤.bmp: done\n2 files done, 0 failed\n", ""},
        {{"x*.png", "b.bmp"},
         1,
         "b.bmp: done\n1 file done, 1 failed\n",
         "tavelin-swap: x*.png: no file matches this pattern\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = {"-q", "255,0,0", "0,0,255"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult run = RunTool(args, dir.path());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(Get(dir / "hidden.bmp"), OnePixel(0xFF0000));
    EXPECT_EQ(Get(dir / "赤.bmp"), Get(dir / "b.bmp")) << "swapped as often as b.bmp";
}

// Usage errors, help and a refused file keep the statuses of every system;
// the help speaks of Ctrl+C, not of signals.
TEST(WindowsCli, StatusesAndHelp) {
    TempDir dir;
    WriteAll(dir / "ro.bmp", OnePixel(0xFF0000));
    ASSERT_TRUE(SetFileAttributesW(Wide(dir / "ro.bmp").c_str(), FILE_ATTRIBUTE_READONLY));
    const RunResult usage = RunTool({"255,0,0"}, dir.path());
    EXPECT_EQ(usage.status, 2u);
    EXPECT_NE(usage.err.find("missing COLOUR2"), std::string::npos) << usage.err;

    const RunResult help = RunTool({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0u);
    EXPECT_NE(help.out.find("Ctrl+C"), std::string::npos);
    EXPECT_EQ(help.out.find("SIGTERM"), std::string::npos);

    const RunResult refused = RunTool({"-q", "255,0,0", "#0000FF", "ro.bmp"}, dir.path());
    EXPECT_EQ(refused.status, 1u);
    EXPECT_EQ(refused.err, "tavelin-swap: ro.bmp: permission denied\n");
    SetFileAttributesW(Wide(dir / "ro.bmp").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadAll(dir / "ro.bmp"), OnePixel(0xFF0000));
}

namespace {

// The colour of a one-pixel picture as 0xRRGGBB; ~0 when it does not load.
uint32_t PixelOf(const std::string &path) {
    KRgb image;
    if (image.Load(path.c_str()) != 1) return ~0u;
    return static_cast<uint32_t>(image.red[0][0] << 16 | image.green[0][0] << 8 | image.blue[0][0]);
}

}  // namespace

// Changes from a map file written with CR LF, folders walked in order without
// regard to case, one JSON object a line, and a backup that is never
// overwritten.
TEST(WindowsCli, ChangesFoldersJsonAndBackups) {
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryW(Wide(dir / "pics").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(Wide(dir / "pics/Sub").c_str(), nullptr));
    for (const char *name : {"pics/b.BMP", "pics/a.bmp", "pics/Sub/c.dib", "pics/notes.txt"})
        Put(dir / name, OnePixel(0xFF0000));
    Put(dir / "map.txt", FromString("# red, then green\r\n#FF0000 #00FF00\r\n0,255,0=255,0,0\r\n"));

    const RunResult walked = RunTool({"-qv", "-m", "map.txt", "-r", "pics"}, dir.path());
    EXPECT_EQ(walked.status, 0u) << walked.err;
    EXPECT_EQ(walked.out,
              "pics\\a.bmp: done, changed 1 pixel (1 of #FF0000; 0 of 0,255,0)\n"
              "pics\\b.BMP: done, changed 1 pixel (1 of #FF0000; 0 of 0,255,0)\n"
              "pics\\Sub\\c.dib: done, changed 1 pixel (1 of #FF0000; 0 of 0,255,0)\n"
              "3 files done, 0 failed\n");
    EXPECT_EQ(PixelOf(dir / "pics/a.bmp"), 0x00FF00u);
    EXPECT_EQ(Get(dir / "pics/notes.txt"), OnePixel(0xFF0000));
    const RunResult folder = RunTool({"-q", "-c", "0,255,0=255,0,0", "pics"}, dir.path());
    EXPECT_EQ(folder.status, 1u);
    EXPECT_EQ(folder.err, "tavelin-swap: pics: a folder (-r processes the image files in it)\n");

    const Bytes before = Get(dir / "pics/a.bmp");
    const RunResult json =
        RunTool({"-q", "--json", "--backup", "0,255,0", "0,0,255", "pics\\a.bmp"}, dir.path());
    EXPECT_EQ(json.status, 0u) << json.err;
    EXPECT_EQ(json.out.rfind("{\"path\":\"pics\\\\a.bmp\",\"outcome\":\"done\",\"reason\":null,", 0), 0u)
        << json.out;
    EXPECT_NE(json.out.find("\"changes\":[{\"from\":[0,255,0],\"to\":[0,0,255],\"pixels\":1},"
                            "{\"from\":[0,0,255],\"to\":[0,255,0],\"pixels\":0}]"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.out.back(), '\n');
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
    EXPECT_EQ(Get(dir / "pics/a.bmp.orig"), before);
    EXPECT_EQ(PixelOf(dir / "pics/a.bmp"), 0x0000FFu);

    const RunResult again =
        RunTool({"-q", "--json", "--backup", "0,0,255", "0,255,0", "pics\\a.bmp"}, dir.path());
    EXPECT_EQ(again.status, 1u);
    EXPECT_NE(again.out.find("\"outcome\":\"refused\",\"reason\":\"backup_exists\""), std::string::npos)
        << again.out;
    EXPECT_EQ(PixelOf(dir / "pics/a.bmp"), 0x0000FFu);
    EXPECT_EQ(PixelOf(dir / "pics/a.bmp.orig"), 0x00FF00u);
}
