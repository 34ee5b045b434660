// tavelin-swap.exe as Windows starts it: a UTF-16 command line, patterns left
// to the program, output redirected to files (UTF-8, LF).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Child.h"
#include "../cli/InProcess.h"
#include "KRgb.h"
#include "PngFiles.h"
#include "SwapTool.h"
#include "SystemFiles.h"
#include "TestFiles.h"
#include "os/win/WinFiles.h"

using namespace testfiles;

namespace {

// The programs these tests start speak English, as the tests read them,
// whatever locale the Wine stage gives; CliLanguage sets its own.
const bool kEnglishChildren = [] {
    // Set, not removed: Wine gives a child the Unix value of what its
    // environment lacks.
    SetEnvironmentVariableA("LC_ALL", "C.UTF-8");
    return SetEnvironmentVariableA("LANG", "C.UTF-8") != 0;
}();

std::wstring Wide(const std::string &utf8) {
    std::wstring wide;
    EXPECT_TRUE(kwin::Wide(utf8, wide));
    return wide;
}

ChildResult RunTool(const std::vector<std::string> &args, const std::string &cwd) {
    return Child(TAVELIN_SWAP_EXE, args, cwd).Wait();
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
        const ChildResult run = RunTool(args, dir.path());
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
    const ChildResult usage = RunTool({"255,0,0"}, dir.path());
    EXPECT_EQ(usage.status, 2u);
    EXPECT_NE(usage.err.find("missing COLOUR2"), std::string::npos) << usage.err;

    const ChildResult help = RunTool({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0u);
    EXPECT_NE(help.out.find("Ctrl+C"), std::string::npos);
    EXPECT_EQ(help.out.find("SIGTERM"), std::string::npos);

    const ChildResult refused = RunTool({"-q", "255,0,0", "#0000FF", "ro.bmp"}, dir.path());
    EXPECT_EQ(refused.status, 1u);
    EXPECT_EQ(refused.err, "tavelin-swap: ro.bmp: permission denied: the file is read-only\n");
    SetFileAttributesW(Wide(dir / "ro.bmp").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadAll(dir / "ro.bmp"), OnePixel(0xFF0000));
}

namespace {

// What Windows reports for a console program ended by Ctrl+C.
constexpr DWORD kControlCExit = 0xC000013A;

// A grey picture with a first column of one colour, past one block of the
// overwrite in place.
Bytes Large(uint32_t first) {
    BmpBuilder b;
    b.width = 800;
    b.height = 500;
    std::vector<uint32_t> row(b.width, 0x808080);
    row[0] = first;
    b.rows.assign(b.height, Row24(row));
    b.sizeImage = static_cast<uint32_t>(Stride(24, b.width) * b.height);
    return b.Build();
}

std::vector<std::string> TempsIn(const std::string &folder) {
    std::vector<std::string> temps;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".tavelin-", 0) == 0) temps.push_back(name);
    }
    return temps;
}

std::string Backslashed(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// The colour of a one-pixel picture as 0xRRGGBB; ~0 when it does not load.
uint32_t PixelOf(const std::string &path) {
    KRgb image;
    if (image.Load(path.c_str()) != 1) return ~0u;
    return static_cast<uint32_t>(image.red[0][0] << 16 | image.green[0][0] << 8 | image.blue[0][0]);
}

}  // namespace

// A console control event while the program runs, raised through the stop's
// handler as the system calls it, at a stage of the replace: no new file
// starts, the temporary file of an exchange is removed, an overwrite in place
// that has begun is finished, and the program ends with STATUS_CONTROL_C_EXIT.
// A second event during the overwrite ends it at once, keeping the complete
// copy and naming it.
TEST(WindowsCliStop, ControlEventAtEachStageOfTheReplace) {
    const Bytes original = Large(0xFF0000), swapped = Large(0x0000FF);
    const struct {
        const char *what;
        const char *stage, *events;
        bool linked;
        bool finished;  // the file holds the swapped picture afterwards
        bool copyKept;
    } cases[] = {
        {"exchange, at the temporary name", "temp-named", "1", false, false, false},
        {"overwrite in place, under way", "overwriting", "1", true, true, false},
        {"overwrite in place, a second event", "overwriting", "2", true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string a = dir / "a.bmp", link = dir / "link.bmp", b = dir / "b.bmp";
        WriteAll(a, original);
        WriteAll(b, original);
        if (c.linked) {
            ASSERT_TRUE(CreateHardLinkW(Wide(link).c_str(), Wide(a).c_str(), nullptr)) << GetLastError();
        }
        const ChildResult run =
            Child(SWAP_CHILD_EXE, {c.stage, c.events, "-j1", "255,0,0", "0,0,255", "a.bmp", "b.bmp"},
                  dir.path())
                .Wait();
        EXPECT_EQ(run.status, kControlCExit) << std::hex << run.status << "\n" << run.err;
        EXPECT_EQ(ReadAll(b), original) << "a file started after the stop";
        const std::vector<std::string> temps = TempsIn(dir.path());
        if (c.copyKept) {
            // The overwrite was cut short: the original may be half-written,
            // the complete result is beside it.
            ASSERT_EQ(temps.size(), 1u);
            EXPECT_EQ(ReadAll(dir / temps[0]), swapped);
            const std::string folder = Backslashed(dir.path());
            EXPECT_EQ(run.err, "tavelin-swap: " + folder +
                                   "\\a.bmp: stopped during its overwrite, which may have left it "
                                   "half-written; the complete result is kept as " +
                                   folder + "\\" + temps[0] + "\n");
        } else {
            EXPECT_EQ(temps, std::vector<std::string>{});
            EXPECT_EQ(ReadAll(a), c.finished ? swapped : original);
            EXPECT_EQ(run.err, "");
        }
        if (c.linked) {
            EXPECT_EQ(StampOf(link).id, StampOf(a).id);
        }
    }
}

// The same through a real Ctrl+Break sent to the program's own process group,
// where the system can deliver one: every file is whole, either as it was or
// swapped, its links kept, no temporary file left.
TEST(WindowsCliStop, RealCtrlBreakLeavesEveryFileWhole) {
    TempDir dir;
    const Bytes original = Large(0xFF0000), swapped = Large(0x0000FF);
    std::vector<std::string> args = {"-j2", "255,0,0", "0,0,255"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bmp";
        WriteAll(dir / name, original);
        ASSERT_TRUE(CreateHardLinkW(Wide(dir / (name + ".link")).c_str(), Wide(dir / name).c_str(), nullptr));
        args.push_back(name);
    }
    Child child(TAVELIN_SWAP_EXE, args, dir.path(), CREATE_NEW_PROCESS_GROUP);
    while (child.Out().empty() && WaitForSingleObject(child.process(), 5) == WAIT_TIMEOUT) {
    }
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.id())) {
        const DWORD error = GetLastError();
        TerminateProcess(child.process(), 1);
        child.Wait();
        GTEST_SKIP() << "no console event can be sent here (error " << error
                     << "; Wine gives its programs no console to share when run without one)";
    }
    const ChildResult run = child.Wait();
    EXPECT_EQ(run.status, kControlCExit) << std::hex << run.status;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(TempsIn(dir.path()), std::vector<std::string>{});
    int done = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string name = dir / ("f" + std::to_string(i) + ".bmp");
        const Bytes now = ReadAll(name);
        EXPECT_TRUE(now == original || now == swapped) << name << " is half-written";
        EXPECT_EQ(ReadAll(name + ".link"), now);
        done += now == swapped;
    }
    EXPECT_LT(done, 40) << "the run ended before the event";
}

// Keep mode on a 10000 x 10000 PNG streams it: the program's peak working set
// and committed memory stay within a few MiB, where the default mode's
// planes alone would take 300 MB.
TEST(WindowsCli, KeepModeOnAHugePngStaysSmall) {
    TempDir dir;
    constexpr uint32_t kSide = 10000;
    uint64_t reds = 0;
    WriteBigPng(dir / "huge.png", kSide, kSide, false, [&](uint32_t x, uint32_t y, unsigned char *rgb) {
        const bool red = (x + y) % 7 == 0;
        reds += red;
        rgb[0] = red ? 255 : 128;
        rgb[1] = red ? 0 : 128;
        rgb[2] = red ? 0 : 128;
    });
    const ChildResult run =
        Child(TAVELIN_SWAP_EXE, {"-q", "-v", "-k", "255,0,0", "0,0,255", "huge.png"}, dir.path()).Wait();
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_EQ(run.out, "huge.png: done, changed " + std::to_string(reds) + " pixels (" +
                           std::to_string(reds) + " of colour 1, 0 of colour 2)\n1 file done, 0 failed\n");
    ASSERT_GT(run.peakWorkingSet, 0u) << "the system told nothing of the program's memory";
    EXPECT_LT(run.peakWorkingSet, size_t{64} << 20) << "peak working set";
    EXPECT_LT(run.peakCommitted, size_t{64} << 20) << "peak committed memory";
    RecordProperty("peak_working_set_kib", static_cast<int>(run.peakWorkingSet >> 10));
    RecordProperty("peak_committed_kib", static_cast<int>(run.peakCommitted >> 10));
}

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

    const ChildResult walked = RunTool({"-qv", "-m", "map.txt", "-r", "pics"}, dir.path());
    EXPECT_EQ(walked.status, 0u) << walked.err;
    EXPECT_EQ(walked.out,
              "pics\\a.bmp: done, changed 1 pixel (1 of #FF0000; 0 of 0,255,0)\n"
              "pics\\b.BMP: done, changed 1 pixel (1 of #FF0000; 0 of 0,255,0)\n"
              "pics\\Sub\\c.dib: done, changed 1 pixel (1 of #FF0000; 0 of 0,255,0)\n"
              "3 files done, 0 failed\n");
    EXPECT_EQ(PixelOf(dir / "pics/a.bmp"), 0x00FF00u);
    EXPECT_EQ(Get(dir / "pics/notes.txt"), OnePixel(0xFF0000));
    const ChildResult folder = RunTool({"-q", "-c", "0,255,0=255,0,0", "pics"}, dir.path());
    EXPECT_EQ(folder.status, 1u);
    EXPECT_EQ(folder.err, "tavelin-swap: pics: a folder (-r processes the image files in it)\n");

    const Bytes before = Get(dir / "pics/a.bmp");
    const ChildResult json =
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

    const ChildResult again =
        RunTool({"-q", "--json", "--backup", "0,0,255", "0,255,0", "pics\\a.bmp"}, dir.path());
    EXPECT_EQ(again.status, 1u);
    EXPECT_NE(again.out.find("\"outcome\":\"refused\",\"reason\":\"backup_exists\""), std::string::npos)
        << again.out;
    EXPECT_EQ(PixelOf(dir / "pics/a.bmp"), 0x0000FFu);
    EXPECT_EQ(PixelOf(dir / "pics/a.bmp.orig"), 0x00FF00u);
}

namespace {

// The \\?\ form of a path in the test's folder, for what lies past MAX_PATH.
std::wstring LongOf(const std::string &path) {
    const std::wstring full = kwin::LongPath(Wide(path));
    EXPECT_FALSE(full.empty()) << path;
    return full;
}

void PutLong(const std::string &path, const Bytes &bytes) {
    const kwin::Handle file(CreateFileW(LongOf(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
}

// The "path" of each JSON line, in order, its backslashes unescaped (the
// names here need no other escape).
std::vector<std::string> JsonPaths(const std::string &out) {
    std::vector<std::string> paths;
    size_t at = 0;
    for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = out.substr(at, end - at), key = "{\"path\":\"";
        if (line.rfind(key, 0) != 0) {
            paths.push_back("(not a JSON line) " + line.substr(0, 80));
            continue;
        }
        std::string path;
        for (size_t i = key.size(); i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\') ++i;
            path += line[i];
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace

// A map file is read no further than 4 MiB and a byte: a 30 MiB one is
// refused, the program's memory staying far below what the whole would
// take. A folder as the map is named; a map of comments is an error; the
// file given stays as it was.
TEST(WindowsCli, MapFilesAreReadWithABound) {
    TempDir dir;
    const Bytes picture = OnePixel(0xFF0000);
    Put(dir / "a.bmp", picture);
    {
        std::string comments;
        for (int i = 0; i < 6554; ++i) comments += "# comment\r\n";  // 72 KiB
        const kwin::Handle file(CreateFileW(Wide(dir / "huge.map").c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        for (int i = 0; i < 440; ++i) {  // 30 MiB and more
            DWORD n = 0;
            ASSERT_TRUE(
                WriteFile(file.get(), comments.data(), static_cast<DWORD>(comments.size()), &n, nullptr));
        }
    }
    ASSERT_TRUE(CreateDirectoryW(Wide(dir / "folder.map").c_str(), nullptr));
    Put(dir / "c.map", FromString("# red, one day\r\n\r\n"));

    const ChildResult idle = RunTool({"--version"}, dir.path());
    ASSERT_EQ(idle.status, 0u);
    const ChildResult huge = RunTool({"-q", "-m", "huge.map", "a.bmp"}, dir.path());
    EXPECT_EQ(huge.status, 2u);
    EXPECT_EQ(huge.err.rfind(
                  "tavelin-swap: map file 'huge.map' is larger than 4 MiB, too large for a map file\n", 0),
              0u)
        << huge.err;
    ASSERT_GT(huge.peakWorkingSet, 0u);
    EXPECT_LT(huge.peakWorkingSet, idle.peakWorkingSet + (size_t{16} << 20))
        << "peak working set " << (huge.peakWorkingSet >> 10) << " KiB, " << (idle.peakWorkingSet >> 10)
        << " KiB without a map";
    RecordProperty("idle_peak_kib", static_cast<int>(idle.peakWorkingSet >> 10));
    RecordProperty("huge_map_peak_kib", static_cast<int>(huge.peakWorkingSet >> 10));

    const ChildResult folder = RunTool({"-q", "-m", "folder.map", "a.bmp"}, dir.path());
    EXPECT_EQ(folder.status, 2u);
    EXPECT_EQ(
        folder.err.rfind("tavelin-swap: map file 'folder.map' cannot be read: a folder, not a file\n", 0), 0u)
        << folder.err;
    const ChildResult comments = RunTool({"-q", "-m", "c.map", "a.bmp"}, dir.path());
    EXPECT_EQ(comments.status, 2u);
    EXPECT_EQ(
        comments.err,
        "tavelin-swap: map file 'c.map' holds no change\nTry 'tavelin-swap --help' for more information.\n");
    EXPECT_EQ(Get(dir / "a.bmp"), picture);
}

// Trees past MAX_PATH are walked whole through \\?\ paths: twelve folders
// of 200-character names, and 300 one-letter folders, a file at several
// levels of each; every file comes in the dry run's JSON, in order. (Wine
// reaches no further than the Unix PATH_MAX; a folder past it is reported
// as a folder that cannot be read.)
TEST(WindowsCli, DeepTreesAreWalkedWhole) {
    TempDir dir;
    const Bytes picture = OnePixel(0xFF0000);
    struct Tree {
        const char *top;
        std::vector<std::string> names;
        std::function<std::vector<std::string>(size_t)> files;  // made at each level (0: top)
        bool deepestFirst;                                      // the folder's name sorts before its files'
    };
    std::vector<std::string> wide;
    for (int i = 1; i <= 12; ++i) wide.push_back("x" + std::to_string(10 + i) + std::string(197, 'n'));
    const Tree trees[] = {
        {"wide", wide,
         [](size_t level) {
             return std::vector<std::string>{"a" + std::to_string(level) + ".bmp", "n.txt"};
         },
         false},
        {"deep", std::vector<std::string>(300, "d"),
         [](size_t level) {
             return level % 100 == 0 ? std::vector<std::string>{"f.bmp"} : std::vector<std::string>{};
         },
         true},
    };
    for (const Tree &tree : trees) {
        SCOPED_TRACE(tree.top);
        std::vector<std::string> folders = {dir / tree.top}, expected;
        for (const std::string &name : tree.names) folders.push_back(folders.back() + "\\" + name);
        for (size_t level = 0; level < folders.size(); ++level) {
            ASSERT_TRUE(CreateDirectoryW(LongOf(folders[level]).c_str(), nullptr)) << GetLastError();
            for (const std::string &file : tree.files(level)) {
                PutLong(folders[level] + "\\" + file, picture);
                if (file.find(".bmp") != std::string::npos)
                    expected.push_back(tree.top + folders[level].substr(folders[0].size()) + "\\" + file);
            }
        }
        ASSERT_GT(folders.back().size(), size_t{MAX_PATH});
        if (tree.deepestFirst) std::reverse(expected.begin(), expected.end());

        const ChildResult run =
            RunTool({"-n", "-q", "--json", "-r", "255,0,0", "0,0,255", tree.top}, dir.path());
        EXPECT_EQ(run.status, 0u) << run.err.substr(0, 2000);
        EXPECT_EQ(JsonPaths(run.out), expected);
        EXPECT_EQ(run.out.find("\"refused\""), std::string::npos) << run.out.substr(0, 2000);

        // Removed through the same long paths, deepest first.
        for (size_t level = folders.size(); level-- > 0;) {
            for (const std::string &file : tree.files(level))
                EXPECT_TRUE(DeleteFileW(LongOf(folders[level] + "\\" + file).c_str())) << GetLastError();
            EXPECT_TRUE(RemoveDirectoryW(LongOf(folders[level]).c_str())) << GetLastError();
        }
    }
}

// A FILE past what Windows can reach (a full path of more than 32767 UTF-16
// units, which no command line can carry, so given in process) is refused as
// too long, with or without -r; a pattern that matches nothing is not found,
// a folder without -r is a folder: each with its own code.
TEST(WindowsCli, PathsWindowsCannotReachAndWhatIsNotThere) {
    TempDir dir;
    std::string tooLong = dir.path();
    std::replace(tooLong.begin(), tooLong.end(), '/', '\\');
    while (tooLong.size() <= 32767) tooLong += "\\" + std::string(200, 'p');
    tooLong += "\\a.bmp";
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "-r" : "no -r");
        std::vector<std::string> args = {"-n", "--json", "255,0,0", "0,0,255", tooLong};
        if (recursive) args.insert(args.begin(), "-r");
        const clitest::Outcome inProcess = clitest::RunTool(args);
        EXPECT_EQ(inProcess.status, 1);
        const std::string &outText = inProcess.out, &errText = inProcess.err;
        EXPECT_NE(outText.find(
                      ",\"outcome\":\"refused\",\"reason\":\"path_too_long\",\"text\":\"the path is too long "
                      "for the system\","),
                  std::string::npos)
            << outText.substr(0, 200) << "..."
            << outText.substr(outText.size() > 300 ? outText.size() - 300 : 0);
        EXPECT_NE(errText.find(": would fail: the path is too long for the system\n"), std::string::npos)
            << errText.substr(errText.size() > 300 ? errText.size() - 300 : 0);
    }

    ASSERT_TRUE(CreateDirectoryW(Wide(dir / "pics").c_str(), nullptr));
    const ChildResult run = RunTool({"-q", "--json", "255,0,0", "0,0,255", "x*.png", "pics"}, dir.path());
    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(
        run.out,
        "{\"path\":\"x*.png\",\"outcome\":\"refused\",\"reason\":\"not_found\",\"text\":\"no file matches "
        "this pattern\",\"changes\":null,\"size_before\":null,\"size_after\":null,\"kept_copy\":null,"
        "\"lost\":null}\n"
        "{\"path\":\"pics\",\"outcome\":\"refused\",\"reason\":\"is_folder\",\"text\":\"a folder (-r "
        "processes the image files in it)\",\"changes\":null,\"size_before\":null,\"size_after\":null,"
        "\"kept_copy\":null,\"lost\":null}\n");
}
