// What the Windows replace promises: names in any script and of any length,
// the read-only attribute, files other programs hold, hard links, device
// names, symbolic links, and that a failed or overtaken save loses nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "EngineSeams.h"
#include "KFile.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "SystemFiles.h"
#include "TestFiles.h"
#include "os/Replace.h"
#include "os/win/WinFiles.h"

using namespace testfiles;
namespace fs = std::filesystem;

namespace {

// A 2 x 1 24-bit BMP: red, blue.
Bytes RedBlue() {
    BmpBuilder b;
    b.width = 2;
    b.rows = {Row24({0xFF0000, 0x0000FF})};
    return b.Build();
}

// RedBlue with red and blue exchanged, as the writer writes it.
Bytes BlueRed() {
    BmpBuilder b;
    b.width = 2;
    b.rows = {Row24({0x0000FF, 0xFF0000})};
    b.sizeImage = static_cast<uint32_t>(Stride(24, 2));
    return b.Build();
}

int SwapRedBlue(const std::string &path) {
    return SwapColorsInFile(path.c_str(), 255, 0, 0, 0, 0, 255);
}

std::wstring Long(const std::string &path) {
    std::wstring wide;
    EXPECT_TRUE(kwin::Wide(path, wide));
    return kwin::LongPath(wide);
}

// Whole-file reads and writes through the long form, past MAX_PATH.
void Put(const std::string &path, const Bytes &bytes) {
    const kwin::Handle file(CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
}

Bytes Get(const std::string &path) {
    const kwin::Handle file(CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    Bytes bytes(1 << 16);
    DWORD n = 0;
    ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    bytes.resize(n);
    return bytes;
}

// The names in a folder, temporary files included.
std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((Long(folder) + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(kwin::Utf8(name));
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

}  // namespace

// A file is found and replaced under names in Japanese, in paths longer than
// MAX_PATH and under the longest name, and nothing but the file is left in
// its folder.
TEST(WindowsReplace, NamesInAnyScriptAndOfAnyLength) {
    TempDir dir;
    std::string deep = dir.path();
    while (deep.size() < 300) {
        deep += "/フォルダー0123456789012345678901234567890123456789";
        ASSERT_TRUE(CreateDirectoryW(Long(deep).c_str(), nullptr)) << GetLastError();
    }
    // 255 characters, the most a name may hold (ASCII, so that Wine's Linux
    // files hold it too): the temporary name must not lengthen it.
    const std::string longest = std::string(251, 'n') + ".bmp";
    const struct {
        const char *what;
        std::string folder, name;
    } cases[] = {{"a Japanese name", dir / "画像", "赤と青.bmp"},
                 {"a path past MAX_PATH", deep, "赤と青.bmp"},
                 {"the longest name", dir / "長い名前", longest}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CreateDirectoryW(Long(c.folder).c_str(), nullptr);
        const std::string path = c.folder + "/" + c.name;
        Put(path, RedBlue());
        ASSERT_EQ(SwapRedBlue(path), 0) << KLastFailureText();
        EXPECT_EQ(Get(path), BlueRed());
        EXPECT_EQ(Names(c.folder), std::vector<std::string>{c.name});
    }
}

// Refused untouched: a file marked read-only, a file another program holds
// open without letting it be deleted; a file held with every sharing is
// replaced all the same.
TEST(WindowsReplace, ReadOnlyAndHeldFilesAreRefusedUntouched) {
    const struct {
        const char *what;
        DWORD attributes;  // set on the file
        DWORD share;       // another program's handle; ~0u: none
        int result;
        KFailure why;
    } cases[] = {
        {"read-only attribute", FILE_ATTRIBUTE_READONLY, ~0u, 1, kfReadOnly},
        {"held without delete sharing", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, 1,
         kfInUse},
        {"held with every sharing", FILE_ATTRIBUTE_NORMAL,
         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, kfNone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "file.bmp";
        WriteAll(path, RedBlue());
        ASSERT_TRUE(SetFileAttributesW(Long(path).c_str(), c.attributes));
        kwin::Handle other;
        if (c.share != ~0u)
            other =
                CreateFileW(Long(path).c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(SwapRedBlue(path), c.result);
        EXPECT_EQ(KLastFailure(), c.why) << KLastFailureText();
        other.Close();
        EXPECT_EQ(ReadAll(path), c.result == 0 ? BlueRed() : RedBlue());
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file.bmp"});
        SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A file with a second name is overwritten in place: both names show the
// new picture and remain one file.
TEST(WindowsReplace, HardLinksKeepTheNewContentOnBothNames) {
    TempDir dir;
    const std::string first = dir / "first.bmp", second = dir / "second.bmp";
    WriteAll(first, RedBlue());
    ASSERT_TRUE(CreateHardLinkW(Long(second).c_str(), Long(first).c_str(), nullptr)) << GetLastError();
    const FileStamp before = StampOf(first);
    ASSERT_EQ(SwapRedBlue(second), 0) << KLastFailureText();
    EXPECT_EQ(ReadAll(first), BlueRed());
    EXPECT_EQ(ReadAll(second), BlueRed());
    EXPECT_EQ(StampOf(first).id, before.id);
    EXPECT_EQ(StampOf(second).id, before.id);
    EXPECT_EQ(Names(dir.path()).size(), 2u);
}

// Device names are neither read nor written, under any folder or extension.
TEST(WindowsReplace, DeviceNamesAreRefused) {
    TempDir dir;
    KRgb image;
    WriteAll(dir / "file.bmp", RedBlue());
    ASSERT_EQ(image.Load((dir / "file.bmp").c_str()), 1);
    for (const std::string &device :
         {std::string("NUL"), std::string("CON"), dir / "aux.bmp", dir / "com1.png", dir / "LPT9",
          std::string("\\\\.\\NUL"), dir / "nul .txt"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(SwapRedBlue(device), 1);
        EXPECT_EQ(KLastFailure(), kfNotRegular);
        EXPECT_EQ(SaveBmp24(image, device.c_str()), 0);
        EXPECT_EQ(KLastFailure(), kfNotRegular);
    }
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file.bmp"});
}

// A symbolic link named by the user is followed once: the file it leads to
// gets the new picture, the link stays a link.
TEST(WindowsReplace, ASymbolicLinkIsFollowedOnce) {
    TempDir dir;
    const std::string real = dir / "real.bmp", link = dir / "link.bmp";
    WriteAll(real, RedBlue());
    if (!CreateSymbolicLinkW(Long(link).c_str(), Long(real).c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "symbolic links need developer mode or a privilege here (error " << GetLastError()
                     << ")";
    if (Get(link) != RedBlue()) GTEST_SKIP() << "this system made a link it cannot read through (Wine)";
    ASSERT_EQ(SwapRedBlue(link), 0) << KLastFailureText();
    EXPECT_EQ(ReadAll(real), BlueRed());
    EXPECT_TRUE(GetFileAttributesW(Long(link).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

std::string changedPath;

// Another program rewrites the file once the new content is complete.
void RewriteTheOriginal(engineseam::Stage stage, const char *) {
    if (stage == engineseam::Stage::TempNamed) WriteAll(changedPath, FromString("another program"));
}

}  // namespace

// A save that fails while writing, or finds the file changed by another
// program when it is about to replace it, leaves the file as it was and no
// temporary file behind.
TEST(WindowsReplace, AFailedOrOvertakenSaveLosesNothing) {
    TempDir dir;
    const std::string path = dir / "file.bmp";
    WriteAll(path, RedBlue());
    {
        kreplace::Target target;
        FILE *file = target.OpenForLoad(path.c_str());
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        const Bytes half(4096, 0x55);
        EXPECT_EQ(target.Save([&](kfile::BlockWriter &out) {
            out.Write(half.data(), half.size());
            return kfile::Fail(kfNoSpace) != 0;
        }),
                  0);
        EXPECT_EQ(KLastFailure(), kfNoSpace);
    }
    EXPECT_EQ(ReadAll(path), RedBlue());
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file.bmp"});

    changedPath = path;
    engineseam::SetStageHook(RewriteTheOriginal);
    EXPECT_EQ(SwapRedBlue(path), 1);
    engineseam::SetStageHook(nullptr);
    EXPECT_EQ(KLastFailure(), kfChanged);
    EXPECT_EQ(ReadAll(path), FromString("another program"));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"file.bmp"});
}

namespace {

// A grey picture with a first column of one colour, past one block of the
// overwrite, as the writer writes it.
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
    for (const std::string &name : Names(folder))
        if (name.rfind(".tavelin-", 0) == 0) temps.push_back(name);
    return temps;
}

// What the system does on the failures Wine never produces, after Microsoft's
// description of them.
DWORD DiskFullWritingTheResult(bool original, unsigned long long) {
    return original ? 0 : ERROR_DISK_FULL;
}
DWORD DiskFullAtTheFirstBlock(bool original, unsigned long long) {
    return original ? ERROR_DISK_FULL : 0;
}
DWORD DiskFullAfterTheFirstBlock(bool original, unsigned long long offset) {
    return original && offset >= (1u << 20) ? ERROR_DISK_FULL : 0;
}
// With a backup name given, both files keep their names.
DWORD ReplacementNotMoved(const wchar_t *, const wchar_t *, const wchar_t *) {
    return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}
// The original has gone to the backup name; the replacement stays where it
// was.
DWORD ReplacementNotMovedAfterTheOriginal(const wchar_t *replaced, const wchar_t *, const wchar_t *backup) {
    return MoveFileExW(replaced, backup, 0) ? ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 : GetLastError();
}
// The same, and another program then holds the backup so that it cannot be
// moved back.
kwin::Handle heldBackup;
DWORD ReplacementNotMovedAndTheOriginalHeld(const wchar_t *replaced, const wchar_t *replacement,
                                            const wchar_t *backup) {
    const DWORD error = ReplacementNotMovedAfterTheOriginal(replaced, replacement, backup);
    heldBackup = CreateFileW(backup, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    return error;
}
// A file system that cannot replace a file (FAT).
DWORD CannotReplace(const wchar_t *, const wchar_t *, const wchar_t *) {
    return ERROR_INVALID_FUNCTION;
}

bool KeepsSecurity(const std::string &path) {
    const kwin::Handle file(CreateFileW(Long(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    DWORD flags = 0;
    return file &&
           GetVolumeInformationByHandleW(file.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
           (flags & FILE_PERSISTENT_ACLS);
}

}  // namespace

// A write that finds the disk full and a ReplaceFileW that fails halfway
// lose nothing: the outcome says where the original and the complete result
// are, and every file it names holds what it says.
TEST(WindowsReplace, FailedWritesAndReplacesSayWhereEverythingIs) {
    const Bytes original = Large(0xFF0000), result = Large(0x0000FF);
    enum Name { holdsOriginal, holdsResult, empty };
    const struct {
        const char *what;
        engineseam::WriteFault write;
        engineseam::ReplaceFileCall replace;
        bool linked;  // a second name: the file is overwritten in place
        KFailure why;
        std::string words;  // {original} and {result}: the paths of the files kept
        Name name;          // what the file's own name holds afterwards
        bool keptOriginal, keptResult;
        const char *otherLink;  // what the second name holds: "original", "result" or "partly"
    } cases[] = {
        {"disk full writing the result", DiskFullWritingTheResult, nullptr, false, kfNoSpace,
         "no space left on the device", holdsOriginal, false, false, nullptr},
        {"disk full at the overwrite's first block", DiskFullAtTheFirstBlock, nullptr, true, kfWrittenAsNew,
         "written as a new file (overwrite failed: no space left on the device); its other hard links were "
         "not touched",
         holdsResult, false, false, "original"},
        {"disk full after the overwrite's first block", DiskFullAfterTheFirstBlock, nullptr, true,
         kfWrittenAsNew,
         "written as a new file (overwrite failed: no space left on the device); its other hard links hold a "
         "partly written picture",
         holdsResult, false, false, "partly"},
        {"replacement not moved", nullptr, ReplacementNotMoved, false, kfCopyKept,
         "could not be overwritten; the complete result was kept", holdsOriginal, false, true, nullptr},
        {"replacement not moved, the original moved back", nullptr, ReplacementNotMovedAfterTheOriginal,
         false, kfCopyKept, "could not be overwritten; the complete result was kept", holdsOriginal, false,
         true, nullptr},
        {"replacement not moved, the original held at its backup name", nullptr,
         ReplacementNotMovedAndTheOriginalHeld, false, kfCopyKept,
         "could not be replaced: the original is now {original} and the complete result {result}", empty,
         true, true, nullptr},
        {"a file system that cannot replace", nullptr, CannotReplace, false, kfWrittenAsNew,
         "written as a new file (this file system cannot replace one); its security settings could not be "
         "kept",
         holdsResult, false, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "file.bmp", other = dir / "other.bmp";
        WriteAll(path, original);
        if (c.linked) {
            ASSERT_TRUE(CreateHardLinkW(Long(other).c_str(), Long(path).c_str(), nullptr));
        }
        // A plain move keeps everything where the volume keeps no security
        // settings: no failure at all.
        const bool quiet = c.replace == CannotReplace && !KeepsSecurity(path);
        engineseam::SetWriteFault(c.write);
        engineseam::SetReplaceFile(c.replace);
        const int swapped = SwapRedBlue(path);
        engineseam::SetWriteFault(nullptr);
        engineseam::SetReplaceFile(nullptr);
        const KOutcome outcome = KLastOutcome();
        heldBackup.Close();

        EXPECT_EQ(swapped, quiet ? 0 : 1);
        EXPECT_EQ(outcome.Reason(), quiet ? kfNone : c.why);
        const Bytes atName = fs::exists(path) ? ReadAll(path) : Bytes();
        EXPECT_EQ(atName, c.name == holdsOriginal ? original : c.name == holdsResult ? result : Bytes());
        std::string keptOriginal, keptResult;
        for (const std::string &name : TempsIn(dir.path())) {
            const Bytes held = ReadAll(dir / name);
            if (held == original)
                keptOriginal = name;
            else if (held == result)
                keptResult = name;
            else
                ADD_FAILURE() << name << " holds neither picture";
        }
        EXPECT_EQ(!keptOriginal.empty(), c.keptOriginal) << keptOriginal;
        EXPECT_EQ(!keptResult.empty(), c.keptResult) << keptResult;
        if (c.keptResult) {
            // The kept copy is named by its full path, in the file's folder.
            const std::string &kept = outcome.KeptCopy();
            ASSERT_GT(kept.size(), keptResult.size());
            EXPECT_EQ(kept.substr(kept.size() - keptResult.size() - 1), "\\" + keptResult);
            const std::string folder = kept.substr(0, kept.size() - keptResult.size());
            std::string words = c.words;
            const std::pair<std::string, std::string> marks[] = {{"{original}", keptOriginal},
                                                                 {"{result}", keptResult}};
            for (const auto &[mark, name] : marks)
                if (const size_t at = words.find(mark); at != std::string::npos)
                    words.replace(at, mark.size(), folder + name);
            EXPECT_EQ(outcome.Text(), words);
        } else if (!quiet) {
            EXPECT_EQ(outcome.Text(), c.words);
        }
        if (c.otherLink) {
            const Bytes second = ReadAll(other);
            const std::string held = second == original ? "original" : second == result ? "result" : "partly";
            EXPECT_EQ(held, c.otherLink);
            EXPECT_EQ(second.size(), original.size());
        }
        for (const std::string &name : TempsIn(dir.path())) DeleteFileW(Long(dir / name).c_str());
    }
}

namespace {

std::string linkPath, linkTarget;
bool linkMade;

// Another program puts a symbolic link to another file where the file was,
// once the picture is read.
void SwapInALink(engineseam::Stage stage, const char *) {
    if (stage != engineseam::Stage::Loaded) return;
    const std::wstring path = Long(linkPath);
    linkMade = MoveFileExW(path.c_str(), (path + L".moved").c_str(), 0) &&
               CreateSymbolicLinkW(path.c_str(), Long(linkTarget).c_str(),
                                   SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
               (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) &&
               GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// A symbolic link that takes the file's name between the load and the save
// is never written through, whether the file would be exchanged or
// overwritten in place: the save finds the file changed and the link's
// target keeps its content.
TEST(WindowsReplace, ALinkSwappedInDuringTheRunIsNeverWrittenThrough) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "overwrite in place" : "exchange");
        TempDir dir;
        linkPath = dir / "file.bmp";
        linkTarget = dir / "elsewhere.bmp";
        WriteAll(linkPath, RedBlue());
        WriteAll(linkTarget, RedBlue());
        if (linked) {
            ASSERT_TRUE(CreateHardLinkW(Long(dir / "other.bmp").c_str(), Long(linkPath).c_str(), nullptr));
        }
        linkMade = false;
        engineseam::SetStageHook(SwapInALink);
        const int swapped = SwapRedBlue(linkPath);
        engineseam::SetStageHook(nullptr);
        if (!linkMade)
            GTEST_SKIP()
                << "no symbolic link can be made here: Wine makes none, Windows needs developer mode or "
                   "a privilege (error "
                << GetLastError() << ")";
        EXPECT_EQ(swapped, 1);
        EXPECT_EQ(KLastFailure(), kfChanged) << KLastFailureText();
        EXPECT_EQ(ReadAll(linkTarget), RedBlue());
        EXPECT_TRUE(GetFileAttributesW(Long(linkPath).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
        EXPECT_EQ(ReadAll(linkPath + ".moved"), RedBlue());
        EXPECT_EQ(TempsIn(dir.path()), std::vector<std::string>{});
    }
}

namespace {

const KColourRule kRedBlue = KColourRule::Swap(255, 0, 0, 0, 0, 255);

// A folder chain from root whose path is at least length long.
std::string DeepFolder(const std::string &root, size_t length) {
    std::string deep = root;
    while (deep.size() < length) {
        deep += "/" + std::string(200, 'd');
        if (!CreateDirectoryW(Long(deep).c_str(), nullptr)) return "";
    }
    return deep;
}

// What a hook does at a stage, for the cases below.
std::function<void(engineseam::Stage)> onStage;
void AtStage(engineseam::Stage stage, const char *) {
    if (onStage) onStage(stage);
}

// Wine's ntdll names itself; Windows' does not.
bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool MoveEntry(const std::string &from, const std::string &to) {
    return MoveFileExW(Long(from).c_str(), Long(to).c_str(), 0) != 0;
}

}  // namespace

// Past MAX_PATH and up to the system's limit a file is swapped, counted and
// peeked at; past the limit it is refused as a path too long, untouched.
TEST(WindowsReplace, PathsUpToTheSystemsLimit) {
    TempDir dir;
    const std::string deep = DeepFolder(dir.path(), 3000);
    ASSERT_FALSE(deep.empty()) << GetLastError();
    const std::string path = deep + "/file.bmp";
    Put(path, RedBlue());
    KSwapCount count;
    ASSERT_TRUE(KCountFile(path.c_str(), kRedBlue, ksmDefault, count).Ok()) << KLastFailureText();
    EXPECT_EQ(count.first, 1u);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(KPeek(path.c_str(), width, height).Ok());
    EXPECT_EQ(width, 2);
    for (KSwapMode mode : {ksmDefault, ksmKeep}) {
        Put(path, RedBlue());
        const KOutcome outcome = KSwapFile(path.c_str(), kRedBlue, mode);
        ASSERT_TRUE(outcome.Ok()) << outcome.Text();
        // Keep mode changes the pixels alone, so the header's image size
        // stays as it was (none).
        Bytes expected = BlueRed();
        if (mode == ksmKeep) PutU32(expected, 34, 0);
        EXPECT_EQ(Get(path), expected);
        EXPECT_EQ(Names(deep), std::vector<std::string>{"file.bmp"});
    }

    std::string tooLong = deep;
    while (tooLong.size() <= 32767) tooLong += "/" + std::string(200, 'x');
    tooLong += "/file.bmp";
    KRgb image;
    EXPECT_EQ(KSwapFile(tooLong.c_str(), kRedBlue).Reason(), kfPathTooLong);
    EXPECT_EQ(KCountFile(tooLong.c_str(), kRedBlue, ksmDefault, count).Reason(), kfPathTooLong);
    EXPECT_EQ(KPeek(tooLong.c_str(), width, height).Reason(), kfPathTooLong);
    ASSERT_EQ(image.Load(path.c_str()), 1);
    EXPECT_EQ(SaveBmp24(image, tooLong.c_str()), 0);
    EXPECT_EQ(KLastFailure(), kfPathTooLong);
    EXPECT_EQ(Names(deep), std::vector<std::string>{"file.bmp"});
}

// What a path names decides the reason, the same through the swap, the dry
// run and the glance; whatever is there is left as it was.
TEST(WindowsReplace, EachKindOfPathIsRefusedWithItsOwnReason) {
    TempDir dir;
    WriteAll(dir / "file.bmp", RedBlue());
    ASSERT_TRUE(CreateDirectoryW(Long(dir / "folder").c_str(), nullptr));
    WriteAll(dir / "ro.bmp", RedBlue());
    ASSERT_TRUE(SetFileAttributesW(Long(dir / "ro.bmp").c_str(), FILE_ATTRIBUTE_READONLY));
    const struct {
        std::string path;
        KFailure load, write;  // the file's own reason, and its write's in the dry run
    } cases[] = {
        {dir / "missing.bmp", kfNotFound, kfNone}, {dir / "no/such/folder.bmp", kfNotFound, kfNone},
        {dir / "folder", kfIsFolder, kfNone},      {"NUL", kfNotRegular, kfNone},
        {dir / "con.bmp", kfNotRegular, kfNone},   {dir / "ro.bmp", kfNone, kfReadOnly},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        KSwapCount count;
        int32_t width = 0, height = 0;
        EXPECT_EQ(KSwapFile(c.path.c_str(), kRedBlue).Reason(), c.load == kfNone ? c.write : c.load);
        EXPECT_EQ(KCountFile(c.path.c_str(), kRedBlue, ksmDefault, count).Reason(), c.load);
        if (c.load == kfNone) {
            EXPECT_EQ(count.writeRefused, c.write);
        }
        EXPECT_EQ(KPeek(c.path.c_str(), width, height).Reason(), c.load);
    }
    EXPECT_EQ(ReadAll(dir / "file.bmp"), RedBlue());
    EXPECT_EQ(ReadAll(dir / "ro.bmp"), RedBlue());
    EXPECT_EQ(Names(dir / "folder"), std::vector<std::string>{});
    SetFileAttributesW(Long(dir / "ro.bmp").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Names(dir.path()).size(), 3u);
}

// While the result is written the folder is renamed away and a new one takes
// its name: the result goes to neither, by exchange or by overwrite.
TEST(WindowsReplace, FolderRenamedAndReplacedMidSaveWritesNothing) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "overwrite" : "exchange");
        TempDir dir;
        const std::string sub = dir / "sub", path = dir / "sub/a.bmp";
        ASSERT_TRUE(CreateDirectoryW(Long(sub).c_str(), nullptr));
        WriteAll(path, RedBlue());
        if (linked) {
            ASSERT_TRUE(CreateHardLinkW(Long(dir / "sub/b.bmp").c_str(), Long(path).c_str(), nullptr));
        }
        const std::vector<std::string> before = Names(sub);
        bool moved = false;
        DWORD error = 0;
        onStage = [&](engineseam::Stage stage) {
            if (stage != engineseam::Stage::TempNamed || moved) return;
            moved = MoveEntry(sub, dir / "sub2") && CreateDirectoryW(Long(sub).c_str(), nullptr);
            if (!moved) error = GetLastError();
        };
        engineseam::SetStageHook(AtStage);
        const KOutcome outcome = KSwapFile(path.c_str(), kRedBlue);
        engineseam::SetStageHook(nullptr);
        onStage = nullptr;
        if (!moved)
            GTEST_SKIP() << "this system does not rename a folder with an open file in it (error " << error
                         << ")";
        EXPECT_EQ(outcome.Reason(), kfChanged) << outcome.Text();
        EXPECT_EQ(ReadAll(dir / "sub2/a.bmp"), RedBlue());
        EXPECT_EQ(Names(sub), std::vector<std::string>{});
        // The result is removed through its handle (FileDispositionInfo),
        // which Wine applies to the path the file had when it was opened.
        if (!UnderWine()) {
            EXPECT_EQ(Names(dir / "sub2"), before);
        }
        EXPECT_EQ(Get(dir / "sub2/a.bmp"), RedBlue());
    }
}

// The file is deleted or renamed while it is processed, at each stage of
// the save, by exchange and by overwrite: always a changed file, and no
// temporary file stays.
TEST(WindowsReplace, FileTakenAwayMidSaveIsAChangedFile) {
    using engineseam::Stage;
    BmpBuilder big;
    big.width = 700;
    big.height = 600;
    for (int y = 0; y < big.height; ++y) big.rows.push_back(Row24(std::vector<uint32_t>(700, 0xFF0000)));
    const Bytes original = big.Build();  // more than one block of the overwrite
    const struct {
        const char *what;
        Stage stage;
        bool linked;
    } cases[] = {
        {"loaded", Stage::Loaded, false},
        {"exchange next", Stage::TempNamed, false},
        {"overwrite: copy named", Stage::TempNamed, true},
        {"overwrite: original next", Stage::OverwriteNext, true},
        {"overwrite: first block written", Stage::Overwriting, true},
    };
    for (const auto &c : cases) {
        for (bool deleted : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (deleted ? ", deleted" : ", renamed"));
            TempDir dir;
            const std::string path = dir / "file.bmp";
            WriteAll(path, original);
            if (c.linked) {
                ASSERT_TRUE(CreateHardLinkW(Long(dir / "other.bmp").c_str(), Long(path).c_str(), nullptr));
            }
            bool done = false;
            onStage = [&](Stage stage) {
                if (stage != c.stage || done) return;
                done = deleted ? DeleteFileW(Long(path).c_str()) != 0 : MoveEntry(path, dir / "moved.bmp");
            };
            engineseam::SetStageHook(AtStage);
            const KOutcome outcome = KSwapFile(path.c_str(), kRedBlue);
            engineseam::SetStageHook(nullptr);
            onStage = nullptr;
            ASSERT_TRUE(done) << GetLastError();
            EXPECT_EQ(outcome.Reason(), kfChanged) << outcome.Text();
            EXPECT_EQ(GetFileAttributesW(Long(path).c_str()), INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ(TempsIn(dir.path()), std::vector<std::string>{});
        }
    }
}

// The backup has the access and write times the original had before the
// run read it.
TEST(WindowsReplace, BackupKeepsTheOriginalsTimes) {
    TempDir dir;
    const std::string path = dir / "file.bmp";
    WriteAll(path, RedBlue());
    const FILETIME accessed = {0x2A69C000u, 0x01D00000u}, written = {0x11111000u, 0x01C00000u};
    {
        const kwin::Handle file(CreateFileW(Long(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file && SetFileTime(file.get(), nullptr, &accessed, &written)) << GetLastError();
    }
    WIN32_FILE_ATTRIBUTE_DATA set;
    ASSERT_TRUE(GetFileAttributesExW(Long(path).c_str(), GetFileExInfoStandard, &set));
    ASSERT_EQ(CompareFileTime(&set.ftLastAccessTime, &accessed), 0);
    if (UnderWine())
        GTEST_SKIP() << "under Wine the backup's access time does not keep the one SetFileTime gives it";
    ASSERT_TRUE(KSwapFile(path.c_str(), kRedBlue, ksmDefault, nullptr, ".orig").Ok()) << KLastFailureText();
    WIN32_FILE_ATTRIBUTE_DATA backup;
    ASSERT_TRUE(GetFileAttributesExW(Long(path + ".orig").c_str(), GetFileExInfoStandard, &backup));
    EXPECT_EQ(CompareFileTime(&backup.ftLastAccessTime, &accessed), 0)
        << backup.ftLastAccessTime.dwHighDateTime << " " << backup.ftLastAccessTime.dwLowDateTime;
    EXPECT_EQ(CompareFileTime(&backup.ftLastWriteTime, &written), 0);
    EXPECT_EQ(ReadAll(path + ".orig"), RedBlue());
    EXPECT_EQ(ReadAll(path), BlueRed());
}
