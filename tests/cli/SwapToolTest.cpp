// tavelin-swap: real files in a temporary folder, driven through the built
// program and, for the parallel path under the thread sanitizer, in process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef _WIN32
#include "Child.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "EngineSeams.h"
#include "JsonLine.h"
#include "KFormatList.h"
#include "KRgb.h"
#include "PngFiles.h"
#include "ShownName.h"
#include "Spawn.h"
#include "SwapTool.h"
#include "TavelinVersion.h"
#include "TestFiles.h"
#include "os/KSignals.h"
#ifndef _WIN32
#include "os/posix/LongPath.h"
#endif

using namespace testfiles;
namespace fs = std::filesystem;

#ifndef _WIN32
extern char **environ;
#endif

namespace {

// What the help names as a stop: a signal, or on Windows a console event.
#ifdef _WIN32
constexpr const char *kStopWord = "Ctrl+C";
#else
constexpr const char *kStopWord = "SIGTERM";
#endif

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kGrey = 0x808080;

// A 24-bit BMP whose rows (top first) hold the given 0xRRGGBB pixels.
Bytes Bmp24(const std::vector<std::vector<uint32_t>> &topDownRows) {
    BmpBuilder b;
    b.height = static_cast<int32_t>(topDownRows.size());
    b.width = static_cast<int32_t>(topDownRows.at(0).size());
    for (auto it = topDownRows.rbegin(); it != topDownRows.rend(); ++it) b.rows.push_back(Row24(*it));
    return b.Build();
}

const std::vector<std::vector<uint32_t>> kPicture = {{kRed, kBlue, kGrey}, {kBlue, kGreen, kRed}};
// kPicture with red and blue exchanged.
const std::vector<std::vector<uint32_t>> kSwapped = {{kBlue, kRed, kGrey}, {kRed, kGreen, kBlue}};

// The picture in a file as rows of 0xRRGGBB, top first; empty if it does not load.
std::vector<std::vector<uint32_t>> Pixels(const std::string &path) {
    KRgb img;
    std::vector<std::vector<uint32_t>> rows;
    if (img.Load(path.c_str()) != 1) return rows;
    for (int y = 0; y < img.height; ++y) {
        rows.emplace_back();
        for (int x = 0; x < img.width; ++x)
            rows.back().push_back((img.red[y][x] << 16) | (img.green[y][x] << 8) | img.blue[y][x]);
    }
    return rows;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ReadText(const std::string &path) {
    Bytes b = ReadAll(path);
    return std::string(b.begin(), b.end());
}

using RunResult = Spawned;

#ifdef _WIN32
// Runs the built program in folder cwd. Windows has no pseudo terminal to
// give it: ErrTo::terminal is not for here.
RunResult RunSwap(const std::vector<std::string> &args, const std::string &cwd,
                  ErrTo errTo = ErrTo::ownFile) {
    RunResult run;
    if (errTo == ErrTo::terminal) {
        ADD_FAILURE() << "no terminal to run the program on";
        return run;
    }
    const ChildResult child = Child(TAVELIN_SWAP_EXE, args, cwd, 0, errTo == ErrTo::sameAsOut).Wait();
    run.status = static_cast<int>(child.status);
    run.out = child.out;
    run.err = child.err;
    run.peakKiB = static_cast<long>(child.peakWorkingSet >> 10);
    return run;
}
#else
// Runs the built program in folder cwd. Its output goes to files (or, for
// standard error, to a pseudo terminal) that are read back afterwards.
RunResult RunSwap(const std::vector<std::string> &args, const std::string &cwd,
                  ErrTo errTo = ErrTo::ownFile) {
    std::vector<std::string> argv{TAVELIN_SWAP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, {cwd, nullptr, errTo});
}

// A numeric user and group id that no account uses, for a run that must not
// have root's access; 0 when none of the candidates is free.
uid_t UnusedId() {
    for (uid_t id : {61234u, 62345u, 63456u, 64567u})
        if (!getpwuid(id) && !getgrgid(static_cast<gid_t>(id))) return id;
    return 0;
}

// RunSwap as user and group `id` (root only): a child drops to them with
// setresgid and setresuid and runs a copy of the program that user may
// execute, its output going to files opened before the drop.
RunResult RunSwapAs(uid_t id, const std::vector<std::string> &args, const std::string &cwd) {
    TempDir io;
    chmod(io.path().c_str(), 0755);
    const std::string exe = io / "tavelin-swap", outPath = io / "out", errPath = io / "err";
    fs::copy_file(TAVELIN_SWAP_EXE, exe);
    chmod(exe.c_str(), 0755);
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argvStore{exe};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    RunResult run;
    const pid_t pid = fork();
    if (pid == 0) {
        const gid_t gid = static_cast<gid_t>(id);
        if (dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(cwd.c_str()) != 0 ||
            setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(id, id, id) != 0)
            _exit(126);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(outFd);
    close(errFd);
    int wstatus = 0;
    if (pid > 0) waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
}

#endif

}  // namespace

TEST(CliTest, ColourArgumentsAreStrict) {
    using swapcli::Colour;
    const struct {
        const char *text;
        bool valid;
        Colour colour;
    } cases[] = {
        {"255,0,0", true, {255, 0, 0}},
        {"-5,10,10", true, {-5, 10, 10}},
        {"+7,0,300", true, {7, 0, 300}},
        {"2147483647,-2147483648,0", true, {2147483647, -2147483647 - 1, 0}},
        {"#00ff80", true, {0, 255, 128}},
        {"#ABCDEF", true, {0xAB, 0xCD, 0xEF}},
        {"", false, {}},
        {"1,2", false, {}},
        {"1,2,3,4", false, {}},
        {"1,,3", false, {}},
        {" 1,2,3", false, {}},
        {"1,2,3 ", false, {}},
        {"1, 2,3", false, {}},
        {"1.5,2,3", false, {}},
        {"1,2,3x", false, {}},
        {"0x10,0,0", false, {}},
        {"2147483648,0,0", false, {}},
        {"0,0,-2147483649", false, {}},
        {"--1,2,3", false, {}},
        {"+-1,2,3", false, {}},
        {"++1,2,3", false, {}},
        {"-,1,2", false, {}},
        {"#12345", false, {}},
        {"#1234567", false, {}},
        {"#GG0000", false, {}},
        {"#-12345", false, {}},
        {"red", false, {}},
    };
    for (const auto &c : cases) {
        Colour parsed{-1, -1, -1};
        EXPECT_EQ(swapcli::ParseColour(c.text, parsed), c.valid) << '"' << c.text << '"';
        if (c.valid) {
            EXPECT_EQ(parsed, c.colour) << c.text;
        }
    }
}

// Every reason a file can fail for, each from a small fixture, in one batch
// with good files among them.
TEST(CliTest, MixedBatchReportsEveryReasonInOrderAndTouchesOnlyGoodFiles) {
    TempDir dir;
    const Bytes good = Bmp24(kPicture);

    BmpBuilder rle;  // 8 bits with run-length coding that skips the first pixel
    rle.bitCount = 8;
    rle.compression = 1;
    rle.width = 2;
    rle.height = 1;
    rle.palette = {kRed, kBlue};
    rle.clrUsed = 2;
    rle.rows = {{0, 2, 1, 0, 1, 1, 0, 1}};
    BmpBuilder v4 = rle;  // a 108-byte info header
    v4.bitCount = 24;
    v4.compression = 0;
    v4.infoSize = 108;
    v4.palette.clear();
    v4.clrUsed = 0;
    v4.rows = {Row24({kRed, kRed})};
    BmpBuilder odd = v4;  // an info header of no known size
    odd.infoSize = 100;
    BmpBuilder jpeg = v4;  // compression 4: the pixels are a JPEG picture
    jpeg.compression = 4;
    BmpBuilder depth2 = v4;
    depth2.infoSize = 40;
    depth2.bitCount = 2;
    depth2.rows = {{0, 0, 0, 0}};
    BmpBuilder masks = depth2;  // 16 bits, red mask with a hole
    masks.bitCount = 16;
    masks.compression = 3;
    masks.masks = {0x0F0F, 0x00F0, 0x000F};
    BmpBuilder noHeight = v4;
    noHeight.infoSize = 40;
    noHeight.height = 0;
    BmpBuilder shortRows = v4;  // promises 4 rows, holds 2
    shortRows.infoSize = 40;
    shortRows.height = 4;
    shortRows.rows = {Row24({kRed, kRed}), Row24({kRed, kRed})};

    const struct {
        const char *name;
        Bytes bytes;
        const char *reason;  // nullptr: processed
    } files[] = {
        {"good.bmp", good, nullptr},
        {"text.bmp", FromString("hello, world\n"), "not a BMP, PNM, GIF or PNG file"},
        {"rle.bmp", rle.Build(), "RLE file with skipped pixels"},
        {"v4.bmp", v4.Build(), nullptr},
        {"odd.bmp", odd.Build(), "unsupported BMP header (100 bytes)"},
        {"jpeg.bmp", jpeg.Build(), "BMP holding a JPEG picture (compression 4)"},
        {"depth2.bmp", depth2.Build(), "unsupported bit depth 2"},
        {"masks.bmp", masks.Build(), "colour mask 0x00000F0F not contiguous"},
        {"noheight.bmp", noHeight.Build(), "dimensions not valid (2 x 0)"},
        {"short.bmp", shortRows.Build(), "file ends early"},
        {"deep.ppm", FromString("P6\n1 1\n65535\n\xff\xff\0\0\0\0"),
         "maximum sample value 65535 not supported"},
        {"grey.pgm", FromString(std::string("P5\n2 1\n255\n\x80\xff", 13)), nullptr},
#ifdef _WIN32
        // A mode without write bits is the read-only attribute there.
        {"readonly.bmp", good, "permission denied: the file is read-only"},
#else
        {"readonly.bmp", good, "permission denied"},
#endif
        {"good2.bmp", good, nullptr},
    };
    std::vector<std::string> args = {"-j", "3", "#FF0000", "0,0,255"};
    std::vector<std::string> expectOut, expectErr;
    for (const auto &f : files) {
        WriteAll(dir / f.name, f.bytes);
        args.push_back(f.name);
        (f.reason ? expectErr : expectOut)
            .push_back(f.reason ? std::string("tavelin-swap: ") + f.name + ": " + f.reason
                                : std::string(f.name) + ": done");
    }
    // No write permission at all: refused even for the superuser.
    ASSERT_EQ(chmod((dir / "readonly.bmp").c_str(), 0444), 0);
    fs::create_directory(dir / "folder.bmp");
    args.insert(args.end(), {"missing.bmp", "folder.bmp"});
    expectErr.push_back("tavelin-swap: missing.bmp: no such file");
    expectErr.push_back("tavelin-swap: folder.bmp: a folder (-r processes the image files in it)");
    expectOut.push_back("4 files done, 12 failed");

    const RunResult run = RunSwap(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), expectOut);
    EXPECT_EQ(Lines(run.err), expectErr);

    for (const auto &f : files) {
        if (!f.reason) continue;
        EXPECT_EQ(ReadAll(dir / f.name), f.bytes) << f.name << " was touched";
    }
    EXPECT_EQ(Pixels(dir / "good.bmp"), kSwapped);
    EXPECT_EQ(Pixels(dir / "good2.bmp"), kSwapped);
    // A 108-byte header is read and comes back as a 24-bit BMP.
    EXPECT_EQ(Pixels(dir / "v4.bmp"), (std::vector<std::vector<uint32_t>>{{kBlue, kBlue}}));
    EXPECT_EQ(GetU32(ReadAll(dir / "v4.bmp"), 14), 40u);
    // The grey map comes back as a 24-bit BMP, its colours untouched.
    const Bytes grey = ReadAll(dir / "grey.pgm");
    ASSERT_GE(grey.size(), 30u);
    EXPECT_EQ(grey[0], 'B');
    EXPECT_EQ(GetU16(grey, 28), 24);
    EXPECT_EQ(Pixels(dir / "grey.pgm"), (std::vector<std::vector<uint32_t>>{{kGrey, 0xFFFFFF}}));
}

TEST(CliTest, AllGoodGivesStatusZeroAndColoursMayBeHexNegativeOrOutOfRange) {
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24({{kRed, 0x00FF0A}}));
    // Red becomes (-5, 300, 10) clamped; (0, 255, 10) cannot match colour 2
    // and stays. A leading minus is a colour, not an option.
    const RunResult run = RunSwap({"#FF0000", "-5,300,10", "a.bmp"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{"a.bmp: done", "1 file done, 0 failed"}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Pixels(dir / "a.bmp"), (std::vector<std::vector<uint32_t>>{{0x00FF0A, 0x00FF0A}}));

    // "--" lets a file name begin with a minus sign.
    WriteAll(dir / "-b.bmp", Bmp24({{kRed}}));
    EXPECT_EQ(RunSwap({"-q", "--", "255,0,0", "0,0,255", "-b.bmp"}, dir.path()).status, 0);
    EXPECT_EQ(Pixels(dir / "-b.bmp"), (std::vector<std::vector<uint32_t>>{{kBlue}}));
}

TEST(CliTest, UsageErrorsNameTheBadArgumentAndTouchNothing) {
    TempDir dir;
    const Bytes original = Bmp24(kPicture);
    WriteAll(dir / "a.bmp", original);
    const struct {
        std::vector<std::string> args;
        const char *named;
    } cases[] = {
        {{}, "missing COLOUR1"},
        {{"1,2,3"}, "missing COLOUR2"},
        {{"1,2,3", "4,5,6"}, "missing FILE"},
        {{"1,2", "4,5,6", "a.bmp"}, "'1,2'"},
        {{"1,2,3", "#12345", "a.bmp"}, "'#12345'"},
        {{"1,2,3", "4,5,6x", "a.bmp"}, "'4,5,6x'"},
        {{"9999999999,0,0", "4,5,6", "a.bmp"}, "'9999999999,0,0'"},
        {{"-j", "0", "1,2,3", "4,5,6", "a.bmp"}, "'0'"},
        {{"-j", "two", "1,2,3", "4,5,6", "a.bmp"}, "'two'"},
        {{"--jobs=-1", "1,2,3", "4,5,6", "a.bmp"}, "'-1'"},
        {{"1,2,3", "4,5,6", "a.bmp", "-j"}, "'-j'"},
        {{"--frobnicate", "1,2,3", "4,5,6", "a.bmp"}, "'--frobnicate'"},
        {{"-x", "1,2,3", "4,5,6", "a.bmp"}, "'-x'"},
    };
    for (const auto &c : cases) {
        const RunResult run = RunSwap(c.args, dir.path());
        EXPECT_EQ(run.status, 2) << c.named;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << c.named;
    }
    EXPECT_EQ(ReadAll(dir / "a.bmp"), original);
}

// Lines joined and runs of blanks made one, so text is found wherever it
// was wrapped.
std::string Flowing(const std::string &text) {
    std::string flowing;
    for (char c : text) {
        if (c == '\n' || c == '\t') c = ' ';
        if (c != ' ' || flowing.empty() || flowing.back() != ' ') flowing += c;
    }
    return flowing;
}

// The codes --json gives for reasons, which scripts rely on: never renamed.
const char *const kReasonCodes[] = {
    "cannot_open",    "not_image",        "rle_not_valid", "bmp_header",     "bit_depth",
    "masks",          "dimensions",       "too_large",     "truncated",      "maxval",
    "cannot_write",   "no_memory",        "no_space",      "permission",     "read_only_fs",
    "name_too_long",  "changed",          "copy_kept",     "written_as_new", "other_file_kept",
    "embedded",       "os2_huffman",      "os2_rle24",     "compression",    "rle_skipped",
    "malformed",      "unstorable",       "outside_table", "png_signature",  "png_crc",
    "png_header",     "png_chunks",       "png_critical",  "png_animated",   "png_data",
    "png_unstorable", "png_transparency", "png_index",     "read_error",     "in_use",
    "backup_exists",  "not_found",        "is_folder",     "not_regular_file", "read_only",
    "path_too_long",  "gif_signature",    "gif_blocks",    "gif_data",       "gif_no_table"};

static_assert(std::size(kReasonCodes) == kfReasonCount - 2, "every reason but none and cancelled has a code");

TEST(CliTest, HelpAndVersion) {
    TempDir dir;
    for (const char *help : {"--help", "-h"}) {
        // Asking for help wins over the rest of the line, which is not run.
        WriteAll(dir / "a.bmp", Bmp24(kPicture));
        const RunResult run = RunSwap({"255,0,0", "0,0,255", "a.bmp", help}, dir.path());
        EXPECT_EQ(run.status, 0);
        for (const char *topic : {"COLOUR1 COLOUR2 FILE...", "--jobs N", "--quiet", "#RRGGBB", "R,G,B",
                                  "24-bit BMP", "argument order", "file ends early", "Exit status",
                                  "--version", "--dry-run", "--verbose", "$'...'", kStopWord})
            EXPECT_NE(run.out.find(topic), std::string::npos) << topic;
        // Every reason a file can fail for is listed, with its code, wherever
        // the lines break.
        const std::string flowing = Flowing(run.out);
        for (int reason = kfCannotOpen; reason < kfReasonCount; ++reason) {
            if (reason == kfCancelled) continue;  // only a window's load is ever cancelled
            const char *text = KFailureText(static_cast<KFailure>(reason));
            EXPECT_NE(flowing.find(text), std::string::npos) << text;
        }
        for (const char *code : kReasonCodes) EXPECT_NE(flowing.find(code), std::string::npos) << code;
        // Every extension -r takes, from the formats the engine reads.
        for (const KFormatNames *names : KFormatList())
            for (const std::string &extension : names->extensions)
                EXPECT_NE(flowing.find(" ." + extension), std::string::npos) << extension;
        // Readable on any terminal.
        for (const std::string &line : Lines(run.out)) EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(Pixels(dir / "a.bmp"), kPicture);
    }
    // The manual page lists them too, and the options.
    const std::string manual = Flowing(ReadText(std::string(TAVELIN_SOURCE_DIR) + "/cli/tavelin-swap.1.in"));
    for (int reason = kfCannotOpen; reason < kfReasonCount; ++reason) {
        if (reason == kfCancelled) continue;
        const char *text = KFailureText(static_cast<KFailure>(reason));
        EXPECT_NE(manual.find(text), std::string::npos) << text;
    }
    for (const char *option : {"\\-\\-dry\\-run", "\\-\\-verbose", "\\-\\-jobs", "\\-\\-quiet",
                               "\\-\\-change", "\\-\\-map", "\\-\\-recursive", "\\-\\-json", "\\-\\-backup"})
        EXPECT_NE(manual.find(option), std::string::npos) << option;
    for (const char *code : kReasonCodes) EXPECT_NE(manual.find(code), std::string::npos) << code;
    for (const char *section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH EXAMPLES"})
        EXPECT_NE(manual.find(section), std::string::npos) << section;
    const RunResult version = RunSwap({"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tavelin-swap " TAVELIN_VERSION "\n");
}

TEST(CliTest, ProgressLineOnlyOnATerminalAndNotWithQuiet) {
#ifdef _WIN32
    GTEST_SKIP()
        << "the progress line is drawn on a terminal, and Windows has no pseudo terminal to give the program";
#else
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24(kPicture));
    WriteAll(dir / "b.bmp", FromString("not a picture"));
    const RunResult onTerminal =
        RunSwap({"-j1", "255,0,0", "0,0,255", "a.bmp", "b.bmp"}, dir.path(), ErrTo::terminal);
    EXPECT_EQ(onTerminal.status, 1);
    EXPECT_NE(onTerminal.err.find("/2 done  0:0"), std::string::npos) << onTerminal.err;
    EXPECT_NE(onTerminal.err.find("\r\033[K"), std::string::npos) << "the progress line is wiped";
    EXPECT_NE(onTerminal.err.find("tavelin-swap: b.bmp: not a BMP, PNM, GIF or PNG file"), std::string::npos);

    const RunResult quiet =
        RunSwap({"-q", "255,0,0", "0,0,255", "a.bmp", "b.bmp"}, dir.path(), ErrTo::terminal);
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.err.find("done"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("tavelin-swap: b.bmp: not a BMP, PNM, GIF or PNG file"), std::string::npos);

    const RunResult toFile = RunSwap({"255,0,0", "0,0,255", "a.bmp", "b.bmp"}, dir.path());
    EXPECT_EQ(toFile.err, "tavelin-swap: b.bmp: not a BMP, PNM, GIF or PNG file\n");
    EXPECT_EQ(Pixels(dir / "a.bmp"), kSwapped);  // once per run, three runs
#endif
}

// Output and errors in one stream: with many workers every result line still
// comes in argument order, exactly as with one.
TEST(CliParallel, ResultLinesComeInArgumentOrder) {
    TempDir dir;
    std::vector<std::string> names;
    std::vector<std::string> expected;
    for (int i = 0; i < 16; ++i) {
        std::string name = "f" + std::to_string(i) + ".bmp";
        const bool good = i % 3 != 1;
        WriteAll(dir / name, good ? Bmp24(kPicture) : FromString("text"));
        names.push_back(name);
        expected.push_back(good ? name + ": done" : "tavelin-swap: " + name + ": not a BMP, PNM, GIF or PNG file");
    }
    expected.push_back("11 files done, 5 failed");
    for (const char *jobs : {"-j4", "-j1"}) {
        std::vector<std::string> args = {jobs, "255,0,0", "0,0,255"};
        args.insert(args.end(), names.begin(), names.end());
        const RunResult run = RunSwap(args, dir.path(), ErrTo::sameAsOut);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Lines(run.out), expected) << jobs;
    }
    EXPECT_EQ(Pixels(dir / "f0.bmp"), kPicture);  // two runs: swapped back
}

// The same file under several names, with other files around it to keep a
// second worker busy: each mention swaps it once more, in turn.
TEST(CliParallel, FileNamedSeveralTimesIsSwappedOncePerMention) {
#ifdef _WIN32
    GTEST_SKIP() << "every case names the file through a symbolic link too, which Wine cannot make and "
                    "Windows makes only in developer mode";
#else
    const struct {
        std::vector<std::string> mentions;
        bool swapped;
    } cases[] = {
        {{"a.bmp", "a.bmp"}, false},
        {{"a.bmp", "./a.bmp"}, false},
        {{"link.bmp", "a.bmp"}, false},
        {{"sub/../a.bmp", "a.bmp"}, false},
        {{"a.bmp", "link.bmp", "./a.bmp"}, true},
    };
    for (const auto &c : cases) {
        TempDir dir;
        WriteAll(dir / "a.bmp", Bmp24(kPicture));
        fs::create_symlink("a.bmp", dir / "link.bmp");
        fs::create_directory(dir / "sub");
        std::vector<std::string> args = {"-j", "2", "255,0,0", "0,0,255"};
        for (size_t i = 0; i < c.mentions.size(); ++i) {
            const std::string other = "other" + std::to_string(i) + ".bmp";
            WriteAll(dir / other, Bmp24(kPicture));
            args.push_back(c.mentions[i]);
            args.push_back(other);
        }
        const RunResult run = RunSwap(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Pixels(dir / "a.bmp"), c.swapped ? kSwapped : kPicture) << c.mentions.front();
        EXPECT_TRUE(fs::is_symlink(dir / "link.bmp"));
    }
#endif
}

// The scheduling itself, observed: two mentions of one file never overlap and
// keep their order, while different files do run side by side. Each file is
// held until the pool has handed out all it can (nothing ready, or every
// worker busy), so a mention handed out too early is seen running beside the
// one before it.
TEST(CliParallel, SameFileNeverInTwoWorkersAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "a mention goes through a symbolic link, which Wine cannot make and Windows makes only "
                    "in developer mode";
#else
    TempDir dir;
    for (const char *name : {"x.bmp", "y.bmp", "a.bmp", "b.bmp"}) WriteAll(dir / name, FromString("-"));
    fs::create_symlink("a.bmp", dir / "alink.bmp");
    const std::vector<std::string> paths = {
        dir / "x.bmp", dir / "y.bmp", dir / "a.bmp", dir / "alink.bmp", dir / "b.bmp",
        dir / "a.bmp", dir / "b.bmp", dir / "x.bmp", dir / "./a.bmp",   dir / "sub/../b.bmp",
    };
    fs::create_directory(dir / "sub");
    auto fileOf = [&](const std::string &path) { return fs::canonical(path).filename().string(); };
    constexpr unsigned kWorkers = 3;

    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, int> active;
    std::map<std::string, std::vector<std::string>> startOrder;
    int arrivedTogether = 0;
    size_t readyNow = 0, runningNow = 0;
    bool overlapped = false, sawSideBySide = false;

    swapcli::BatchEvents events;
    events.scheduled = [&](size_t ready, size_t running) {
        std::lock_guard lock(m);
        readyNow = ready;
        runningNow = running;
        cv.notify_all();
    };
    swapcli::ProcessFile process = [&](const std::string &path, const swapcli::Colour &,
                                       const swapcli::Colour &) {
        const std::string file = fileOf(path);
        std::unique_lock lock(m);
        if (++active[file] > 1) overlapped = true;
        startOrder[file].push_back(path);
        if (file == "x.bmp" || file == "y.bmp") {
            // The first two files wait for each other: only side by side can
            // both go on before the deadline.
            if (arrivedTogether < 2 && ++arrivedTogether == 2) cv.notify_all();
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrivedTogether >= 2; }))
                sawSideBySide = true;
        }
        cv.wait(lock, [&] { return readyNow == 0 || runningNow == kWorkers; });
        --active[file];
        const bool fail = path.find("link") != std::string::npos;
        return swapcli::FileResult{fail ? 1 : 0, fail ? kfTruncated : kfNone};
    };

    std::vector<size_t> reported;
    events.result = [&](size_t i, const swapcli::FileResult &r) {
        reported.push_back(i);
        EXPECT_EQ(r.result, paths[i].find("link") != std::string::npos ? 1 : 0) << paths[i];
    };
    const auto results = swapcli::SwapFiles(paths, {}, {}, kWorkers, events, process);

    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(sawSideBySide);
    std::vector<size_t> inOrder(paths.size());
    for (size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
    EXPECT_EQ(reported, inOrder);
    ASSERT_EQ(results.size(), paths.size());
    EXPECT_EQ(results[3].reason, kfTruncated);
    std::map<std::string, std::vector<std::string>> expectedOrder;
    for (const std::string &p : paths) expectedOrder[fileOf(p)].push_back(p);
    EXPECT_EQ(startOrder, expectedOrder);
#endif
}

// The whole program in this process with real files and several workers, so
// the thread sanitizer sees the engine and the pool together.
TEST(CliParallel, WholeRunInProcessWithFourWorkers) {
    TempDir dir;
    std::vector<std::string> args = {"--jobs=4", "#FF0000", "0,0,255"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = dir / ("p" + std::to_string(i) + ".bmp");
        WriteAll(name, Bmp24(kPicture));
        args.push_back(name);
    }
    args.push_back(dir / "p0.bmp");  // named twice: back to where it began
    args.push_back(dir / "missing.bmp");

    FILE *out = tmpfile(), *err = tmpfile();
    ASSERT_TRUE(out && err);
    // As on a terminal, so the progress line is drawn as well.
    EXPECT_EQ(swapcli::RunSwapTool(args, out, err, true), 1);
    auto text = [](FILE *f) {
        std::string s;
        rewind(f);
        for (int c; (c = fgetc(f)) != EOF;) s += static_cast<char>(c);
        fclose(f);
        return s;
    };
    const std::vector<std::string> outLines = Lines(text(out));
    const std::string errText = text(err);
    ASSERT_EQ(outLines.size(), 10u);
    EXPECT_EQ(outLines.back(), "9 files done, 1 failed");
    EXPECT_NE(errText.find(dir / "missing.bmp: no such file"), std::string::npos) << errText;
    EXPECT_NE(errText.find("/10 done"), std::string::npos) << errText;
    EXPECT_EQ(Pixels(dir / "p0.bmp"), kPicture);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(Pixels(dir / ("p" + std::to_string(i) + ".bmp")), kSwapped) << i;
}

// Small files take the extra workers, side by side; a big one takes only a
// job's place, so two big ones never run together on one job. The cost of a
// file is read from its header.
TEST(CliParallel, ExtraWorkersTakeOnlySmallFiles) {
    const std::vector<std::string> paths = {"small0", "small1", "small2", "small3", "big0", "big1", "big2"};
    swapcli::SmallFiles small;
    small.extra = 3;
    small.eachBytes = 100;
    small.cost = [](const std::string &path) {
        return path.rfind("small", 0) == 0 ? uint64_t{100} : UINT64_MAX;
    };

    std::mutex m;
    std::condition_variable cv;
    int active = 0, smallArrived = 0, smallTogether = 0, bigBesideAnother = 0;
    swapcli::ProcessFile process = [&](const std::string &path, const swapcli::Colour &,
                                       const swapcli::Colour &) {
        std::unique_lock lock(m);
        ++active;
        cv.notify_all();
        if (path.rfind("small", 0) == 0) {
            // Only with all four small files in flight at once can they go on
            // before the deadline.
            ++smallArrived;
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return smallArrived == 4; }))
                ++smallTogether;
        } else if (cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return active > 1; })) {
            ++bigBesideAnother;
        }
        --active;
        cv.notify_all();
        return swapcli::FileResult{0, kfNone};
    };
    const auto results = swapcli::SwapFiles(paths, {}, {}, 1, {}, process, small);
    ASSERT_EQ(results.size(), paths.size());
    EXPECT_EQ(smallTogether, 4);
    EXPECT_EQ(bigBesideAnother, 0);

    TempDir dir;
    const std::string picture = dir / "p.bmp", other = dir / "note.txt";
    WriteAll(picture, Bmp24(kPicture));
    WriteAll(other, Bytes{0x6e, 0x6f, 0x74});
    const uint64_t pixels = kPicture.size() * kPicture[0].size();
    EXPECT_EQ(swapcli::MemoryCost(picture), fs::file_size(picture) + 3 * pixels);
    EXPECT_EQ(swapcli::MemoryCost(other), UINT64_MAX);
    EXPECT_EQ(swapcli::MemoryCost(dir / "missing.bmp"), UINT64_MAX);
}

// Names that hold terminal controls, line breaks or bytes that are not UTF-8
// are shown quoted on both streams and in the progress line; a plain
// Japanese name is shown as it is.
TEST(CliTest, NamesAreShownQuotedSoTheyCannotActOnTheTerminal) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names hold no control characters and are UTF-16, never bytes that are not "
                    "UTF-8; ShownName.* test the quoting itself";
#else
    TempDir dir;
    const Bytes good = Bmp24(kPicture), text = FromString("text");
    const struct {
        std::string name;
        bool good;
        std::string shown;
    } files[] = {
        {"e\x1B[31mred.bmp", true, "$'e\\e[31mred.bmp'"},
        {"new\nline.bmp", true, "$'new\\nline.bmp'"},
        {"日本語の絵.bmp", true, "日本語の絵.bmp"},
        {"caf\xE9.bmp", false, "$'caf\\xE9.bmp'"},
        {"c1\xC2\x9B"
         "2J.bmp",
         false, "$'c1\\xC2\\x9B2J.bmp'"},
    };
    std::vector<std::string> args = {"-j2", "255,0,0", "0,0,255"}, expectOut, expectErr;
    for (const auto &f : files) {
        WriteAll(dir / f.name, f.good ? good : text);
        args.push_back(f.name);
        (f.good ? expectOut : expectErr)
            .push_back(f.good ? f.shown + ": done"
                              : "tavelin-swap: " + f.shown + ": not a BMP, PNM, GIF or PNG file");
    }
    expectOut.push_back("3 files done, 2 failed");
    const RunResult run = RunSwap(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), expectOut);
    EXPECT_EQ(Lines(run.err), expectErr);
    EXPECT_EQ(Pixels(dir / files[0].name), kSwapped);
    EXPECT_EQ(Pixels(dir / files[2].name), kSwapped);

    // On a terminal the only control sequences are the progress line's own.
    args[0] = "-j1";
    const RunResult onTerminal = RunSwap(args, dir.path(), ErrTo::terminal);
    std::string shown = onTerminal.err;
    // The line is drawn after a carriage return and ends by clearing the rest
    // of the line; no name here holds that sequence.
    for (size_t at; (at = shown.find("\033[K")) != std::string::npos;) shown.erase(at, 3);
    std::erase(shown, '\r');
    // The line is drawn for the first file before any result; later files may
    // finish between two drawings.
    EXPECT_NE(shown.find("$'e\\e[31mred.bmp'"), std::string::npos) << "the progress line shows names quoted";
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c) << " at " << i << " in " << shown;
        EXPECT_FALSE(c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xA0)
            << "C1 control at " << i;
    }
#endif
}

// A dry run reports per file what would change and whether the write would
// be refused, and writes nothing at all. A folder no new file can be made in
// refuses the write; as root that is seen only by another user, so the run
// drops to one.
TEST(CliDryRun, CountsAndRefusalsReportedAndNothingWritten) {
#ifdef _WIN32
    GTEST_SKIP()
        << "a folder where no new file can be made needs POSIX modes (and, as root, a drop to another user)";
#else
    TempDir dir;
    const uid_t other = geteuid() == 0 ? UnusedId() : geteuid();
    if (geteuid() == 0 && other == 0)
        GTEST_FAIL() << "no unused user id to drop to: the folder case cannot run";
    const Bytes picture = Bmp24(kPicture);
    PngBuilder png;  // red, blue / blue, red
    png.width = png.height = 2;
    png.rows = {{255, 0, 0, 0, 0, 255}, {0, 0, 255, 255, 0, 0}};
    PngBuilder greenPng = png;
    greenPng.rows = {{0, 255, 0, 0, 255, 0}, {0, 255, 0, 0, 255, 0}};
    fs::create_directory(dir / "sub");
    const struct {
        const char *name;
        Bytes bytes;
        mode_t mode;
        const char *line;  // stdout when it would be done, stderr otherwise
        bool wouldBeDone;
    } files[] = {
        {"good.bmp", picture, 0644,
         "good.bmp: would change 4 pixels (2 of colour 1, 2 of colour 2) and be rewritten as a 24-bit BMP",
         true},
        {"grey.pgm", FromString(std::string("P5\n2 1\n255\n\x80\xff", 13)), 0644,
         "grey.pgm: would change no pixel and be rewritten as a 24-bit BMP", true},
        {"swap.png", png.Build(), 0644,
         "swap.png: would change 4 pixels (2 of colour 1, 2 of colour 2) and be rewritten as PNG", true},
        {"green.png", greenPng.Build(), 0644, "green.png: would change no pixel and be left as it is", true},
        {"readonly.bmp", picture, 0444,
         "tavelin-swap: readonly.bmp: would change 4 pixels (2 of colour 1, 2 of colour 2), but the write "
         "would "
         "be refused: permission denied",
         false},
        {"sub/locked.bmp", picture, 0644,
         "tavelin-swap: sub/locked.bmp: would change 4 pixels (2 of colour 1, 2 of colour 2), but the write "
         "would be refused: permission denied",
         false},
        {"text.bmp", FromString("text"), 0644,
         "tavelin-swap: text.bmp: would fail: not a BMP, PNM, GIF or PNG file", false},
    };
    std::vector<std::string> args = {"-n", "-j2", "255,0,0", "0,0,255"}, expectOut, expectErr;
    for (const auto &f : files) {
        WriteAll(dir / f.name, f.bytes);
        ASSERT_EQ(chown((dir / f.name).c_str(), other, static_cast<gid_t>(other)), 0);
        ASSERT_EQ(chmod((dir / f.name).c_str(), f.mode), 0);
        args.push_back(f.name);
        (f.wouldBeDone ? expectOut : expectErr).push_back(f.line);
    }
    ASSERT_EQ(chown(dir.path().c_str(), other, static_cast<gid_t>(other)), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "sub").c_str(), 0555), 0);
    expectOut.push_back("4 files would be done, 3 would fail; nothing was written");

    const RunResult run = geteuid() == 0 ? RunSwapAs(other, args, dir.path()) : RunSwap(args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), expectOut);
    EXPECT_EQ(Lines(run.err), expectErr);
    for (const auto &f : files) EXPECT_EQ(ReadAll(dir / f.name), f.bytes) << f.name;
    EXPECT_EQ(fs::directory_iterator(dir / "sub")->path().filename(), "locked.bmp");

    // Equal colours, colours that can never match, and colours that are
    // written clamped: a pixel that comes out as it was is no change.
    const struct {
        std::vector<std::string> colours;
        const char *changes;
    } pairs[] = {
        {{"255,0,0", "#FF0000"}, "no pixel (colour 1 equals colour 2, found in 2 pixels)"},
        {{"256,0,0", "0,0,255"}, "2 pixels (0 of colour 1, 2 of colour 2)"},
        {{"-1,0,0", "255,0,300"}, "no pixel"},
        {{"#808080", "255,0,0"}, "3 pixels (1 of colour 1, 2 of colour 2)"},
        {{"300,0,0", "255,0,0"}, "no pixel"},
        {{"0,0,255", "0,0,256"}, "no pixel"},
        {{"-5,0,255", "0,0,255"}, "no pixel"},
    };
    for (const auto &p : pairs) {
        const RunResult counted = RunSwap({"--dry-run", p.colours[0], p.colours[1], "good.bmp"}, dir.path());
        EXPECT_EQ(counted.status, 0) << counted.err;
        EXPECT_EQ(Lines(counted.out),
                  (std::vector<std::string>{std::string("good.bmp: would change ") + p.changes +
                                                " and be rewritten as a 24-bit BMP",
                                            "1 file would be done, 0 would fail; nothing was written"}));
    }
    EXPECT_EQ(ReadAll(dir / "good.bmp"), picture);
#endif
}

// A picture whose swap would be refused for its size is answered from its
// headers: no plane of it ever exists (they would take 4.8 GB).
TEST(CliDryRun, ATooLargePictureWouldFailWithoutItsPlanes) {
    TempDir dir;
    BmpBuilder b;
    b.bitCount = 1;
    b.width = 40000;
    b.height = 40000;
    b.palette = {0x000000, 0xFFFFFF};
    const Bytes header = b.Build();
    const uint64_t length = header.size() + uint64_t{5000} * 40000;
    WriteAll(dir / "giant.bmp", header);
    fs::resize_file(dir / "giant.bmp", length);  // sparse where the file system can
    const RunResult run = RunSwap({"-n", "0,0,0", "255,255,255", "giant.bmp"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tavelin-swap: giant.bmp: would fail: picture too large for the format (40000 x 40000)\n");
    EXPECT_EQ(run.out, "0 files would be done, 1 would fail; nothing was written\n");
    ASSERT_GT(run.peakKiB, 0);
    // A few MiB plain, more under a sanitizer's own memory; the planes would
    // take 4.6 GB.
    EXPECT_LT(run.peakKiB, 128 * 1024) << "peak memory " << run.peakKiB << " KiB";
    EXPECT_EQ(fs::file_size(dir / "giant.bmp"), length);
}

// -v reports after a real run what changed in each file; a file named twice
// is counted each time, as it is before that mention's swap.
TEST(CliTest, VerboseRunReportsWhatChanged) {
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24(kPicture));
    WriteAll(dir / "b.bmp", Bmp24({{kRed, kRed, kGrey}}));
    WriteAll(dir / "t.bmp", FromString("text"));
    const RunResult run = RunSwap(
        {"-qv", "-j2", "255,0,0", "0,0,255", "a.bmp", "b.bmp", "t.bmp", "a.bmp", "--verbose"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), (std::vector<std::string>{
                                  "a.bmp: done, changed 4 pixels (2 of colour 1, 2 of colour 2)",
                                  "b.bmp: done, changed 2 pixels (2 of colour 1, 0 of colour 2)",
                                  "a.bmp: done, changed 4 pixels (2 of colour 1, 2 of colour 2)",
                                  "3 files done, 1 failed",
                              }));
    EXPECT_EQ(run.err, "tavelin-swap: t.bmp: not a BMP, PNM, GIF or PNG file\n");
    EXPECT_EQ(Pixels(dir / "a.bmp"), kPicture);
    EXPECT_EQ(Pixels(dir / "b.bmp"), (std::vector<std::vector<uint32_t>>{{kBlue, kBlue, kGrey}}));

    // Red written back as red, since 300 is written as 255, is no change.
    const RunResult clamped = RunSwap({"-qv", "300,0,0", "255,0,0", "a.bmp"}, dir.path());
    EXPECT_EQ(clamped.status, 0);
    EXPECT_EQ(Lines(clamped.out),
              (std::vector<std::string>{"a.bmp: done, changed no pixel", "1 file done, 0 failed"}));
    EXPECT_EQ(Pixels(dir / "a.bmp"), kPicture);
}

#ifndef _WIN32
namespace {

// A grey picture with a first column of one colour, byte for byte as the
// program writes it.
Bytes GreyPicture(int width, int height, uint32_t first) {
    BmpBuilder b;
    b.width = width;
    b.height = height;
    std::vector<uint32_t> row(width, kGrey);
    row[0] = first;
    b.rows.assign(height, Row24(row));
    b.sizeImage = static_cast<uint32_t>(Stride(24, b.width) * b.height);
    return b.Build();
}
// Large enough to span more than one block of the overwrite; the medium one
// only a few.
const Bytes kLarge = GreyPicture(800, 500, kRed), kLargeSwapped = GreyPicture(800, 500, kBlue);
const Bytes kMedium = GreyPicture(300, 300, kRed), kMediumSwapped = GreyPicture(300, 300, kBlue);

std::vector<std::string> TempFilesIn(const std::string &dir) {
    std::vector<std::string> temps;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(".tavelin-", 0) == 0) temps.push_back(e.path());
    return temps;
}

ino_t InodeOf(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_ino;
}

// Starts the built program with standard output and error on the given
// descriptors, after inChild has run in the child (for its dispositions and
// limits, which the program inherits).
pid_t StartSwap(const std::vector<std::string> &args, const std::string &cwd, int outFd, int errFd,
                void (*inChild)() = nullptr) {
    std::vector<std::string> argvStore{TAVELIN_SWAP_EXE};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (inChild) inChild();
        if (dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        execv(TAVELIN_SWAP_EXE, argv.data());
        _exit(127);
    }
    return pid;
}

// Output that a reader cannot take at once: more than a pipe of 4 KiB holds,
// so the program is still writing after the first line is read.
std::vector<std::string> ManyLongNames(const TempDir &dir, int count, const Bytes &picture) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string name = std::string(200, 'p') + std::to_string(1000 + i) + ".bmp";
        WriteAll(dir / name, picture);
        names.push_back(name);
    }
    return names;
}

int SmallPipe(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    return fcntl(fds[0], F_SETPIPE_SZ, 4096);
}

}  // namespace
#endif

// A hang-up ignored by whoever started the program (as under nohup) stays
// ignored: sent in the middle of a run, the run goes on to the end.
TEST(CliStop, IgnoredHangUpLeavesTheRunGoing) {
#ifdef _WIN32
    GTEST_SKIP() << "hang-up is a POSIX signal; WindowsCliStop.* cover the console control events";
#else
    TempDir dir;
    const std::vector<std::string> names = ManyLongNames(dir, 30, Bmp24(kPicture));
    std::vector<std::string> args = {"-j2", "255,0,0", "0,0,255"};
    args.insert(args.end(), names.begin(), names.end());
    int out[2];
    ASSERT_GE(SmallPipe(out), 4096);
    const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const pid_t pid = StartSwap(args, dir.path(), out[1], err, [] { signal(SIGHUP, SIG_IGN); });
    close(out[1]);
    close(err);
    std::string text;
    char buf[256];
    ssize_t got;
    while (text.find('\n') == std::string::npos && (got = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, got);
    // The rest of the output cannot have fit in the pipe: the run is not over.
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    while ((got = read(out[0], buf, sizeof buf)) > 0) text.append(buf, got);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), names.size() + 1);
    EXPECT_EQ(lines.back(), "30 files done, 0 failed");
    for (const std::string &name : names) EXPECT_EQ(Pixels(dir / name), kSwapped) << name;
#endif
}

// The reader of standard output goes away while files with a second link are
// overwritten in place (the program must still write after it has gone, as
// the pipe cannot hold all the lines): no temporary file is left, each file
// is either as it was or completely swapped and still shares its links, and
// the program ends by SIGPIPE, or with status 1 when SIGPIPE was ignored.
TEST(CliStop, ClosedPipeStopsTheRunAndLeavesEveryFileWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "SIGPIPE and a pipe of a chosen size are POSIX; WindowsCliStop.* cover the stop";
#else
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
        TempDir dir;
        const std::vector<std::string> names = ManyLongNames(dir, 30, kMedium);
        for (const std::string &name : names)
            ASSERT_EQ(link((dir / name).c_str(), (dir / (name + ".link")).c_str()), 0);
        std::vector<std::string> args = {"-j2", "255,0,0", "0,0,255"};
        args.insert(args.end(), names.begin(), names.end());
        int out[2];
        ASSERT_GE(SmallPipe(out), 4096);
        const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const pid_t pid = ignored
                              ? StartSwap(args, dir.path(), out[1], err, [] { signal(SIGPIPE, SIG_IGN); })
                              : StartSwap(args, dir.path(), out[1], err, [] { signal(SIGPIPE, SIG_DFL); });
        close(out[1]);
        close(err);
        char buf[64];
        ASSERT_GT(read(out[0], buf, sizeof buf), 0);
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (ignored) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 1);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), SIGPIPE);
        }
        EXPECT_EQ(ReadText(dir / "err"), "");
        EXPECT_EQ(TempFilesIn(dir.path()), std::vector<std::string>{});
        int swapped = 0;
        for (const std::string &name : names) {
            const Bytes now = ReadAll(dir / name);
            EXPECT_TRUE(now == kMedium || now == kMediumSwapped) << name << " is half-written";
            swapped += now == kMediumSwapped;
            EXPECT_EQ(InodeOf(dir / name), InodeOf(dir / (name + ".link"))) << name;
        }
        EXPECT_GT(swapped, 0);
    }
#endif
}

#ifndef _WIN32
namespace {
int toParent = -1, fromParent = -1;
engineseam::Stage holdAt;
// Tells the parent when the held stage comes ('h') and holds it until the
// parent writes; tells it too when a stop waits for an overwrite ('w').
void HoldAt(engineseam::Stage stage, const char *) {
    char byte = stage == engineseam::Stage::StopWaiting ? 'w' : 'h';
    if (byte == 'h' && stage != holdAt) return;
    if (write(toParent, &byte, 1) != 1) _exit(20);
    if (byte == 'h' && read(fromParent, &byte, 1) != 1) _exit(21);
}

// The whole program in a child of this process, as main sets it up, with
// hook as the engine's seam; output to out and err in dir.
pid_t RunInChild(const std::vector<std::string> &args, const TempDir &dir, engineseam::StageHook hook) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
    signal(SIGXFSZ, SIG_IGN);
    ksig::GuardSignals(ksig::PipeSignal::block);
    ksig::SetKeptCopyReport(swapcli::ReportKeptCopy);
    engineseam::SetStageHook(hook);
    _exit(swapcli::RunSwapTool(args, stdout, stderr, false));
}
}  // namespace
#endif

// SIGTERM while a file with a second link is being overwritten: the overwrite
// is finished before the program ends by the signal. A second SIGTERM ends
// it at once, keeping the complete copy and naming it.
TEST(CliStop, SignalDuringAnOverwriteFinishesItASecondEndsAtOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX signals in a forked child; WindowsCliStop.ControlEventAtEachStageOfTheReplace is "
                    "the same on Windows";
#else
    for (bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        TempDir dir;
        const std::string a = dir / "a.bmp", b = dir / "b.bmp";
        WriteAll(a, kLarge);
        ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
        int up[2], down[2];
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(down), 0);
        toParent = up[1];
        fromParent = down[0];
        holdAt = engineseam::Stage::Overwriting;
        const pid_t pid = RunInChild({"-j1", "255,0,0", "0,0,255", "a.bmp"}, dir, HoldAt);
        close(up[1]);
        close(down[0]);
        char byte = 0;
        ASSERT_EQ(read(up[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'h') << "the overwrite was never under way";
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        ASSERT_EQ(read(up[0], &byte, 1), 1);
        ASSERT_EQ(byte, 'w') << "the stop does not wait for the overwrite";
        if (twice) {
            ASSERT_EQ(kill(pid, SIGTERM), 0);
        } else {
            ASSERT_EQ(write(down[1], "g", 1), 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(up[0]);
        close(down[1]);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(InodeOf(a), InodeOf(b));
        const std::vector<std::string> temps = TempFilesIn(dir.path());
        if (!twice) {
            EXPECT_EQ(ReadAll(a), kLargeSwapped);
            EXPECT_TRUE(temps.empty());
            EXPECT_EQ(ReadText(dir / "err"), "");
            continue;
        }
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(ReadAll(temps[0]), kLargeSwapped);
        const std::string folder = fs::canonical(dir.path());
        EXPECT_EQ(
            ReadText(dir / "err"),
            "tavelin-swap: " + folder +
                "/a.bmp: stopped during its overwrite, which may have left it half-written; the complete "
                "result is kept as " +
                folder + "/" + fs::path(temps[0]).filename().string() + "\n");
    }
#endif
}

#ifndef _WIN32
namespace {
std::string otherProgramsFile;  // what "another program" puts under the name
void LimitFileSize(engineseam::Stage stage, const char *) {
    if (stage != engineseam::Stage::OverwriteNext) return;
    const rlimit limit{32768, 32768};
    setrlimit(RLIMIT_FSIZE, &limit);
}
// Another program replaces the file just before the exchange, and holds its
// file so that it cannot be moved back (an immutable file cannot be renamed).
void ReplaceAndHold(engineseam::Stage stage, const char *path) {
    if (stage == engineseam::Stage::TempNamed) {
        const std::string other = std::string(path) + ".other";
        WriteAll(other, FromString(otherProgramsFile));
        if (rename(other.c_str(), path) != 0) _exit(30);
    } else if (stage == engineseam::Stage::SwapBackNext) {
        for (const std::string &temp : TempFilesIn(fs::path(path).parent_path())) {
            const int fd = open(temp.c_str(), O_RDONLY);
            int flags = 0;
            if (fd < 0 || ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) _exit(31);
            flags |= FS_IMMUTABLE_FL;
            if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) _exit(32);
            close(fd);
        }
    }
}
bool SetImmutable(const std::string &path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY);
    int flags = 0;
    const bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                    ioctl(fd, FS_IOC_SETFLAGS,
                          (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, &flags)) == 0;
    if (fd >= 0) close(fd);
    return ok;
}
}  // namespace
#endif

// The two outcomes where the name holds the new picture but something went
// wrong count as failures and say what became of the rest: an overwrite that
// failed halfway (its copy written as a new file), and an exchange that found
// another program's file and could not put it back.
TEST(CliTest, OverwriteFailedOrExchangeNotUndoneIsAFailureThatSaysWhy) {
#ifdef _WIN32
    GTEST_SKIP()
        << "a file size limit and immutable files are POSIX; "
           "WindowsReplace.FailedWritesAndReplacesSayWhereEverythingIs makes these failures through a seam";
#else
    otherProgramsFile = "another program's words";
    struct Case {
        const char *what;
        bool linked;
        engineseam::StageHook hook;
        bool needsImmutable;
    } cases[] = {
        {"overwrite failed", true, LimitFileSize, false},
        {"exchange not undone", false, ReplaceAndHold, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string a = dir / "a.bmp", b = dir / "b.bmp";
        WriteAll(a, kLarge);
        if (c.linked) {
            ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
        }
        if (c.needsImmutable) {
            WriteAll(dir / "probe", FromString("x"));
            if (!SetImmutable(dir / "probe", true)) {
                std::printf("[  SKIPPED ] %s: files cannot be made immutable here\n", c.what);
                continue;
            }
            SetImmutable(dir / "probe", false);
            fs::remove(dir / "probe");
        }
        const pid_t pid = RunInChild({"-q", "255,0,0", "0,0,255", "a.bmp"}, dir, c.hook);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(ReadText(dir / "out"), "0 files done, 1 failed\n");
        EXPECT_EQ(ReadAll(a), kLargeSwapped);
        const std::vector<std::string> temps = TempFilesIn(dir.path());
        if (c.linked) {
            EXPECT_TRUE(temps.empty());
            EXPECT_EQ(
                ReadText(dir / "err"),
                "tavelin-swap: a.bmp: written as a new file (overwrite failed: no space left on the device); "
                "its other hard links hold a partly written picture\n");
            EXPECT_NE(ReadAll(b), kLarge);
            continue;
        }
        ASSERT_EQ(temps.size(), 1u);
        SetImmutable(temps[0], false);
        EXPECT_EQ(ReadText(temps[0]), otherProgramsFile);
        EXPECT_EQ(
            ReadText(dir / "err"),
            "tavelin-swap: a.bmp: changed by another program during the replace; the new picture is under "
            "a.bmp, and what that program had written was kept as " +
                fs::canonical(temps[0]).string() + "\n");
    }
#endif
}

// As many jobs as files, a thousand of them, with the descriptors as they
// come and with a limit of 256 that cannot be raised: every file is done.
TEST(CliParallel, ThousandJobsOverAThousandFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "a limit on descriptors (setrlimit) and a forked child are POSIX";
#else
    TempDir dir;
    std::vector<std::string> args = {"-q", "-j", "1000", "255,0,0", "0,0,255"};
    for (int i = 0; i < 1000; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bmp";
        WriteAll(dir / name, Bmp24({{kRed}}));
        args.push_back(name);
    }
    for (bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "256 descriptors" : "descriptors as inherited");
        const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t pid = limited ? StartSwap(args, dir.path(), out, err,
                                              [] {
                                                  const rlimit limit{256, 256};
                                                  setrlimit(RLIMIT_NOFILE, &limit);
                                              })
                                  : StartSwap(args, dir.path(), out, err);
        close(out);
        close(err);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadText(dir / "err"), "");
        const std::vector<std::string> lines = Lines(ReadText(dir / "out"));
        ASSERT_EQ(lines.size(), 1001u);
        EXPECT_EQ(lines.back(), "1000 files done, 0 failed");
        EXPECT_EQ(Pixels(dir / "f999.bmp"), (std::vector<std::vector<uint32_t>>{{limited ? kRed : kBlue}}));
    }
#endif
}

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// An 8-bit RGB PNG of the given rows of 0xRRGGBB, top first. (This and the
// next serve tests that run on POSIX only.)
[[maybe_unused]] Bytes PngOf(const std::vector<std::vector<uint32_t>> &topDownRows) {
    PngBuilder b;
    b.height = static_cast<uint32_t>(topDownRows.size());
    b.width = static_cast<uint32_t>(topDownRows.at(0).size());
    for (const auto &row : topDownRows) {
        b.rows.emplace_back();
        for (uint32_t p : row)
            b.rows.back().insert(b.rows.back().end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
    return b.Build();
}

[[maybe_unused]] std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

}  // namespace

TEST(CliChanges, RotationAndMergeMadeAtOnceAndCountedPerChange) {
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24(kPicture));
    WriteAll(dir / "b.bmp", Bmp24(kPicture));
    // Red to blue, blue to green, green to red: each pixel changes once.
    const RunResult rotation =
        RunSwap({"-qv", "-c", "255,0,0=#0000FF", "-c#0000FF=0,255,0", "--change=0,255,0=255,0,0", "a.bmp"},
                dir.path());
    EXPECT_EQ(rotation.status, 0) << rotation.err;
    EXPECT_EQ(Pixels(dir / "a.bmp"),
              (std::vector<std::vector<uint32_t>>{{kBlue, kGreen, kGrey}, {kGreen, kRed, kBlue}}));
    EXPECT_EQ(Lines(rotation.out)[0],
              "a.bmp: done, changed 5 pixels (2 of 255,0,0; 2 of #0000FF; 1 of 0,255,0)");

    // Red and blue merged into white from a map file, grey clamped from
    // values beyond 255; the dry run counts the same and writes nothing.
    WriteAll(dir / "merge.txt", FromString("255,0,0 999,999,999\n0,0,255=#FFFFFF\n#808080 -1,-1,-1\n"));
    const RunResult dry = RunSwap({"-n", "-m", "merge.txt", "b.bmp"}, dir.path());
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(Lines(dry.out)[0],
              "b.bmp: would change 5 pixels (2 of 255,0,0; 2 of 0,0,255; 1 of #808080) and be rewritten as a "
              "24-bit BMP");
    EXPECT_EQ(Pixels(dir / "b.bmp"), kPicture);
    const RunResult merge = RunSwap({"-q", "--map", "merge.txt", "b.bmp"}, dir.path());
    EXPECT_EQ(merge.status, 0) << merge.err;
    EXPECT_EQ(Pixels(dir / "b.bmp"),
              (std::vector<std::vector<uint32_t>>{{kWhite, kWhite, 0}, {kWhite, kGreen, kWhite}}));
}

TEST(CliChanges, MapFilesAndChangesAreCheckedBeforeAnyFileIsTouched) {
    TempDir dir;
    const Bytes original = Bmp24(kPicture);
    WriteAll(dir / "a.bmp", original);
    std::string many;
    for (int i = 0; i < 257; ++i) many += std::to_string(i) + ",0,0 0,0,0\n";
    // Taken: comments, blank lines, CR LF, a byte order mark, blanks around.
    const struct {
        const char *map;
        const char *named;  // in the error; nullptr: the map is good
    } maps[] = {
        {"\xEF\xBB\xBF# red to blue\r\n\r\n  255,0,0\t0,0,255  \r\n#\n", nullptr},
        {"#FF0000 #0000FF\n  # a comment after blanks\n", nullptr},
        {"0,0,255 = 255,0,0", nullptr},
        {"255,0,0 0,0,255\n\n#comment without a blank\n",
         "'map': line 3: '#comment without a blank' is not a change"},
        {"255,0,0 0,0,255 1,2,3\n", "line 1: '255,0,0 0,0,255 1,2,3'"},
        {"255,0,0\n", "line 1: '255,0,0'"},
        {"255,0,0 0,0,2x5\n", "line 1: '255,0,0 0,0,2x5' is not a change"},
        {"255,0,0 0,0,255\nFF0000 0,0,0\n", "'map': line 2"},
        {"255,0,0 0,0,255\n#FF0000 0,0,0\n", "FROM '#FF0000' is already changed by 'map': line 1"},
        {"256,0,0 0,0,0\n", "FROM '256,0,0' has a value outside 0..255"},
        {"1,2,3 4,5,6\n", "not text (it holds a NUL byte)"},  // a NUL is added
        {"1,2,3 4,5,6 # caf\xE9\n", "not text (it is not UTF-8)"},
        {many.c_str(), "257 changes given; at most 256"},
    };
    for (const auto &c : maps) {
        Bytes bytes = FromString(c.map);
        if (c.named && std::strstr(c.named, "NUL")) bytes.push_back(0);
        WriteAll(dir / "map", bytes);
        const RunResult run = RunSwap({"-q", "-m", "map", "a.bmp"}, dir.path());
        if (!c.named) {
            EXPECT_EQ(run.status, 0) << c.map << run.err;
            EXPECT_NE(Pixels(dir / "a.bmp"), kPicture) << c.map;
            WriteAll(dir / "a.bmp", original);
            continue;
        }
        EXPECT_EQ(run.status, 2) << c.map;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(ReadAll(dir / "a.bmp"), original) << c.map;
    }
    fs::create_directory(dir / "folder");
    const struct {
        std::vector<std::string> args;
        const char *named;
    } lines[] = {
        {{"-m", "missing.txt", "a.bmp"}, "map file 'missing.txt' cannot be read"},
        {{"-m", "folder", "a.bmp"}, "map file 'folder' cannot be read"},
        {{"-c", "1,2,3", "a.bmp"}, "'1,2,3' is not a change for -c"},
        {{"-c", "1,2,3=#12345", "a.bmp"}, "'1,2,3=#12345'"},
        {{"-c", "1,2,3=4,5,6", "-c", "#010203=0,0,0", "a.bmp"},
         "-c '#010203=0,0,0': FROM '#010203' is already changed by -c '1,2,3=4,5,6'"},
        {{"-c", "-1,2,3=4,5,6", "a.bmp"}, "FROM '-1,2,3' has a value outside 0..255"},
        {{"-c", "1,2,3=4,5,6", "255,0,0", "0,0,255", "a.bmp"}, "COLOUR1 COLOUR2 cannot go with -c or -m"},
        {{"-c", "1,2,3=4,5,6"}, "missing FILE"},
        {{"a.bmp", "-c"}, "option '-c' needs a value"},
        {{"a.bmp", "--map"}, "option '--map' needs a value"},
    };
    for (const auto &c : lines) {
        const RunResult run = RunSwap(c.args, dir.path());
        EXPECT_EQ(run.status, 2) << c.named;
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(ReadAll(dir / "a.bmp"), original);
}

TEST(CliRecursive, WalksFoldersInOrderFollowingLinksToFilesOnly) {
#ifdef _WIN32
    GTEST_SKIP()
        << "symbolic links and file modes; WindowsCli.ChangesFoldersJsonAndBackups walks folders there";
#else
    TempDir dir;
    const Bytes picture = Bmp24(kPicture);
    fs::create_directories(dir / "top/sub");
    fs::create_directories(dir / "elsewhere");
    for (const char *name : {"top/b.bmp", "top/A.DIB", "top/sub/c.Ppm", "top/sub/z.png", "top/notes.txt",
                             "top/bmp", "elsewhere/e.bmp", "outside.bmp"})
        WriteAll(dir / name, picture);
    ASSERT_EQ(symlink("../elsewhere", (dir / "top/linked").c_str()), 0);
    ASSERT_EQ(symlink("../outside.bmp", (dir / "top/link.bmp").c_str()), 0);
    ASSERT_EQ(symlink("nothing.bmp", (dir / "top/sub/dangling.pgm").c_str()), 0);

    const RunResult without = RunSwap({"-q", "255,0,0", "0,0,255", "top"}, dir.path());
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("top: a folder (-r processes the image files in it)"), std::string::npos);
    EXPECT_EQ(ReadAll(dir / "top/b.bmp"), picture);

    const RunResult run = RunSwap({"-qrv", "255,0,0", "0,0,255", "top/"}, dir.path());
    EXPECT_EQ(run.status, 1);
    const std::string counted = ": done, changed 4 pixels (2 of colour 1, 2 of colour 2)";
    EXPECT_EQ(run.out,
              Joined({"top/A.DIB" + counted, "top/b.bmp" + counted, "top/link.bmp" + counted,
                      "top/sub/c.Ppm" + counted, "top/sub/z.png" + counted, "5 files done, 1 failed"}));
    EXPECT_EQ(run.err,
              "tavelin-swap: top/linked: skipped, a link to a folder\n"
              "tavelin-swap: top/sub/dangling.pgm: no such file\n");
    EXPECT_EQ(Pixels(dir / "outside.bmp"), kSwapped);
    EXPECT_TRUE(fs::is_symlink(dir / "top/link.bmp"));
    EXPECT_EQ(ReadAll(dir / "elsewhere/e.bmp"), picture);
    EXPECT_EQ(ReadAll(dir / "top/notes.txt"), picture);
    EXPECT_EQ(ReadAll(dir / "top/bmp"), picture);

    // Without -v the skipped link goes unmentioned; an unreadable folder fails.
    if (geteuid() != 0) {
        chmod((dir / "top/sub").c_str(), 0);
        const RunResult locked = RunSwap({"-qr", "255,0,0", "0,0,255", "top"}, dir.path());
        chmod((dir / "top/sub").c_str(), 0755);
        EXPECT_EQ(locked.status, 1);
        EXPECT_EQ(locked.err, "tavelin-swap: top/sub: a folder that cannot be read: Permission denied\n");
    }
#endif
}

TEST(CliJson, EveryLineIsJsonAScriptCanRead) {
#ifdef _WIN32
    GTEST_SKIP() << "names that are not UTF-8 and python3 as the parser; "
                    "WindowsCli.ChangesFoldersJsonAndBackups checks the JSON there";
#else
    if (std::system("python3 -c 'import json' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    TempDir dir;
    WriteAll(dir / "a.bmp", Bmp24(kPicture));
    WriteAll(dir / "t.bmp", FromString("text"));
    const std::string odd = "caf\xE9 \"q\"\n.bmp";  // Latin-1, a quote, a newline
    WriteAll(dir / odd, Bmp24(kPicture));
    WriteAll(dir / "p.png", PngOf(kPicture));
    // The reader: every line through a real JSON parser, the name's bytes
    // back from path_bytes.
    const std::string script = dir / "read.py";
    WriteAll(script,
             FromString("import json, sys\n"
                        "for line in open(sys.argv[1], encoding='utf-8'):\n"
                        "    o = json.loads(line)\n"
                        "    name = o['path_bytes'].encode('latin-1') if 'path_bytes' in o else "
                        "o['path'].encode()\n"
                        "    pixels = None if o['changes'] is None else [c['pixels'] for c in o['changes']]\n"
                        "    print(name.hex(), o['outcome'], o['reason'], pixels, o['size_before'],\n"
                        "          o['size_after'], o['kept_copy'], o['lost'])\n"));
    auto read = [&](const std::string &out) {
        WriteAll(dir / "out.jsonl", FromString(out));
        FILE *pipe = popen(("python3 '" + script + "' '" + (dir / "out.jsonl") + "' 2>&1").c_str(), "r");
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << text;
        return Lines(text);
    };
    auto hex = [](const std::string &s) {
        std::string h;
        char two[3];
        for (unsigned char c : s) std::snprintf(two, sizeof two, "%02x", c), h += two;
        return h;
    };
    const std::string bmpSize = std::to_string(Bmp24(kPicture).size());
    const RunResult dry =
        RunSwap({"-n", "--json", "-c", "255,0,0=0,0,255", "a.bmp", "t.bmp", odd}, dir.path());
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(read(dry.out), (std::vector<std::string>{
                                 hex("a.bmp") + " would be done None [2] " + bmpSize + " None None None",
                                 hex("t.bmp") + " refused not_image None 4 None None None",
                                 hex(odd) + " would be done None [2] " + bmpSize + " None None None",
                             }));
    EXPECT_NE(dry.err.find("t.bmp: would fail: not a BMP, PNM, GIF or PNG file"), std::string::npos) << dry.err;
    EXPECT_NE(dry.err.find("2 files would be done, 1 would fail"), std::string::npos) << dry.err;

    const RunResult run =
        RunSwap({"-q", "--json", "-k", "0,255,0", "0,255,0", "p.png", "a.bmp", odd, "gone.bmp"}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read(run.out),
              (std::vector<std::string>{
                  hex("p.png") + " left as it was None [1] " + std::to_string(PngOf(kPicture).size()) + " " +
                      std::to_string(PngOf(kPicture).size()) + " None None",
                  hex("a.bmp") + " left as it was None [1] " + bmpSize + " " + bmpSize + " None None",
                  hex(odd) + " left as it was None [1] " + bmpSize + " " + bmpSize + " None None",
                  hex("gone.bmp") + " refused not_found None None None None None",
              }));
    // Nothing else on standard output: exactly one line per file.
    EXPECT_EQ(Lines(run.out).size(), 4u);
#endif
}

TEST(CliBackup, KeepsTheOriginalAsASeparateCopyAndNeverOverwritesOne) {
#ifdef _WIN32
    GTEST_SKIP() << "hard links, modes and times as POSIX keeps them; "
                    "WindowsCli.ChangesFoldersJsonAndBackups checks backups there";
#else
    TempDir dir;
    const Bytes original = Bmp24(kPicture);
    WriteAll(dir / "a.bmp", original);
    ASSERT_EQ(link((dir / "a.bmp").c_str(), (dir / "a-link.bmp").c_str()), 0);
    ASSERT_EQ(chmod((dir / "a.bmp").c_str(), 0640), 0);
    const timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "a.bmp").c_str(), times, 0), 0);
    struct stat before;
    ASSERT_EQ(stat((dir / "a.bmp").c_str(), &before), 0);

    const RunResult run = RunSwap({"-q", "--backup", "255,0,0", "0,0,255", "a.bmp"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat file, backup, linked;
    ASSERT_EQ(stat((dir / "a.bmp").c_str(), &file), 0);
    ASSERT_EQ(stat((dir / "a.bmp.orig").c_str(), &backup), 0);
    ASSERT_EQ(stat((dir / "a-link.bmp").c_str(), &linked), 0);
    // The hard link stays with the new content; the backup is a file of its own.
    EXPECT_EQ(file.st_ino, before.st_ino);
    EXPECT_EQ(linked.st_ino, file.st_ino);
    EXPECT_EQ(Pixels(dir / "a-link.bmp"), kSwapped);
    EXPECT_NE(backup.st_ino, file.st_ino);
    EXPECT_EQ(backup.st_nlink, 1u);
    EXPECT_EQ(ReadAll(dir / "a.bmp.orig"), original);
    EXPECT_EQ(backup.st_mode & 07777, 0640u);
    EXPECT_EQ(backup.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(backup.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(backup.st_atim.tv_sec, times[0].tv_sec);

    // A second run finds the backup's name taken: refused, both untouched,
    // the dry run saying the same.
    const Bytes swapped = ReadAll(dir / "a.bmp");
    const RunResult again = RunSwap({"-q", "--backup", "255,0,0", "0,0,255", "a.bmp"}, dir.path());
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("a.bmp: its backup " + fs::canonical(dir.path()).string() +
                             "/a.bmp.orig already exists"),
              std::string::npos)
        << again.err;
    EXPECT_EQ(ReadAll(dir / "a.bmp"), swapped);
    EXPECT_EQ(ReadAll(dir / "a.bmp.orig"), original);
    const RunResult dry = RunSwap({"-n", "--backup", "255,0,0", "0,0,255", "a.bmp"}, dir.path());
    EXPECT_EQ(dry.status, 1);
    EXPECT_NE(dry.err.find("but the write would be refused: its backup already exists"), std::string::npos);

    // Another suffix; a file with one name (exchanged, not overwritten); a
    // file left as it was gets none.
    WriteAll(dir / "b.bmp", original);
    const RunResult other = RunSwap({"-q", "--backup=~", "255,0,0", "0,0,255", "b.bmp"}, dir.path());
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(ReadAll(dir / "b.bmp~"), original);
    EXPECT_EQ(Pixels(dir / "b.bmp"), kSwapped);
    const RunResult kept = RunSwap({"-qk", "--backup=.k", "1,2,3", "4,5,6", "b.bmp"}, dir.path());
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_FALSE(fs::exists(dir / "b.bmp.k"));

    for (const char *bad : {"--backup=", "--backup=x/y"}) {
        const RunResult usage = RunSwap({bad, "255,0,0", "0,0,255", "b.bmp"}, dir.path());
        EXPECT_EQ(usage.status, 2) << bad;
        EXPECT_NE(usage.err.find("is not a backup suffix"), std::string::npos) << usage.err;
    }

    // A user who may write the file but does not own it cannot keep its
    // access time on a read: the run's planning must not read it before the
    // backup copies that time.
    if (geteuid() == 0) {
        const uid_t other = UnusedId();
        WriteAll(dir / "shared.bmp", original);
        ASSERT_EQ(chmod((dir / "shared.bmp").c_str(), 0666), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / "shared.bmp").c_str(), times, 0), 0);
        const RunResult shared = RunSwapAs(other, {"-q", "--backup", "255,0,0", "0,0,255", "shared.bmp"}, dir.path());
        EXPECT_EQ(shared.status, 0) << shared.err;
        struct stat kept {};
        ASSERT_EQ(stat((dir / "shared.bmp.orig").c_str(), &kept), 0);
        EXPECT_EQ(kept.st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(kept.st_atim.tv_nsec, times[0].tv_nsec);
        EXPECT_EQ(kept.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(Pixels(dir / "shared.bmp"), kSwapped);
    }
#endif
}

namespace {

// A binary PPM of kPicture's first row: the file a refused run must leave
// byte for byte.
Bytes PpmPicture() {
    return FromString(std::string("P6\n3 1\n255\n\xFF\0\0\0\0\xFF\x80\x80\x80", 20));
}

// Comment lines from the end of text on, up to exactly size bytes in all,
// the last ending in a newline.
void PadWithComments(std::string &text, size_t size) {
    while (text.size() < size) {
        const size_t room = size - text.size();
        if (room < 3) {
            text.append(room - 1, ' ');  // blanks after the last comment
            text += '\n';
            break;
        }
        std::string line = "# " + std::string(std::min<size_t>(room, 80) - 3, 'x') + "\n";
        if (room - line.size() > 0 && room - line.size() < 3) line.insert(2, room - line.size(), 'x');
        text += line;
    }
}

}  // namespace

// A map file is read in pieces (64 KiB each), and judged as a whole: a UTF-8
// sequence cut by a piece's end is taken, one cut by the file's end is not;
// a file of exactly 4 MiB is taken, one byte more is refused. A map with no
// change in it stops the run before any file is touched, naming it; a
// change into itself is a change, and so are two equal colours.
TEST(CliChanges, MapFilesAreJudgedWholeAndMustHoldAChange) {
    TempDir dir;
    const Bytes ppm = PpmPicture();
    WriteAll(dir / "a.ppm", ppm);
    constexpr size_t kPiece = 65536, kLimit = size_t{4} << 20;
    const std::string change = "255,0,0 0,0,255\n";

    // Characters across the first three pieces' ends: cut 1|2, 2|2 and 3|1.
    std::string straddling = change;
    for (const auto &[end, character] : {std::pair<size_t, std::string>{kPiece - 1, "\xE6\x97\xA5"},
                                         {2 * kPiece - 2, "\xF0\x9F\x98\x80"},
                                         {3 * kPiece - 3, "\xF0\x9F\x98\x80"}}) {
        PadWithComments(straddling, end - 3);
        straddling += "# ";
        straddling.append(end - straddling.size(), 'x');
        straddling += character + "\n";
    }
    ASSERT_EQ(straddling.substr(kPiece - 1, 3), "\xE6\x97\xA5");
    std::string exact = change;
    PadWithComments(exact, kLimit);
    ASSERT_EQ(exact.size(), kLimit);
    std::string over = exact + "\n";
    std::string cutAtEnd = change + "# \xE6\x97";
    std::string badAtPiece = change;  // a lead byte ends the first piece, a letter begins the second
    PadWithComments(badAtPiece, kPiece - 3);
    badAtPiece += "# \xE6x\n";
    ASSERT_EQ(static_cast<unsigned char>(badAtPiece[kPiece - 1]), 0xE6u);

    const struct {
        const char *name;
        const std::string *text;
        const char *error;  // nullptr: taken
    } maps[] = {
        {"straddling.map", &straddling, nullptr},
        {"exact.map", &exact, nullptr},
        {"over.map", &over, "map file 'over.map' is larger than 4 MiB, too large for a map file"},
        {"cut.map", &cutAtEnd, "map file 'cut.map' is not text (it is not UTF-8)"},
        {"piece.map", &badAtPiece, "map file 'piece.map' is not text (it is not UTF-8)"},
    };
    for (const auto &m : maps) {
        SCOPED_TRACE(m.name);
        WriteAll(dir / m.name, FromString(*m.text));
        const RunResult run = RunSwap({"-q", "-m", m.name, "a.ppm"}, dir.path());
        if (!m.error) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(Pixels(dir / "a.ppm"), (std::vector<std::vector<uint32_t>>{{kBlue, kBlue, kGrey}}));
            WriteAll(dir / "a.ppm", ppm);
            continue;
        }
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(Lines(run.err).at(0), std::string("tavelin-swap: ") + m.error);
        EXPECT_EQ(ReadAll(dir / "a.ppm"), ppm);
    }

    // No change at all: an empty map, one of comments and blank lines, one
    // of a byte order mark alone; also beside a -c that makes a change.
    WriteAll(dir / "e.map", Bytes{});
    WriteAll(dir / "c.map", FromString("# only comments\r\n\n   \t\n#\n  # and blanks\n"));
    WriteAll(dir / "bom.map", FromString("\xEF\xBB\xBF"));
    WriteAll(dir / "good.map", FromString(change));
    const struct {
        std::vector<std::string> args;
        const char *error;
    } empty[] = {
        {{"-m", "e.map", "a.ppm"}, "map file 'e.map' holds no change"},
        {{"-m", "c.map", "a.ppm"}, "map file 'c.map' holds no change"},
        {{"--map=bom.map", "a.ppm"}, "map file 'bom.map' holds no change"},
        {{"-c", "1,2,3=4,5,6", "-m", "good.map", "-m", "e.map", "a.ppm"}, "map file 'e.map' holds no change"},
        {{"-m", "c.map", "-c", "255,0,0=0,0,255", "a.ppm"}, "map file 'c.map' holds no change"},
    };
    for (const auto &c : empty) {
        SCOPED_TRACE(c.error);
        const RunResult run = RunSwap(c.args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("tavelin-swap: ") + c.error +
                               "\nTry 'tavelin-swap --help' for more information.\n");
        EXPECT_EQ(ReadAll(dir / "a.ppm"), ppm) << "touched";
    }

    // A change into itself is a change; two equal colours are as valid.
    WriteAll(dir / "same.map", FromString("# red stays red\n255,0,0=255,0,0\n"));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-qv", "-c", "255,0,0=#FF0000", "a.ppm"},
          std::vector<std::string>{"-qv", "-m", "same.map", "a.ppm"},
          std::vector<std::string>{"-qv", "255,0,0", "255,0,0", "a.ppm"}}) {
        SCOPED_TRACE(args[2]);
        WriteAll(dir / "a.ppm", ppm);
        const RunResult run = RunSwap(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Lines(run.out).back(), "1 file done, 0 failed");
        EXPECT_EQ(Pixels(dir / "a.ppm"), (std::vector<std::vector<uint32_t>>{{kRed, kBlue, kGrey}}));
    }
}

// Without -r a folder is refused as a folder; so in JSON.
TEST(CliRecursive, AFolderWithoutRecursiveIsRefusedAsAFolder) {
    TempDir dir;
    ASSERT_TRUE(fs::create_directory(dir / "pics"));
    WriteAll(dir / "pics/a.bmp", Bmp24(kPicture));
    const RunResult text = RunSwap({"-q", "255,0,0", "0,0,255", "pics"}, dir.path());
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(
        Lines(text.err),
        (std::vector<std::string>{"tavelin-swap: pics: a folder (-r processes the image files in it)"}));
    const RunResult json = RunSwap({"-q", "--json", "255,0,0", "0,0,255", "pics"}, dir.path());
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out,
              "{\"path\":\"pics\",\"outcome\":\"refused\",\"reason\":\"is_folder\",\"text\":\"a folder (-r "
              "processes the image files in it)\",\"changes\":null,\"size_before\":null,\"size_after\":null,"
              "\"kept_copy\":null,\"lost\":null}\n");
    EXPECT_EQ(Pixels(dir / "pics/a.bmp"), kPicture);
}

#ifndef _WIN32
namespace {

// The same program run through /bin/sh with its memory bounded, so that a
// read without a bound ends in a failure of its own instead of taking the
// machine: a limit on address space, or under a sanitizer (whose shadow
// memory needs terabytes of address space) the sanitizer's own limit on
// resident memory. The peak memory read is the program's (and the shell's,
// which is less).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr long kShadowFactor = 5;  // each byte written costs its shadow four more
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr long kShadowFactor = 5;
#else
constexpr long kShadowFactor = 1;
#endif
#else
constexpr long kShadowFactor = 1;
#endif

RunResult RunSwapBounded(const std::vector<std::string> &args, const std::string &cwd) {
    std::vector<std::string> argv{
        "/bin/sh", "-c",
        kSanitized ? "exec \"$0\" \"$@\"" : "ulimit -v 1048576 2>/dev/null; exec \"$0\" \"$@\"",
        TAVELIN_SWAP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) != 0 && entry.rfind("TSAN_OPTIONS=", 0) != 0)
            env.push_back(entry);
    }
    for (const char *name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char *given = std::getenv(name);
        env.push_back(std::string(name) + "=" + (given && *given ? std::string(given) + ":" : "") +
                      "hard_rss_limit_mb=1024");
    }
    return Spawn(argv, {cwd, &env});
}

// A writer of the FIFO at path, in a child: text once, or over and over
// until the reader goes away.
pid_t FeedFifo(const std::string &path, const std::string &text, bool endless) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    signal(SIGPIPE, SIG_DFL);
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    do {
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n <= 0) _exit(0);
            done += static_cast<size_t>(n);
        }
    } while (endless);
    _exit(0);
}

}  // namespace
#endif

// A map file is read no further than it must be, from any kind of file:
// /dev/zero, /dev/urandom, a pipe that never ends and a 30 MiB file are each
// refused with status 2, in memory that a read of the whole would pass many
// times over (and, bounded, could not get). A pipe that ends works as a
// file does; a folder is named as the map that cannot be read.
TEST(CliChanges, EndlessOrHugeMapFilesAreRefusedInBoundedMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "devices, FIFOs and a bound on memory; WindowsCli.MapFilesAreReadWithABound reads a "
                    "30 MiB map there";
#else
    TempDir dir;
    const Bytes ppm = PpmPicture();
    WriteAll(dir / "a.ppm", ppm);
    ASSERT_EQ(mkfifo((dir / "endless").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "ends.fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.map");
    {
        // 30 MiB of comments, written a line at a time: the test itself
        // stays small, so its children's peaks are their own.
        FILE *huge = std::fopen((dir / "huge.map").c_str(), "wb");
        ASSERT_TRUE(huge);
        for (size_t i = 0; i < (size_t{30} << 20) / 10; ++i) std::fputs("# comment\n", huge);
        ASSERT_EQ(std::fclose(huge), 0);
    }
    const struct {
        std::string map;
        const char *words;
    } cases[] = {
        {"/dev/zero", "is not text (it holds a NUL byte)"},
        {"/dev/urandom", "is not text (it "},
        {"endless", "is larger than 4 MiB, too large for a map file"},
        {"huge.map", "is larger than 4 MiB, too large for a map file"},
        {"folder.map", "cannot be read: Is a directory"},
    };
    // A bounded read needs the 4 MiB it keeps and a piece; reading 30 MiB,
    // or forever, needs far more than this above a run that reads nothing.
    const long budgetKiB = 16 * 1024 * kShadowFactor;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.map);
        const RunResult idle = RunSwapBounded({"--version"}, dir.path());
        ASSERT_EQ(idle.status, 0);
        const pid_t writer = c.map == "endless" ? FeedFifo(dir / "endless", "# comment\n", true) : -1;
        const RunResult run = RunSwapBounded({"-q", "-m", c.map, "a.ppm"}, dir.path());
        if (writer > 0) {
            kill(writer, SIGKILL);  // gone already, unless the program never opened the FIFO
            waitpid(writer, nullptr, 0);
        }
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("tavelin-swap: map file '" + c.map + "' " + c.words, 0), 0u) << run.err;
        ASSERT_GT(run.peakKiB, 0);
        EXPECT_LT(run.peakKiB, idle.peakKiB + budgetKiB)
            << "peak " << run.peakKiB << " KiB, " << idle.peakKiB << " KiB without a map";
        EXPECT_EQ(ReadAll(dir / "a.ppm"), ppm);
    }

    // A FIFO waits for its writer, and a map that ends is taken whole.
    const pid_t writer = FeedFifo(dir / "ends.fifo", "# from a pipe\n255,0,0 0,0,255\n", false);
    const RunResult piped = RunSwap({"-q", "-m", "ends.fifo", "a.ppm"}, dir.path());
    int writerStatus = 0;
    ASSERT_EQ(waitpid(writer, &writerStatus, 0), writer);
    EXPECT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(Pixels(dir / "a.ppm"), (std::vector<std::vector<uint32_t>>{{kBlue, kBlue, kGrey}}));
#endif
}

#ifndef _WIN32
namespace {

// Makes folder top in the folder at, then one folder inside the other for
// each of names; files(level) are the files made in each (0: top), each
// holding content. Every call goes through a folder descriptor, so the
// tree may be deeper than any path the system takes.
void MakeChain(int at, const std::string &top, const std::vector<std::string> &names,
               const std::function<std::vector<std::string>(size_t level)> &files, const Bytes &content) {
    ASSERT_EQ(mkdirat(at, top.c_str(), 0755), 0) << std::strerror(errno);
    int folder = openat(at, top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (size_t level = 0;; ++level) {
        for (const std::string &name : files(level)) {
            const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
            ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(fd);
        }
        if (level == names.size()) break;
        ASSERT_EQ(mkdirat(folder, names[level].c_str(), 0755), 0) << std::strerror(errno);
        const int next = openat(folder, names[level].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        close(folder);
        folder = next;
    }
    close(folder);
}

// Removes the folder name in the folder at, with everything in it however
// deep, through folder descriptors and one at a time (std::filesystem and
// rm may stop at a path longer than PATH_MAX).
bool RemoveTree(int at, const std::string &name) {
    std::vector<std::string> down{name};  // the names from at to the current folder
    int folder = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    for (;;) {
        std::string sub;
        DIR *dir = fdopendir(dup(folder));
        if (!dir) break;
        std::vector<std::string> names;
        while (const dirent *entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
        for (const std::string &entry : names) {
            struct stat st;
            if (fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                if (sub.empty()) sub = entry;
            } else {
                unlinkat(folder, entry.c_str(), 0);
            }
        }
        if (!sub.empty()) {
            const int next = openat(folder, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            close(folder);
            if (next < 0) return false;
            folder = next;
            down.push_back(sub);
            continue;
        }
        // Empty now: up one, and remove it there.
        const std::string emptied = down.back();
        down.pop_back();
        if (down.empty()) {
            close(folder);
            return unlinkat(at, emptied.c_str(), AT_REMOVEDIR) == 0;
        }
        const int up = openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        if (up < 0 || unlinkat(up, emptied.c_str(), AT_REMOVEDIR) != 0) {
            if (up >= 0) close(up);
            return false;
        }
        folder = up;
    }
    close(folder);
    return false;
}

// The "path" of each JSON line, in order (the names here need no escapes).
std::vector<std::string> JsonPaths(const std::string &out) {
    std::vector<std::string> paths;
    for (const std::string &line : Lines(out)) {
        const std::string key = "{\"path\":\"";
        if (line.rfind(key, 0) != 0) {
            paths.push_back("(not a JSON line) " + line.substr(0, 80));
            continue;
        }
        paths.push_back(line.substr(key.size(), line.find('"', key.size()) - key.size()));
    }
    return paths;
}

std::string Member(const std::string &line, const std::string &name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return "(none)";
    const size_t from = at + key.size();
    return line.substr(from, line.find_first_of(",}", from) - from);
}

}  // namespace
#endif

// A tree deeper than PATH_MAX: 20 folders of 245-character names, a file at
// every level. Each file comes in the dry run's JSON, once and in order,
// with its size, and a real run swaps each of them; the link to
// a folder at the bottom is named with -v; the deepest folder given as a
// FILE is known as a folder, walked with -r and refused as one without.
TEST(CliRecursive, EveryFileOfATreeDeeperThanPathMaxIsReported) {
#ifdef _WIN32
    GTEST_SKIP()
        << "PATH_MAX and folder descriptors; WindowsCli.DeepTreesAreWalkedWhole walks long paths there";
#else
    TempDir dir;
    const Bytes picture = Bmp24(kPicture);
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) {
        char lead[8];
        std::snprintf(lead, sizeof lead, "x%02d", i);
        names.push_back(lead + std::string(242, 'n'));
    }
    const int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    MakeChain(
        at, "long", names,
        [](size_t level) {
            std::vector<std::string> files = {"a" + std::to_string(level) + ".bmp"};
            if (level == 20) files.push_back("notes.txt");
            return files;
        },
        picture);
    std::vector<std::string> expected;
    std::string folder = "long";
    for (size_t level = 0; level <= 20; ++level) {
        if (level > 0) folder += "/" + names[level - 1];
        expected.push_back(folder + "/a" + std::to_string(level) + ".bmp");
    }
    ASSERT_GT(expected.back().size(), size_t{PATH_MAX});
    // A link back up at the bottom: reported, not followed.
    const std::string bottom = folder;
    {
        const int fd = kfile::OpenLong(at, bottom, O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(symlinkat("..", fd, "up"), 0);
        close(fd);
    }

    const RunResult run = RunSwap({"-n", "-v", "--json", "-r", "255,0,0", "0,0,255", "long"}, dir.path());
    EXPECT_EQ(JsonPaths(run.out), expected);
    for (const std::string &line : Lines(run.out))
        EXPECT_EQ(Member(line, "size_before"), std::to_string(picture.size())) << line.substr(0, 120);
    EXPECT_NE(run.err.find(bottom + "/up: skipped, a link to a folder\n"), std::string::npos);
    EXPECT_EQ(run.err.find("cannot be read"), std::string::npos) << run.err.substr(0, 2000);
    for (const std::string &line : Lines(run.out))
        EXPECT_EQ(Member(line, "outcome"), "\"would be done\"") << line.substr(0, 120);

    // The bottom folder by a path past PATH_MAX: a folder all the same, and
    // a file named twice by such a path is reported twice.
    const RunResult folderAsFile =
        RunSwap({"-n", "--json", "255,0,0", "0,0,255", bottom, expected.back(), expected.back()}, dir.path());
    const std::vector<std::string> lines = Lines(folderAsFile.out);
    ASSERT_EQ(lines.size(), 3u) << folderAsFile.err.substr(0, 2000);
    EXPECT_EQ(Member(lines[0], "reason"), "\"is_folder\"");
    EXPECT_EQ(JsonPaths(folderAsFile.out),
              (std::vector<std::string>{bottom, expected.back(), expected.back()}));
    const RunResult walked = RunSwap({"-n", "--json", "-r", "255,0,0", "0,0,255", bottom}, dir.path());
    EXPECT_EQ(JsonPaths(walked.out), std::vector<std::string>{expected.back()});

    // A real run swaps every one of them, the deepest too.
    const RunResult real = RunSwap({"--json", "-r", "255,0,0", "0,0,255", "long"}, dir.path());
    EXPECT_EQ(real.status, 0) << real.err.substr(0, 2000);
    EXPECT_EQ(JsonPaths(real.out), expected);
    for (const std::string &line : Lines(real.out))
        EXPECT_EQ(Member(line, "outcome"), "\"done\"") << line.substr(0, 120);

    EXPECT_TRUE(RemoveTree(at, "long"));
    close(at);
#endif
}

// A tree of 2100 one-letter folders, deeper than PATH_MAX, walked with 64
// descriptors at most: a walk that held one open per level could not get to
// the bottom. Every file is reported, the deepest too.
TEST(CliRecursive, ADeepTreeIsWalkedWithFewDescriptors) {
#ifdef _WIN32
    GTEST_SKIP() << "a limit on descriptors (setrlimit) and PATH_MAX; WindowsCli.DeepTreesAreWalkedWhole";
#else
    TempDir dir;
    constexpr size_t kDepth = 2100;
    const int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0);
    const auto filesAt = [](size_t level) {
        return level % 700 == 0 ? std::vector<std::string>{"f.ppm", "g.txt"} : std::vector<std::string>{};
    };
    MakeChain(at, "deep", std::vector<std::string>(kDepth, "d"), filesAt, PpmPicture());
    std::vector<std::string> expected;
    std::string folder = "deep";
    for (size_t level = 0; level <= kDepth; ++level) {
        if (level > 0) folder += "/d";
        if (!filesAt(level).empty()) expected.push_back(folder + "/f.ppm");
    }
    // "d" sorts before "f.ppm": a folder's subfolder comes before its file.
    std::reverse(expected.begin(), expected.end());
    ASSERT_GT(folder.size(), size_t{PATH_MAX});

    const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid =
        StartSwap({"-n", "-q", "--json", "-r", "255,0,0", "0,0,255", "deep"}, dir.path(), out, err, [] {
            const rlimit limit{64, 64};
            setrlimit(RLIMIT_NOFILE, &limit);
        });
    close(out);
    close(err);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    const std::string errText = ReadText(dir / "err");
    EXPECT_EQ(errText.find("cannot be read"), std::string::npos) << errText.substr(0, 2000);
    EXPECT_EQ(JsonPaths(ReadText(dir / "out")), expected);

    EXPECT_TRUE(RemoveTree(at, "deep"));
    close(at);
#endif
}

#ifndef _WIN32
namespace {
// For the kept copy: at the overwrite, the name becomes a folder, so the
// complete copy cannot take it, and writes past 32 KiB fail.
void BlockTheName(engineseam::Stage stage, const char *path) {
    if (stage != engineseam::Stage::OverwriteNext) return;
    if (rename(path, (std::string(path) + ".moved").c_str()) != 0 || mkdir(path, 0755) != 0) _exit(41);
    const rlimit limit{32768, 32768};
    setrlimit(RLIMIT_FSIZE, &limit);
}

// Whether text holds only printable UTF-8 and line ends: nothing that could
// act on a terminal.
::testing::AssertionResult Harmless(const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F)
            return ::testing::AssertionFailure()
                   << "control byte " << int(c) << " at " << i << " in " << text;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return ::testing::AssertionFailure() << "C1 control at " << i << " in " << text;
    }
    if (!swapcli::IsUtf8(text))
        return ::testing::AssertionFailure() << "bytes that are not UTF-8 in " << text;
    return ::testing::AssertionSuccess();
}
}  // namespace
#endif

// A name holding an escape, a newline and a byte that is not UTF-8, given
// to every reason that names a path: the backup that exists, the copy kept
// after a failed overwrite, the map file's errors. Each reaches the terminal
// quoted as the file's own name is, never raw; JSON keeps the exact name,
// escaped.
TEST(CliTest, NamesInsideReasonsAreShownQuotedToo) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names hold no control characters and are UTF-16, never bytes that are not "
                    "UTF-8";
#else
    const std::string odd = "e\x1B[31m\nx\xE9";
    const std::string shownOdd = "e\\e[31m\\nx\\xE9";
    TempDir dir;
    const std::string folder = fs::canonical(dir.path()).string() + "/" + odd;
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string file = odd + "/a.bmp", shownFile = "$'" + shownOdd + "/a.bmp'";

    // The backup's name is taken.
    WriteAll(dir / file, Bmp24(kPicture));
    WriteAll(dir / (file + ".orig"), FromString("an older backup"));
    const std::string backup = folder + "/a.bmp.orig";
    const RunResult taken = RunSwap({"-q", "--backup", "255,0,0", "0,0,255", file}, dir.path());
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err, "tavelin-swap: " + shownFile + ": its backup " + swapcli::ShownName(backup) +
                             " already exists\n");
    EXPECT_NE(swapcli::ShownName(backup).find("\\e[31m\\nx\\xE9/a.bmp.orig'"), std::string::npos);
    EXPECT_TRUE(Harmless(taken.err));
    EXPECT_TRUE(Harmless(taken.out));
    const RunResult json = RunSwap({"-q", "--json", "--backup", "255,0,0", "0,0,255", file}, dir.path());
    EXPECT_EQ(Member(json.out, "reason"), "\"backup_exists\"");
    EXPECT_NE(
        json.out.find(",\"text\":" + swapcli::JsonString("its backup " + backup + " already exists") + ","),
        std::string::npos)
        << json.out;
    EXPECT_TRUE(Harmless(json.out));
    EXPECT_TRUE(Harmless(json.err));
    EXPECT_EQ(Pixels(dir / file), kPicture);

    // The overwrite of a file with a second link fails, and so does the
    // rename of its complete copy: the copy is kept beside it and named.
    fs::remove(dir / (file + ".orig"));
    WriteAll(dir / file, kLarge);
    ASSERT_EQ(link((dir / file).c_str(), (dir / (odd + "/b.bmp")).c_str()), 0);
    const pid_t pid = RunInChild({"-q", "255,0,0", "0,0,255", file}, dir, BlockTheName);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<std::string> temps = TempFilesIn(folder);
    ASSERT_EQ(temps.size(), 1u);
    const std::string kept = ReadText(dir / "err");
    EXPECT_EQ(kept, "tavelin-swap: " + shownFile +
                        ": could not be overwritten; the complete result was kept as " +
                        swapcli::ShownName(temps[0]) + "\n");
    EXPECT_TRUE(Harmless(kept));
    EXPECT_EQ(ReadAll(temps[0]), kLargeSwapped);

    // Every error a map file can give names it quoted.
    const std::string map = odd + ".map", shownMap = "$'" + shownOdd + ".map'";
    fs::create_directory(dir / (odd + ".folder"));
    std::string over(size_t{4} << 20, '#');
    over += "\n";
    const struct {
        std::string map;
        Bytes content;  // none: not written
        std::string error;
    } maps[] = {
        {odd + ".missing",
         {},
         "map file $'" + shownOdd + ".missing' cannot be read: No such file or directory"},
        {odd + ".folder", {}, "map file $'" + shownOdd + ".folder' cannot be read: Is a directory"},
        {map, FromString(std::string("255,0,0 0,0,255\n\0", 17)),
         "map file " + shownMap + " is not text (it holds a NUL byte)"},
        {map, FromString("255,0,0 0,0,255 # caf\xE9\n"),
         "map file " + shownMap + " is not text (it is not UTF-8)"},
        {map, FromString(over), "map file " + shownMap + " is larger than 4 MiB, too large for a map file"},
        {map, FromString("# nothing\n"), "map file " + shownMap + " holds no change"},
        {map, FromString("255,0,0 \x1B[2J\n"), shownMap + ": line 1: $'255,0,0 \\e[2J' is not a change"},
        {map, FromString("255,0,0 0,0,255\n#FF0000 0,0,0\n"),
         shownMap + ": line 2: FROM '#FF0000' is already changed by " + shownMap + ": line 1"},
    };
    for (const auto &m : maps) {
        SCOPED_TRACE(m.error);
        if (!m.content.empty()) WriteAll(dir / m.map, m.content);
        const RunResult run = RunSwap({"-q", "-m", m.map, "a.bmp"}, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("tavelin-swap: " + m.error, 0), 0u) << run.err;
        EXPECT_TRUE(Harmless(run.err));
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    }
#endif
}
