// The replace in place: only the file that was read is replaced, with
// everything that made it that file, and no failure or interruption costs the
// user the original or leaves anything behind. Real files and folders; where
// identities matter, a child process drops to unused numeric ids.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <sstream>
#include <string>

#include "EngineSeams.h"
#include "KFile.h"
#include "KRgb.h"
#include "LastOutcome.h"
#include "TestFiles.h"
#include "os/KSignals.h"
#include "os/Replace.h"

using namespace testfiles;
namespace fs = std::filesystem;

// Allocations this thread may still make before one fails; -1: none fails.
// Counted in every operator new of this test program, so a test can fail each
// allocation of a save in turn.
static thread_local long allocationsLeft = -1;
static thread_local bool allocationRefused = false;

void *operator new(std::size_t size) {
    if (allocationsLeft == 0) {
        allocationRefused = true;
        throw std::bad_alloc();
    }
    if (allocationsLeft > 0) --allocationsLeft;
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Not inlined, so the compiler never sees free() meet memory from new.
__attribute__((noinline)) void operator delete(void *p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Ids no account uses, for the owner, a group and a member of it.
constexpr uid_t kOwner = 61001;
constexpr gid_t kShared = 61002;
constexpr uid_t kMember = 61003;
constexpr gid_t kMemberGroup = 61004;
constexpr uid_t kShutOut = 61005;
constexpr uid_t kReader = 61006;

Bytes Solid(int width, int height, uint32_t rgb) {
    BmpBuilder bmp;
    bmp.width = width;
    bmp.height = height;
    std::vector<uint32_t> px(width, rgb);
    for (int y = 0; y < height; ++y) bmp.rows.push_back(Row24(px));
    bmp.sizeImage = static_cast<uint32_t>(Stride(24, width) * height);  // as the writer fills it in
    return bmp.Build();
}

// A 1-bit picture, all of palette entry 0: small on disk, large as 24-bit.
Bytes OneBit(int width, int height, uint32_t rgb) {
    BmpBuilder bmp;
    bmp.width = width;
    bmp.height = height;
    bmp.bitCount = 1;
    bmp.palette = {rgb, 0xFFFFFF};
    for (int y = 0; y < height; ++y) bmp.rows.push_back(Bytes(Stride(1, width), 0));
    return bmp.Build();
}

constexpr uint32_t kOld = 0x0A141E, kNew = 0x010203;

int Swap(const std::string &path) {
    return SwapColorsInFile(path.c_str(), 10, 20, 30, 1, 2, 3);
}

std::set<std::string> Names(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

std::string TempIn(const std::string &dir) {
    for (const std::string &n : Names(dir))
        if (n.rfind(".tavelin-", 0) == 0) return dir + "/" + n;
    return "";
}

ino_t Inode(const std::string &path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_ino;
}

bool IsRoot() {
    return geteuid() == 0;
}

bool IdsUnused() {
    return !getpwuid(kOwner) && !getpwuid(kMember) && !getpwuid(kShutOut) && !getpwuid(kReader) &&
           !getgrgid(kShared) && !getgrgid(kMemberGroup);
}

// Runs body in a child process and gives its wait status. The body returns
// the child's exit code; gtest is not used in the child.
int InChild(const std::function<int()> &body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

bool DropTo(uid_t uid, gid_t gid, const std::vector<gid_t> &groups) {
    return setgroups(groups.size(), groups.data()) == 0 && setresgid(gid, gid, gid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

// Sets the hook for one test.
struct Hook {
    explicit Hook(engineseam::StageHook hook) { engineseam::SetStageHook(hook); }
    ~Hook() { engineseam::SetStageHook(nullptr); }
};

// What a hook does at Stage::Loaded, for the race cases.
std::function<void(const std::string &)> onLoaded;
void AtLoaded(engineseam::Stage stage, const char *path) {
    if (stage == engineseam::Stage::Loaded && onLoaded) onLoaded(path);
}

// A POSIX ACL as the kernel stores it in system.posix_acl_*: version 2, then
// (tag, permissions, id) entries sorted by tag and id.
enum : uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20 };
struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};
Bytes Acl(std::initializer_list<AclEntry> entries) {
    Bytes b;
    PutU32(b, 0, 2);
    for (const AclEntry &e : entries) {
        const size_t at = b.size();
        PutU16(b, at, e.tag);
        PutU16(b, at + 2, e.perm);
        PutU32(b, at + 4, e.id);
    }
    return b;
}
constexpr uint32_t kNoId = 0xFFFFFFFF;

bool GetXattr(const std::string &path, const char *name, Bytes &value) {
    value.assign(4096, 0);
    const ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    return true;
}

bool SetXattr(const std::string &path, const char *name, const Bytes &value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A small tmpfs over a folder, so the disk really fills.
class SmallDisk {
public:
    SmallDisk(const std::string &where, const char *size) : where_(where) {
        const std::string options = std::string("size=") + size + ",mode=0755";
        mounted_ = mount("tavelin-test", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string &error() const { return error_; }

private:
    std::string where_, error_;
    bool mounted_ = false;
};

}  // namespace

// Between the load and the save the name is made to refer to something else;
// nothing may be written, neither there nor where a link points.
TEST(Replace, NameChangedBetweenLoadAndSaveIsRefused) {
    struct Case {
        const char *what;
        std::function<void(const std::string &dir, const std::string &path)> change;
        bool nameIsLink;
    } cases[] = {
        {"a symbolic link to another file renamed over the name",
         [](const std::string &dir, const std::string &path) {
             ASSERT_EQ(symlink((dir + "/victim").c_str(), (dir + "/link").c_str()), 0);
             ASSERT_EQ(rename((dir + "/link").c_str(), path.c_str()), 0);
         },
         true},
        {"another file renamed over the name",
         [](const std::string &dir, const std::string &path) {
             WriteAll(dir + "/other", FromString("other"));
             ASSERT_EQ(rename((dir + "/other").c_str(), path.c_str()), 0);
         },
         false},
        {"the file itself rewritten",
         [](const std::string &, const std::string &path) { WriteAll(path, FromString("rewritten")); },
         false},
        {"the name removed",
         [](const std::string &, const std::string &path) { ASSERT_EQ(unlink(path.c_str()), 0); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "pic.bmp", victim = dir / "victim";
        const Bytes victimBytes = FromString("root:x:0:0:root:/root:/bin/sh\n");
        WriteAll(victim, victimBytes);
        WriteAll(path, Solid(4, 3, kOld));
        std::set<std::string> after;
        onLoaded = [&](const std::string &p) {
            c.change(dir.path(), p);
            after = Names(dir.path());
        };
        Hook hook(AtLoaded);
        EXPECT_EQ(Swap(path), 1);
        onLoaded = nullptr;
        EXPECT_EQ(KLastFailure(), kfChanged);
        EXPECT_STREQ(KFailureText(KLastFailure()), "file changed while it was processed");
        EXPECT_EQ(ReadAll(victim), victimBytes);
        EXPECT_EQ(fs::is_symlink(path), c.nameIsLink);
        EXPECT_EQ(Names(dir.path()), after) << "something was written into the folder";
    }
}

// The folder is renamed away and a link to another folder takes its name.
TEST(Replace, FolderSwappedForALinkIsRefused) {
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "pics").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
    const Bytes original = Solid(5, 2, kOld);
    WriteAll(dir / "pics/pic.bmp", original);
    onLoaded = [&](const std::string &) {
        ASSERT_EQ(rename((dir / "pics").c_str(), (dir / "pics.old").c_str()), 0);
        ASSERT_EQ(symlink("elsewhere", (dir / "pics").c_str()), 0);
    };
    Hook hook(AtLoaded);
    EXPECT_EQ(Swap(dir / "pics/pic.bmp"), 1);
    onLoaded = nullptr;
    EXPECT_EQ(KLastFailure(), kfChanged);
    EXPECT_TRUE(Names(dir / "elsewhere").empty());
    EXPECT_EQ(Names(dir / "pics.old"), std::set<std::string>{"pic.bmp"});
    EXPECT_EQ(ReadAll(dir / "pics.old/pic.bmp"), original);
}

// Every attribute and ACL of the file comes along, and the folder's default
// ACL, which would let a shut-out user read the file, does not; a file
// without an ACL gets none. Both through the swap and through a save of its own.
TEST(Replace, AttributesAndAclKeptAndNotWidened) {
    struct Writer {
        const char *what;
        std::function<bool(const std::string &)> write;
    } writers[] = {
        {"swap", [](const std::string &p) { return Swap(p) == 0; }},
        {"save on its own",
         [](const std::string &p) {
             KRgb image;
             if (image.Load(p.c_str()) != 1) return false;
             for (int y = 0; y < image.height; ++y) {
                 std::memset(image.red[y], 1, image.width);
                 std::memset(image.green[y], 2, image.width);
                 std::memset(image.blue[y], 3, image.width);
             }
             return SaveBmp24(image, p.c_str()) == 1;
         }},
    };
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.what);
        TempDir dir;
        const std::string withAcl = dir / "acl.bmp", plain = dir / "plain.bmp";
        WriteAll(withAcl, Solid(3, 3, kOld));
        WriteAll(plain, Solid(3, 3, kOld));
        ASSERT_EQ(chmod(plain.c_str(), 0600), 0);
        const Bytes fileAcl = Acl({{kUserObj, 6, kNoId},
                                   {kUser, 4, kReader},
                                   {kGroupObj, 4, kNoId},
                                   {kMask, 4, kNoId},
                                   {kOther, 0, kNoId}});
        const Bytes folderDefault = Acl({{kUserObj, 7, kNoId},
                                         {kUser, 7, kShutOut},
                                         {kGroupObj, 5, kNoId},
                                         {kMask, 7, kNoId},
                                         {kOther, 5, kNoId}});
        if (!SetXattr(withAcl, "user.tavelin.note", FromString("keep me")) ||
            !SetXattr(withAcl, "system.posix_acl_access", fileAcl) ||
            !SetXattr(dir.path(), "system.posix_acl_default", folderDefault))
            GTEST_SKIP() << "SKIPPED: this file system takes no user attributes or ACLs here ("
                         << std::strerror(errno) << ")";
        Bytes aclBefore, acl, note;
        ASSERT_TRUE(GetXattr(withAcl, "system.posix_acl_access", aclBefore));
        struct stat before {
        }, after{};
        ASSERT_EQ(stat(withAcl.c_str(), &before), 0);

        ASSERT_TRUE(w.write(withAcl));
        ASSERT_TRUE(w.write(plain));

        EXPECT_EQ(ReadAll(withAcl), Solid(3, 3, kNew));
        ASSERT_TRUE(GetXattr(withAcl, "system.posix_acl_access", acl));
        EXPECT_EQ(acl, aclBefore) << "the file's own ACL changed";
        ASSERT_TRUE(GetXattr(withAcl, "user.tavelin.note", note));
        EXPECT_EQ(note, FromString("keep me"));
        ASSERT_EQ(stat(withAcl.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);

        EXPECT_EQ(ReadAll(plain), Solid(3, 3, kNew));
        EXPECT_FALSE(GetXattr(plain, "system.posix_acl_access", acl)) << "the folder's default ACL stayed";
        EXPECT_EQ(errno, ENODATA);
        ASSERT_EQ(stat(plain.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0600u);
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"acl.bmp", "plain.bmp"}));
    }
}

TEST(Replace, RootKeepsOwnerGroupAndSetIdBits) {
    if (!IsRoot() || !IdsUnused()) GTEST_SKIP() << "SKIPPED: needs root and unused ids " << kOwner;
    TempDir dir;
    const std::string path = dir / "tool.bmp";
    WriteAll(path, Solid(6, 2, kOld));
    ASSERT_EQ(chown(path.c_str(), kOwner, kShared), 0);
    ASSERT_EQ(chmod(path.c_str(), 06755), 0);
    ASSERT_EQ(Swap(path), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kShared);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
    EXPECT_EQ(ReadAll(path), Solid(6, 2, kNew));
}

// A member of the file's group swaps it in a shared group folder: the owner
// stays the owner, the group and mode stay, and no litter is left. A folder
// where the member cannot create a file is refused with the file untouched.
TEST(Replace, GroupMemberInASharedFolder) {
    if (!IsRoot() || !IdsUnused()) GTEST_SKIP() << "SKIPPED: needs root and unused ids " << kOwner;
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string shared = dir / "shared", closed = dir / "closed";
    for (const std::string &f : {shared, closed}) {
        ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
        ASSERT_EQ(chown(f.c_str(), 0, kShared), 0);
    }
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);
    ASSERT_EQ(chmod(closed.c_str(), 0755), 0);
    for (const std::string &f : {shared + "/pic.bmp", closed + "/pic.bmp"}) {
        WriteAll(f, Solid(7, 3, kOld));
        ASSERT_EQ(chown(f.c_str(), kOwner, kShared), 0);
        ASSERT_EQ(chmod(f.c_str(), 0664), 0);
    }
    const ino_t inode = Inode(shared + "/pic.bmp");

    const int status = InChild([&] {
        if (!DropTo(kMember, kMemberGroup, {kShared})) return 10;
        if (Swap(shared + "/pic.bmp") != 0) return 11;
        if (Swap(closed + "/pic.bmp") != 1) return 12;
        return KLastFailure() == kfPermission ? 0 : 13;
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    struct stat st {};
    ASSERT_EQ(stat((shared + "/pic.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
    EXPECT_EQ(st.st_gid, kShared);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(ReadAll(shared + "/pic.bmp"), Solid(7, 3, kNew));
    EXPECT_EQ(Names(shared), std::set<std::string>{"pic.bmp"});
    EXPECT_EQ(ReadAll(closed + "/pic.bmp"), Solid(7, 3, kOld));
    EXPECT_EQ(Names(closed), std::set<std::string>{"pic.bmp"});
}

TEST(Replace, HardLinksSeeTheNewPicture) {
    TempDir dir;
    const std::string a = dir / "a.bmp", b = dir / "b.bmp";
    WriteAll(a, OneBit(9, 4, kOld));
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    const ino_t inode = Inode(a);
    ASSERT_EQ(Swap(a), 0);
    EXPECT_EQ(ReadAll(a), Solid(9, 4, kNew));
    EXPECT_EQ(ReadAll(b), Solid(9, 4, kNew));
    EXPECT_EQ(Inode(a), inode);
    EXPECT_EQ(Inode(b), inode);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.bmp", "b.bmp"}));
}

// The temporary name never lengthens the file's own.
TEST(Replace, LongestNamesSwap) {
    for (size_t length : {250u, 255u}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string name = std::string(length - 4, 'n') + ".bmp";
        WriteAll(dir / name, Solid(2, 2, kOld));
        ASSERT_EQ(Swap(dir / name), 0) << KFailureText(KLastFailure());
        EXPECT_EQ(ReadAll(dir / name), Solid(2, 2, kNew));
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{name});
    }
}

namespace {
int tellParent = -1;
engineseam::Stage waitAt;
// Tells the parent the moment has come, then waits for its signal.
void BlockAt(engineseam::Stage stage, const char *) {
    if (stage != waitAt) return;
    const char byte = 1;
    if (write(tellParent, &byte, 1) != 1) _exit(20);
    for (;;) pause();
}

// Swaps path in a child that guards its signals and holds at `stage`, runs
// whileHeld, sends sig and returns the child's wait status (-1 when it never
// got there).
int InterruptedSwap(const std::string &path, engineseam::Stage stage, int sig, bool unnamed,
                    const std::function<void()> &whileHeld) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        ksig::GuardSignals();
        engineseam::SetUnnamedTemp(unnamed);
        tellParent = pipeFds[1];
        waitAt = stage;
        engineseam::SetStageHook(BlockAt);
        Swap(path);
        _exit(30);
    }
    close(pipeFds[1]);
    char byte = 0;
    const bool held = read(pipeFds[0], &byte, 1) == 1;
    close(pipeFds[0]);
    if (held) whileHeld();
    kill(child, held ? sig : SIGKILL);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !held) return -1;
    return status;
}
}  // namespace

// Where the file system cannot make a file without a name, the temporary
// file has a short random name from the start: every way still ends with the
// new picture and nothing left behind.
TEST(Replace, TemporaryFileNamedFromTheStart) {
    struct Unnamed {
        Unnamed() { engineseam::SetUnnamedTemp(false); }
        ~Unnamed() { engineseam::SetUnnamedTemp(true); }
    } named;
    TempDir dir;
    const std::string single = dir / "single.bmp", a = dir / "a.bmp", b = dir / "b.bmp",
                      fresh = dir / "new.bmp";
    WriteAll(single, Solid(5, 5, kOld));
    ASSERT_EQ(chmod(single.c_str(), 0640), 0);
    WriteAll(a, OneBit(8, 3, kOld));
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    const ino_t singleInode = Inode(single), linkedInode = Inode(a);

    ASSERT_EQ(Swap(single), 0) << KFailureText(KLastFailure());
    ASSERT_EQ(Swap(a), 0) << KFailureText(KLastFailure());
    KRgb image;
    ASSERT_EQ(image.Load(single.c_str()), 1);
    ASSERT_EQ(SaveBmp24(image, fresh.c_str()), 1) << KFailureText(KLastFailure());

    EXPECT_EQ(ReadAll(single), Solid(5, 5, kNew));
    EXPECT_NE(Inode(single), singleInode);  // replaced by a new file
    struct stat st {};
    ASSERT_EQ(stat(single.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadAll(b), Solid(8, 3, kNew));
    EXPECT_EQ(Inode(a), linkedInode);  // overwritten in place
    EXPECT_EQ(ReadAll(fresh), Solid(5, 5, kNew));
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"single.bmp", "a.bmp", "b.bmp", "new.bmp"}));
}

// A real signal while the complete result has its temporary name, before
// any overwrite of the original has begun: the program ends by that signal
// and the temporary file is gone, whichever way it was made and whichever
// way the save was going. (A signal once an overwrite has begun: see the
// command line's tests.)
TEST(Replace, InterruptedRunLeavesNothing) {
    struct Case {
        int sig;
        bool unnamed;
        bool linked;  // on the way to an overwrite in place
    } cases[] = {{SIGTERM, true, false},
                 {SIGINT, true, false},
                 {SIGHUP, true, false},
                 {SIGTERM, false, false},
                 {SIGTERM, true, true}};
    for (const Case &c : cases) {
        const int sig = c.sig;
        SCOPED_TRACE(std::string(strsignal(sig)) + (c.unnamed ? "" : ", named from the start") +
                     (c.linked ? ", in place" : ""));
        TempDir dir;
        const std::string path = dir / "big.bmp";
        const Bytes original = Solid(1000, 300, kOld);
        WriteAll(path, original);
        if (c.linked) {
            ASSERT_EQ(link(path.c_str(), (dir / "other.bmp").c_str()), 0);
        }
        const auto before = Names(dir.path());
        const int status = InterruptedSwap(path, engineseam::Stage::TempNamed, sig, c.unnamed, [&] {
            EXPECT_NE(TempIn(dir.path()), "") << "the test did not reach a named temporary file";
        });
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(Names(dir.path()), before);
        EXPECT_EQ(ReadAll(path), original);
    }
}

// A file size limit makes every write past 16 KiB fail (EFBIG): on the
// rename path and on the overwrite path (hard link) nothing is lost and
// nothing left behind.
TEST(Replace, FailedWriteLosesNothingOnEitherPath) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "overwrite in place" : "rename");
        TempDir dir;
        const std::string path = dir / "big.bmp";
        const Bytes original = OneBit(400, 300, kOld);  // 15 kB, 360 kB as 24-bit
        WriteAll(path, original);
        if (linked) {
            ASSERT_EQ(link(path.c_str(), (dir / "other.bmp").c_str()), 0);
        }
        const auto before = Names(dir.path());
        const int status = InChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16384, 16384};
            setrlimit(RLIMIT_FSIZE, &limit);
            return Swap(path) == 1 && KLastFailure() == kfNoSpace ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported as no space";
        EXPECT_EQ(ReadAll(path), original);
        EXPECT_EQ(Names(dir.path()), before);
    }
}

namespace {
std::function<void()> beforeOverwrite;
void AtOverwrite(engineseam::Stage stage, const char *) {
    if (stage == engineseam::Stage::OverwriteNext && beforeOverwrite) beforeOverwrite();
}
}  // namespace

// The overwrite fails (the file size limit drops once the copy is complete):
// the copy takes the name as a new file, which is a failure of its own that
// says how far the other links got or what the new file could not keep, in
// English and wholly in Japanese; when even that rename fails, the copy is
// kept and named.
TEST(Replace, FailedOverwriteBecomesANewFileOrAKeptCopy) {
    const Bytes original = Solid(300, 100, kOld), result = Solid(300, 100, kNew);  // 90 kB each
    const char *const kWritten = "written as a new file (overwrite failed: no space left on the device); ";
    const char *const kWrittenJa =
        "新しいファイルとして書き込みました（上書きに失敗: ディスクの空きが足りません）。";
    struct Case {
        const char *what;
        bool linked;       // b.bmp is a second link (else a single link the member cannot own)
        rlim_t limit;      // file size limit from the overwrite on
        bool nameBlocked;  // the name becomes a folder, so no rename can replace it
        KFailure reason;
        std::string text;
        std::string textJa;
        bool linkUntouched;
    } cases[] = {
        {"links partly written", true, 32768, false, kfWrittenAsNew,
         kWritten + std::string("its other hard links hold a partly written picture"),
         kWrittenJa + std::string("ほかのハードリンク: 途中まで書き込まれた画像になっています"), false},
        {"links not touched", true, 0, false, kfWrittenAsNew,
         kWritten + std::string("its other hard links were not touched"),
         kWrittenJa + std::string("ほかのハードリンク: 書き換えられていません"), true},
        {"owner lost", false, 32768, false, kfWrittenAsNew,
         kWritten + std::string("its owner could not be kept"),
         kWrittenJa + std::string("保てなかったもの: 所有者"), false},
        {"copy kept", true, 32768, true, kfCopyKept, "could not be overwritten; the complete result was kept",
         "上書きできませんでした。完全な結果は別のファイルに残してあります", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.linked && (!IsRoot() || !IdsUnused())) {
            std::printf("[  SKIPPED ] %s: needs root and unused ids\n", c.what);
            continue;
        }
        TempDir dir;
        const std::string a = dir / "a.bmp", b = dir / "b.bmp";
        WriteAll(a, original);
        if (c.linked) {
            ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
        } else {
            // The member may write the file and make files in the folder, but
            // cannot give a new file the owner's id.
            ASSERT_EQ(chown(dir.path().c_str(), 0, kShared), 0);
            ASSERT_EQ(chmod(dir.path().c_str(), 02775), 0);
            ASSERT_EQ(chown(a.c_str(), kOwner, kShared), 0);
            ASSERT_EQ(chmod(a.c_str(), 0664), 0);
        }
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const int status = InChild([&] {
            if (!c.linked && !DropTo(kMember, kMemberGroup, {kShared})) return 40;
            signal(SIGXFSZ, SIG_IGN);
            beforeOverwrite = [&] {
                if (c.nameBlocked &&
                    (rename(a.c_str(), (dir / "moved.bmp").c_str()) != 0 || mkdir(a.c_str(), 0755) != 0))
                    _exit(41);
                const rlimit limit{c.limit, c.limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            };
            Hook hook(AtOverwrite);
            const int result = Swap(a);
            const std::string report = std::to_string(result) + "\n" + std::to_string(KLastFailure()) + "\n" +
                                       KLastFailureText() + "\n" + KLastFailureTextJa() + "\n" + KKeptCopy();
            return write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size())
                       ? 0
                       : 42;
        });
        close(pipeFds[1]);
        char buffer[4096] = {};
        ASSERT_GE(read(pipeFds[0], buffer, sizeof buffer - 1), 0);
        close(pipeFds[0]);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        std::istringstream report(buffer);
        std::string outcome, reason, text, textJa, kept;
        std::getline(report, outcome);
        std::getline(report, reason);
        std::getline(report, text);
        std::getline(report, textJa);
        std::getline(report, kept);
        EXPECT_EQ(outcome, "1") << "a file not overwritten is never done";
        EXPECT_EQ(reason, std::to_string(c.reason));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(textJa, c.textJa);
        if (c.nameBlocked) {
            ASSERT_EQ(fs::path(kept).parent_path(), fs::path(dir.path()));
            EXPECT_EQ(fs::path(kept).filename().string().size(), 15u);
            EXPECT_EQ(ReadAll(kept), result);
            continue;
        }
        EXPECT_EQ(kept, "");
        EXPECT_EQ(ReadAll(a), result);
        if (c.linked) {
            EXPECT_NE(Inode(a), Inode(b));
            EXPECT_EQ(ReadAll(b) == original, c.linkUntouched);
            EXPECT_NE(ReadAll(b), result);
            EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.bmp", "b.bmp"}));
        } else {
            struct stat st {};
            ASSERT_EQ(stat(a.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kMember);
            EXPECT_EQ(st.st_gid, kShared);
            EXPECT_EQ(st.st_mode & 07777, 0664u);
            EXPECT_EQ(Names(dir.path()), std::set<std::string>{"a.bmp"});
        }
    }
}

namespace {
// Descriptors open in this process.
size_t OpenDescriptors() {
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
}

// The ways a save goes: to a new name, by exchange, by overwriting a file
// with a second link; each with the temporary file made without a name and
// with a name from the start.
struct SavePath {
    const char *what;
    bool exists, linked, unnamed;
};
const SavePath kSavePaths[] = {
    {"new file", false, false, true}, {"new file, named temporary", false, false, false},
    {"exchange", true, false, true},  {"exchange, named temporary", true, false, false},
    {"overwrite", true, true, true},  {"overwrite, named temporary", true, true, false},
};

struct UnnamedTemp {
    explicit UnnamedTemp(bool unnamed) { engineseam::SetUnnamedTemp(unnamed); }
    ~UnnamedTemp() { engineseam::SetUnnamedTemp(true); }
};
}  // namespace

// A producer that gives up halfway, having recorded why or after a write
// failed: the original stays as it was and no temporary file or ticket is left.
TEST(Replace, ProducerFailingHalfwayLeavesTheOriginal) {
    const Bytes original = Solid(40, 30, kOld);
    for (const SavePath &p : kSavePaths) {
        for (bool writeFails : {false, true}) {
            SCOPED_TRACE(std::string(p.what) + (writeFails ? ", a write fails" : ", the producer refuses"));
            TempDir dir;
            const std::string path = dir / "pic.bmp";
            if (p.exists) WriteAll(path, original);
            if (p.linked) {
                ASSERT_EQ(link(path.c_str(), (dir / "other.bmp").c_str()), 0);
            }
            const auto before = Names(dir.path());
            const int status = InChild([&] {
                UnnamedTemp unnamed(p.unnamed);
                signal(SIGXFSZ, SIG_IGN);
                kreplace::Target target;
                if (!target.ResolveForSave(path.c_str())) return 60;
                const size_t descriptors = OpenDescriptors();
                const int saved = target.Save([&](kfile::BlockWriter &out) {
                    const Bytes half(64 * 1024, 0x5A);
                    if (writeFails) {
                        const rlimit limit{16384, 16384};
                        setrlimit(RLIMIT_FSIZE, &limit);
                        while (out.Write(half.data(), half.size())) {
                        }
                        return false;
                    }
                    out.Write(half.data(), half.size());
                    return kfile::Fail(kfTruncated) != 0;
                });
                if (saved != 0) return 61;
                if (KLastFailure() != (writeFails ? kfNoSpace : kfTruncated)) return 62;
                return engineseam::TicketsHeld() == 0 && OpenDescriptors() == descriptors ? 0 : 63;
            });
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(Names(dir.path()), before);
            if (p.exists) {
                EXPECT_EQ(ReadAll(path), original);
            }
        }
    }
}

namespace {
long failAllocation = -1;
void FailAfterLoad(engineseam::Stage stage, const char *) {
    if (stage == engineseam::Stage::Loaded) allocationsLeft = failAllocation;
}
}  // namespace

// Each allocation the save makes fails in turn: every time the swap reports
// not enough memory, the original is as it was, and no temporary file,
// ticket or descriptor is left. Then one more run, where none fails, swaps.
TEST(Replace, AllocationFailureInTheSaveLeavesNothing) {
    const Bytes original = OneBit(50, 20, kOld);
    for (const SavePath &p : kSavePaths) {
        if (!p.exists) continue;  // the swap saves over what it read
        SCOPED_TRACE(p.what);
        UnnamedTemp unnamed(p.unnamed);
        Hook hook(FailAfterLoad);
        TempDir dir;
        const std::string path = dir / "pic.bmp";
        WriteAll(path, original);
        if (p.linked) {
            ASSERT_EQ(link(path.c_str(), (dir / "other.bmp").c_str()), 0);
        }
        const auto before = Names(dir.path());
        const size_t descriptors = OpenDescriptors();
        int result = 1;
        for (failAllocation = 0; result != 0 && failAllocation < 1000; ++failAllocation) {
            SCOPED_TRACE(failAllocation);
            result = Swap(path);
            const bool failed = allocationRefused;
            allocationsLeft = -1;
            allocationRefused = false;
            if (result == 0) {
                EXPECT_FALSE(failed) << "a failed allocation went unnoticed";
                break;
            }
            ASSERT_TRUE(failed) << KLastFailureText();
            EXPECT_EQ(KLastFailure(), kfNoMemory);
            EXPECT_EQ(ReadAll(path), original);
            EXPECT_EQ(Names(dir.path()), before);
            EXPECT_EQ(engineseam::TicketsHeld(), 0u);
            EXPECT_EQ(OpenDescriptors(), descriptors);
        }
        EXPECT_EQ(result, 0);
        EXPECT_GT(failAllocation, 2) << "the save allocates, so some runs must fail";
        EXPECT_EQ(ReadAll(path), Solid(50, 20, kNew));
    }
    failAllocation = -1;
}

// A small tmpfs that cannot hold the result: on the rename path, on the
// overwrite path, and where the overwrite would have to grow the original,
// the original stays whole and no temporary file remains.
TEST(Replace, FullDiskLosesNothing) {
    if (!IsRoot()) GTEST_SKIP() << "SKIPPED: mounting a small tmpfs needs root";
    struct Case {
        const char *what;
        const char *size;
        Bytes picture;
        bool linked;
    } cases[] = {
        {"rename", "256k", Solid(300, 200, kOld), false},                 // 180 kB twice does not fit
        {"overwrite", "256k", Solid(300, 200, kOld), true},               // nor does its copy
        {"overwrite that grows", "1200k", OneBit(512, 512, kOld), true},  // 33 kB grows to 786 kB
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        SmallDisk disk(dir.path(), c.size);
        if (!disk.mounted()) GTEST_SKIP() << "SKIPPED: cannot mount a tmpfs here (" << disk.error() << ")";
        const std::string path = dir / "pic.bmp";
        WriteAll(path, c.picture);
        if (c.linked) {
            ASSERT_EQ(link(path.c_str(), (dir / "other.bmp").c_str()), 0);
        }
        const auto before = Names(dir.path());
        EXPECT_EQ(Swap(path), 1);
        EXPECT_EQ(KLastFailure(), kfNoSpace);
        EXPECT_STREQ(KFailureText(KLastFailure()), "no space left on the device");
        EXPECT_EQ(ReadAll(path), c.picture);
        EXPECT_EQ(Names(dir.path()), before);
    }
}

// A sparse file whose header promises a picture whose 24-bit output would
// pass 4 GiB is refused before any plane is allocated.
TEST(Replace, HugeOutputRefusedBeforeThePlanes) {
    struct Case {
        const char *what;
        std::string header;
        uint64_t length;
    } cases[] = {
        {"1-bit BMP 40000 x 40000", "", 62 + uint64_t{5000} * 40000},
        {"PGM 60000 x 60000", "P5\n60000 60000\n255\n", 0},
    };
    {
        Bytes bmp = OneBit(1, 1, kOld);
        bmp.resize(62);
        PutU32(bmp, 18, 40000);
        PutU32(bmp, 22, 40000);
        PutU32(bmp, 2, static_cast<uint32_t>(cases[0].length));
        cases[0].header.assign(bmp.begin(), bmp.end());
        cases[1].length = cases[1].header.size() + uint64_t{60000} * 60000;
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "giant";
        WriteAll(path, FromString(c.header));
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.length)), 0);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const int status = InChild([&] {
            rusage start{}, end{};
            getrusage(RUSAGE_SELF, &start);
            const int result = Swap(path);
            getrusage(RUSAGE_SELF, &end);
            const long grewKiB = end.ru_maxrss - start.ru_maxrss;
            if (write(pipeFds[1], &grewKiB, sizeof grewKiB) != sizeof grewKiB) return 50;
            return result == 1 && KLastFailure() == kfTooLarge ? 0 : 51;
        });
        close(pipeFds[1]);
        long grewKiB = -1;
        ASSERT_EQ(read(pipeFds[0], &grewKiB, sizeof grewKiB), static_cast<ssize_t>(sizeof grewKiB));
        close(pipeFds[0]);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "not refused for its dimensions";
        EXPECT_LT(grewKiB, 16 * 1024) << "peak memory grew by " << grewKiB << " KiB";
        std::printf("[   INFO   ] %s: peak memory grew by %ld KiB\n", c.what, grewKiB);
        EXPECT_EQ(fs::file_size(path), c.length);
        EXPECT_EQ(Names(dir.path()), std::set<std::string>{"giant"});
    }
}

namespace {

const KColourRule kRule = KColourRule::Swap(10, 20, 30, 1, 2, 3);

// A chain of folders deeper than one path may reach: made, read and emptied
// through folder handles, as the engine has to reach it.
class DeepTree {
public:
    DeepTree(const std::string &root, const std::string &piece, int depth) : root_(root), piece_(piece) {
        fd_ = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        path_ = root;
        for (int i = 0; i < depth && fd_ >= 0; ++i) {
            const int next = mkdirat(fd_, piece.c_str(), 0755) == 0
                                 ? openat(fd_, piece.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            close(fd_);
            fd_ = next;
            path_ += "/" + piece;
        }
    }
    ~DeepTree() {
        if (fd_ >= 0) close(fd_);
        RemoveBelow(root_);
    }
    bool made() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The deepest folder's path, and a name in it.
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    void Write(const std::string &name, const Bytes &bytes) const {
        const int f = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(f, 0) << std::strerror(errno);
        ASSERT_EQ(write(f, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(f);
    }
    Bytes Read(const std::string &name) const {
        Bytes bytes;
        const int f = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
        if (f < 0) return bytes;
        unsigned char buffer[65536];
        for (ssize_t n; (n = read(f, buffer, sizeof buffer)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        close(f);
        return bytes;
    }
    std::set<std::string> Names() const { return NamesAt(fd_); }
    struct stat Stat(const std::string &name) const {
        struct stat st {};
        fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        return st;
    }

    static std::set<std::string> NamesAt(int folder) {
        std::set<std::string> names;
        DIR *d = fdopendir(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!d) return names;
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        closedir(d);
        return names;
    }

private:
    // Empties root however deep it goes, holding one folder at a time.
    static void RemoveBelow(const std::string &root) {
        int at = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::vector<std::string> down;
        while (at >= 0) {
            std::string folder;
            for (const std::string &name : NamesAt(at)) {
                struct stat st {};
                if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                    folder = name;
                else
                    unlinkat(at, name.c_str(), 0);
            }
            const int next = folder.empty() ? (down.empty() ? -1 : openat(at, "..", O_RDONLY | O_DIRECTORY))
                                            : openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY);
            close(at);
            if (!folder.empty()) {
                down.push_back(folder);
            } else if (!down.empty()) {
                unlinkat(next, down.back().c_str(), AT_REMOVEDIR);
                down.pop_back();
            }
            at = next;
        }
    }

    std::string root_, piece_, path_;
    int fd_ = -1;
};

struct Tree {
    const char *what;
    std::string piece;
    int depth;
};
const Tree kDeepTrees[] = {{"20 folders of 245 characters", std::string(245, 'd'), 20},
                           {"3000 folders of one letter", "a", 3000}};

}  // namespace

// A file deeper than PATH_MAX lets one path reach is loaded, counted, peeked
// at and swapped in either mode, with every guarantee of a file near the
// root: the exchange, the overwrite of a hard-linked file, a link followed
// once, the backup, and no litter.
TEST(Replace, FilesPastPathMaxWorkAsAnyOther) {
    const Bytes original = Solid(6, 4, kOld), result = Solid(6, 4, kNew);
    for (const Tree &tree : kDeepTrees) {
        SCOPED_TRACE(tree.what);
        TempDir dir;
        DeepTree deep(dir.path(), tree.piece, tree.depth);
        ASSERT_TRUE(deep.made()) << std::strerror(errno);
        ASSERT_GT(deep.path().size(), size_t{PATH_MAX});
        const std::string pic = deep / "pic.bmp";

        deep.Write("pic.bmp", original);
        KRgb image;
        ASSERT_TRUE(KLoad(image, pic.c_str()).Ok()) << KLoad(image, pic.c_str()).Text();
        EXPECT_EQ(image.width, 6);
        int32_t width = 0, height = 0;
        ASSERT_TRUE(KPeek(pic.c_str(), width, height).Ok());
        EXPECT_EQ(height, 4);
        KSwapCount count;
        ASSERT_TRUE(KCountFile(pic.c_str(), kRule, ksmDefault, count).Ok());
        EXPECT_EQ(count.first, 24u);
        EXPECT_EQ(count.writeRefused, kfNone);
        EXPECT_EQ(deep.Read("pic.bmp"), original);
        // The same file by a short way and the long one: one key.
        const std::string shortWay = "/proc/self/fd/" + std::to_string(deep.fd()) + "/pic.bmp";
        EXPECT_EQ(KFileKey(pic), KFileKey(shortWay));
        EXPECT_EQ(KFileKey(pic)[0], 'i');

        for (KSwapMode mode : {ksmDefault, ksmKeep}) {
            SCOPED_TRACE(mode == ksmKeep ? "keep mode" : "24-bit");
            deep.Write("pic.bmp", original);
            const ino_t before = deep.Stat("pic.bmp").st_ino;
            const KOutcome swapped = KSwapFile(pic.c_str(), kRule, mode);
            ASSERT_TRUE(swapped.Ok()) << swapped.Text();
            EXPECT_EQ(deep.Read("pic.bmp"), result);
            EXPECT_NE(deep.Stat("pic.bmp").st_ino, before) << "not exchanged";
            EXPECT_EQ(deep.Names(), std::set<std::string>{"pic.bmp"});
        }

        // A second link: overwritten in place, both names see the result.
        deep.Write("pic.bmp", original);
        ASSERT_EQ(linkat(deep.fd(), "pic.bmp", deep.fd(), "other.bmp", 0), 0);
        const ino_t linked = deep.Stat("pic.bmp").st_ino;
        ASSERT_TRUE(KSwapFile(pic.c_str(), kRule).Ok()) << KLastFailureText();
        EXPECT_EQ(deep.Read("other.bmp"), result);
        EXPECT_EQ(deep.Stat("pic.bmp").st_ino, linked);
        ASSERT_EQ(unlinkat(deep.fd(), "other.bmp", 0), 0);

        // A link named by the user: the link stays, its target changes.
        deep.Write("pic.bmp", original);
        ASSERT_EQ(symlinkat("pic.bmp", deep.fd(), "link.bmp"), 0);
        ASSERT_TRUE(KSwapFile((deep / "link.bmp").c_str(), kRule).Ok()) << KLastFailureText();
        EXPECT_TRUE(S_ISLNK(deep.Stat("link.bmp").st_mode));
        EXPECT_EQ(deep.Read("pic.bmp"), result);
        ASSERT_EQ(unlinkat(deep.fd(), "link.bmp", 0), 0);

        // A backup, beside the file.
        deep.Write("pic.bmp", original);
        ASSERT_TRUE(KSwapFile(pic.c_str(), kRule, ksmDefault, nullptr, ".orig").Ok()) << KLastFailureText();
        EXPECT_EQ(deep.Read("pic.bmp.orig"), original);
        EXPECT_EQ(deep.Read("pic.bmp"), result);
        EXPECT_EQ(deep.Names(), (std::set<std::string>{"pic.bmp", "pic.bmp.orig"}));
    }
}

// What a path names decides the reason, the same through the swap, the dry
// run and the glance; whatever is there is left as it was, and nothing waits.
TEST(Replace, EachKindOfPathIsRefusedWithItsOwnReason) {
    TempDir dir;
    const Bytes original = Solid(2, 2, kOld);
    WriteAll(dir / "pic.bmp", original);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = dir / "sock.bmp";
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(symlink("nowhere.bmp", (dir / "dangling.bmp").c_str()), 0);
    ASSERT_EQ(symlink("folder", (dir / "folder-link").c_str()), 0);
    WriteAll(dir / "secret.bmp", original);
    ASSERT_EQ(chmod((dir / "secret.bmp").c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    struct Case {
        std::string path;
        KFailure why;
        bool stranger;  // asked by a user who may not read it
    } cases[] = {
        {dir / "missing.bmp", kfNotFound, false},
        {dir / "no/such/folder/pic.bmp", kfNotFound, false},
        {dir / "pic.bmp/inside.bmp", kfNotFound, false},
        {dir / "dangling.bmp", kfNotFound, false},
        {dir / "folder", kfIsFolder, false},
        {dir / "folder/", kfIsFolder, false},
        {dir / "folder-link", kfIsFolder, false},
        {"/", kfIsFolder, false},
        {dir / "pipe.bmp", kfNotRegular, false},
        {sockPath, kfNotRegular, false},
        {"/dev/null", kfNotRegular, false},
        {dir / std::string(300, 'n'), kfNameTooLong, false},
        {dir / (std::string(5000, 'n') + "/pic.bmp"), kfNameTooLong, false},
        {dir / "secret.bmp", kfPermission, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.substr(0, 120));
        if (c.stranger && (!IsRoot() || !IdsUnused())) {
            std::printf("[  SKIPPED ] %s: needs root and unused ids\n", c.path.c_str());
            continue;
        }
        const int status = InChild([&] {
            if (c.stranger && !DropTo(kShutOut, kShutOut, {})) return 100;
            KSwapCount count;
            int32_t width = 0, height = 0;
            const KFailure reasons[] = {KSwapFile(c.path.c_str(), kRule).Reason(),
                                        KCountFile(c.path.c_str(), kRule, ksmKeep, count).Reason(),
                                        KPeek(c.path.c_str(), width, height).Reason()};
            for (KFailure r : reasons)
                if (r != c.why) return static_cast<int>(r);
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a reason " << WEXITSTATUS(status) << " instead of " << c.why;
    }
    close(sock);
    EXPECT_EQ(ReadAll(dir / "pic.bmp"), original);
    EXPECT_EQ(ReadAll(dir / "secret.bmp"), original);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"pic.bmp", "folder", "pipe.bmp", "sock.bmp",
                                                        "dangling.bmp", "folder-link", "secret.bmp"}));
    EXPECT_TRUE(Names(dir / "folder").empty());
}

namespace {
std::function<void(engineseam::Stage)> onStage;
void AtStage(engineseam::Stage stage, const char *) {
    if (onStage) onStage(stage);
}
}  // namespace

// While the result is written, the folder is renamed away and a new, empty
// one takes its name: the result goes nowhere, neither into the folder the
// file was read from nor into the one its path now names. Near the root and
// past PATH_MAX, by exchange and by overwrite.
TEST(Replace, FolderRenamedAndReplacedMidSaveWritesNothing) {
    const Bytes original = Solid(5, 3, kOld);
    const Tree trees[] = {{"near the root", "", 0}, kDeepTrees[0]};
    for (const Tree &tree : trees) {
        for (bool linked : {false, true}) {
            SCOPED_TRACE(std::string(tree.what) + (linked ? ", overwrite" : ", exchange"));
            TempDir dir;
            DeepTree deep(dir.path(), tree.piece, tree.depth);
            ASSERT_TRUE(deep.made());
            ASSERT_EQ(mkdirat(deep.fd(), "sub", 0755), 0);
            const int sub = openat(deep.fd(), "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(sub, 0);
            const std::string name = "a.bmp";
            {
                const int f = openat(sub, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                ASSERT_EQ(write(f, original.data(), original.size()), static_cast<ssize_t>(original.size()));
                close(f);
            }
            if (linked) {
                ASSERT_EQ(linkat(sub, "a.bmp", sub, "b.bmp", 0), 0);
            }
            const std::set<std::string> before = DeepTree::NamesAt(sub);
            bool moved = false;
            onStage = [&](engineseam::Stage stage) {
                if (stage != engineseam::Stage::TempNamed || moved) return;
                moved = renameat(deep.fd(), "sub", deep.fd(), "sub2") == 0 &&
                        mkdirat(deep.fd(), "sub", 0755) == 0;
            };
            Hook hook(AtStage);
            const KOutcome outcome = KSwapFile((deep / "sub/a.bmp").c_str(), kRule);
            onStage = nullptr;
            ASSERT_TRUE(moved);
            EXPECT_EQ(outcome.Reason(), kfChanged) << outcome.Text();
            EXPECT_EQ(DeepTree::NamesAt(sub), before) << "the folder read from was written to";
            const int fresh = openat(deep.fd(), "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            EXPECT_TRUE(DeepTree::NamesAt(fresh).empty()) << "the folder now named was written to";
            close(fresh);
            const int f = openat(sub, "a.bmp", O_RDONLY | O_CLOEXEC);
            Bytes now(original.size() + 1);
            EXPECT_EQ(read(f, now.data(), now.size()), static_cast<ssize_t>(original.size()));
            now.resize(original.size());
            EXPECT_EQ(now, original);
            close(f);
            close(sub);
        }
    }
}

// The file is deleted or renamed while it is processed, at each stage of
// the save, by exchange and by overwrite: always "file changed while it was
// processed", and no temporary file stays.
TEST(Replace, FileTakenAwayMidSaveIsAChangedFile) {
    using engineseam::Stage;
    const Bytes original = Solid(700, 600, kOld);  // more than one block of the overwrite
    struct Case {
        const char *what;
        Stage stage;
        bool linked;
    } cases[] = {
        {"loaded", Stage::Loaded, false},
        {"exchange next", Stage::TempNamed, false},
        {"overwrite: loaded", Stage::Loaded, true},
        {"overwrite: copy named", Stage::TempNamed, true},
        {"overwrite: original next", Stage::OverwriteNext, true},
        {"overwrite: first block written", Stage::Overwriting, true},
    };
    for (const Case &c : cases) {
        for (bool deleted : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (deleted ? ", deleted" : ", renamed"));
            TempDir dir;
            const std::string path = dir / "pic.bmp";
            WriteAll(path, original);
            if (c.linked) {
                ASSERT_EQ(link(path.c_str(), (dir / "other.bmp").c_str()), 0);
            }
            bool done = false;
            onStage = [&](Stage stage) {
                if (stage != c.stage || done) return;
                done = deleted ? unlink(path.c_str()) == 0
                               : rename(path.c_str(), (dir / "moved.bmp").c_str()) == 0;
            };
            Hook hook(AtStage);
            const KOutcome outcome = KSwapFile(path.c_str(), kRule);
            onStage = nullptr;
            ASSERT_TRUE(done);
            EXPECT_EQ(outcome.Reason(), kfChanged) << outcome.Text();
            EXPECT_FALSE(fs::exists(path)) << "the name was given a file";
            EXPECT_EQ(TempIn(dir.path()), "");
            if (!deleted && (c.stage == Stage::Loaded || !c.linked || c.stage == Stage::TempNamed)) {
                EXPECT_EQ(ReadAll(dir / "moved.bmp"), original) << "refused before any write";
            }
        }
    }
}

// The backup has the times the original had before the run read it.
TEST(Replace, BackupKeepsTheOriginalsAccessAndModificationTimes) {
    for (bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "overwrite" : "exchange");
        TempDir dir;
        const std::string path = dir / "pic.bmp";
        WriteAll(path, Solid(4, 4, kOld));
        if (linked) {
            ASSERT_EQ(link(path.c_str(), (dir / "other.bmp").c_str()), 0);
        }
        const timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ASSERT_TRUE(KSwapFile(path.c_str(), kRule, ksmDefault, nullptr, ".orig").Ok()) << KLastFailureText();
        struct stat st {};
        ASSERT_EQ(stat((dir / "pic.bmp.orig").c_str(), &st), 0);
        EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
        EXPECT_EQ(st.st_atim.tv_nsec, times[0].tv_nsec);
        EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
        EXPECT_EQ(ReadAll(dir / "pic.bmp.orig"), Solid(4, 4, kOld));
    }
}

// A glance made to plan a run with backups must not move the access time
// that a backup then copies: where only the owner could keep it, a user
// who is not the owner gets no answer and the file is not read.
TEST(Replace, AGlanceThatCannotKeepTheAccessTimeReadsNothing) {
    if (!IsRoot() || !IdsUnused()) GTEST_SKIP() << "needs root and unused ids to act as another user";
    TempDir dir;
    const std::string path = dir / "pic.bmp";
    WriteAll(path, Solid(4, 4, kOld));
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const int status = InChild([&] {
        if (!DropTo(kReader, kReader, {})) return 10;
        int32_t width = 0, height = 0;
        if (KPeek(path.c_str(), width, height, true).Reason() != kfPermission) return 11;
        if (!KPeek(path.c_str(), width, height).Ok() || width != 4 || height != 4) return 12;
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The owner's glance keeps it, and reads.
    int32_t width = 0, height = 0;
    struct stat st {};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(KPeek(path.c_str(), width, height, true).Ok());
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(width, 4);
}
