#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KFile.h"
#include "os/KSignals.h"
#include "os/ReplaceParts.h"
#include "os/Seams.h"
#include "os/posix/LoadFile.h"
#include "os/posix/LongPath.h"

namespace kreplace {

namespace {

constexpr char kAclAccess[] = "system.posix_acl_access";
constexpr size_t kChunk = size_t{1} << 20;

// A descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

KFailure FailureOf(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kfNoSpace;
        case EACCES:
        case EPERM:
            return kfPermission;
        case EROFS:
            return kfReadOnlyFs;
        case ENAMETOOLONG:
            return kfNameTooLong;
        case ENOMEM:
            return kfNoMemory;
        case ENOENT:
            // Every name a save uses was there when it began: one gone
            // since (the file, its folder) was taken away meanwhile.
            return kfChanged;
        default:
            return kfCannotWrite;
    }
}

bool SameTime(const timespec &a, const timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file with the same content as when it was recorded.
bool SameContent(const struct stat &now, const struct stat &then) {
    return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
           SameTime(now.st_mtim, then.st_mtim) && (now.st_mode & S_IFMT) == (then.st_mode & S_IFMT);
}

// The same file, not touched at all since it was recorded.
bool Unchanged(const struct stat &now, const struct stat &then) {
    return SameContent(now, then) && SameTime(now.st_ctim, then.st_ctim);
}

// Whether path still leads to the folder held as folder; the path may be
// longer than PATH_MAX.
bool LeadsTo(const std::string &path, int folder) {
    struct stat held, named;
    if (fstat(folder, &held) != 0) return false;
    // A short path is looked up in one call; a long one a piece at a time.
    if (path.size() < PATH_MAX) {
        if (stat(path.c_str(), &named) != 0 || !S_ISDIR(named.st_mode)) return false;
    } else {
        const Fd reached(kfile::OpenLong(AT_FDCWD, path, O_PATH | O_DIRECTORY));
        if (!reached || fstat(reached.get(), &named) != 0) return false;
    }
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A short name, whatever the length of the file's own name.
void RandomName(char (&name)[ksig::kNameMax + 1]) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 2654435761u ^ static_cast<uint64_t>(getpid());
        for (unsigned char &b : bytes) b = static_cast<unsigned char>(mix >>= 7);
    }
    std::memcpy(name, ".tavelin-", 9);
    for (int i = 0; i < 6; ++i) name[9 + i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    name[15] = '\0';
}

// Gives the unnamed file fd a name in folder; 0 or the errno.
int LinkTo(int fd, int folder, const char *name) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    if (error != ENOENT) return error;  // ENOENT: no /proc here
    return linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Syncs of one folder asked for at once are joined. A sync that starts after
// a change covers it, so a caller whose change the sync in progress may have
// missed waits for it to end and then starts the next one, which covers
// every change asked about meanwhile. The file system runs a folder's syncs
// one at a time; small files replaced in one folder by many jobs then cost a
// few syncs of it instead of one each. Nothing here allocates: it runs after
// the exchange, where a failure could no longer leave the original.
class FolderSyncs {
public:
    bool Sync(int fd) {
        struct stat st;
        if (fstat(fd, &st) != 0) return Plain(fd);
        std::unique_lock<std::mutex> lock(mutex_);
        Folder *folder = Take(st.st_dev, st.st_ino);
        if (!folder) {
            lock.unlock();
            return Plain(fd);  // more folders at once than slots
        }
        const uint64_t ticket = ++folder->asked;
        bool ok = true;
        while (ok && folder->covered < ticket) {
            if (folder->running) {
                folder->ended.wait(lock);
                continue;
            }
            folder->running = true;
            const uint64_t covers = folder->asked;
            lock.unlock();
            ok = Plain(fd);
            lock.lock();
            folder->running = false;
            if (ok && covers > folder->covered) folder->covered = covers;
            folder->ended.notify_all();
        }
        --folder->callers;
        return ok;
    }

private:
    static bool Plain(int fd) { return fsync(fd) == 0 || errno == EINVAL; }
    struct Folder {
        dev_t dev = 0;
        ino_t ino = 0;
        unsigned callers = 0;  // 0: the slot is free
        uint64_t asked = 0;    // tickets given: changes that want a sync
        uint64_t covered = 0;  // every ticket up to this one is durable
        bool running = false;
        std::condition_variable ended;
    };
    // The folder's slot with this caller counted in; nullptr when every slot
    // holds another folder.
    Folder *Take(dev_t dev, ino_t ino) {
        Folder *spare = nullptr;
        for (Folder &f : folders_) {
            if (f.callers > 0 && f.dev == dev && f.ino == ino) {
                ++f.callers;
                return &f;
            }
            if (f.callers == 0 && !spare) spare = &f;
        }
        if (!spare) return nullptr;
        spare->dev = dev;
        spare->ino = ino;
        spare->callers = 1;
        spare->asked = spare->covered = 0;
        spare->running = false;
        return spare;
    }
    std::mutex mutex_;
    Folder folders_[64];
};

// Makes the folder's entries durable. A folder that cannot be opened for
// reading is synced with its whole file system.
bool SyncFolder(int folder, int anyFd) {
    const Fd fd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return syncfs(anyFd) == 0;
    // Made in place on first use and never destroyed: jobs may still sync
    // while the program exits.
    alignas(FolderSyncs) static unsigned char storage[sizeof(FolderSyncs)];
    static FolderSyncs &syncs = *new (storage) FolderSyncs;
    return syncs.Sync(fd.get());
}

// Copies every extended attribute (the ACL among them) of from onto to, and
// removes an ACL that to took from its folder's default and from lacks. False
// when any of it could not be done.
bool CarryAttributes(int from, int to) {
    std::vector<char> list;
    ssize_t size;
    while ((size = flistxattr(from, nullptr, 0)) >= 0) {
        list.resize(static_cast<size_t>(size) + 1);
        size = flistxattr(from, list.data(), list.size());
        if (size >= 0 || errno != ERANGE) break;  // ERANGE: grew meanwhile
    }
    if (size < 0) return errno == ENOTSUP;  // no attributes on this file system
    bool ok = true, hasAcl = false;
    std::vector<char> value;
    for (const char *name = list.data(); name < list.data() + size; name += std::strlen(name) + 1) {
        hasAcl = hasAcl || std::strcmp(name, kAclAccess) == 0;
        ssize_t length = fgetxattr(from, name, nullptr, 0);
        if (length >= 0) {
            value.resize(static_cast<size_t>(length) + 1);
            length = fgetxattr(from, name, value.data(), value.size());
        }
        if (length < 0) {
            ok = ok && errno == ENODATA;  // ENODATA: removed meanwhile
            continue;
        }
        ok = fsetxattr(to, name, value.data(), static_cast<size_t>(length), 0) == 0 && ok;
    }
    if (!hasAcl && fremovexattr(to, kAclAccess) != 0 && errno != ENODATA && errno != ENOTSUP) ok = false;
    return ok;
}

// Gives the new file the original's owner, group, attributes, ACL and mode,
// in that order: a change of owner clears the setuid and setgid bits and file
// capabilities, and setting an ACL rewrites the group bits. Goes on past what
// cannot be given and returns what was lost (Lost bits; 0 when nothing was).
unsigned CarryMetadata(int from, int to, const struct stat &original) {
    unsigned lost = 0;
    if (fchown(to, original.st_uid, original.st_gid) != 0) {
        lost |= kOwner;
        if (fchown(to, static_cast<uid_t>(-1), original.st_gid) != 0) lost |= kGroup;
    }
    if (!CarryAttributes(from, to)) lost |= kAttributes;
    // Set-id bits only go with the owner they were set for.
    const mode_t wanted = original.st_mode & ((lost & kOwner) ? 01777 : 07777);
    if (fchmod(to, wanted) != 0) lost |= kMode;
    struct stat now;
    if (fstat(to, &now) != 0) return lost | kOwner | kGroup | kMode;
    if (now.st_uid != original.st_uid) lost |= kOwner;
    if (now.st_gid != original.st_gid) lost |= kGroup;
    if ((now.st_mode & 07777) != (original.st_mode & 07777)) lost |= kMode;
    return lost;
}

}  // namespace

int FailErrno(int error) {
    return kfile::Fail(FailureOf(error));
}

KFailure CauseOf(unsigned long error) {
    return FailureOf(static_cast<int>(error));
}

namespace {

// Without a name while it is written where the file system can make one, so
// an interrupted run leaves nothing.
class PosixTemp final : public TempFile {
public:
    explicit PosixTemp(int folder) : folder_(folder) {}
    ~PosixTemp() override { ksig::Remove(ticket_); }

    // Makes the file: without a name where the file system can, else at once
    // under a short random name. 0 or the errno.
    int Create(mode_t mode) {
        if (kseam::Hooks *hooks = kseam::Installed(); !hooks || hooks->UnnamedTemp()) {
            fd_ = Fd(openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
            if (fd_) return 0;
            const int error = errno;
            if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return error;
        }
        return TakeName([&] {
            fd_ = Fd(openat(folder_, name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            return fd_ ? 0 : errno;
        });
    }
    // Gives a file made without a name its short random name. 0 or the errno.
    int Name() {
        if (Named()) return 0;
        return TakeName([&] { return LinkTo(fd_.get(), folder_, name_); });
    }

    int fd() const override { return fd_.get(); }

private:
    // Tries short random names until make() succeeds with a free one, under
    // the guard's lock, so the name is tracked from its first moment.
    template <class Make>
    int TakeName(Make &&make) {
        int error = EEXIST;
        for (int tries = 0; tries < 32 && error == EEXIST; ++tries) {
            RandomName(name_);
            error = ECANCELED;  // stays when no ticket can be had
            ticket_ = ksig::Track(folder_, name_, [&] { return (error = make()) == 0; });
        }
        return Named() ? 0 : error;
    }

    int folder_;
    Fd fd_;
};

class PosixPlace final : public Place {
public:
    ~PosixPlace() override {
        if (folder_ >= 0) close(folder_);
    }

    FILE *OpenForLoad(const char *path, kfile::Glance glance) override;
    int ResolveForSave(const char *path) override;
    bool Resolved() const override { return folder_ >= 0; }
    int CheckFolder() const override;
    int CheckEntry() const override;
    int CheckFolderWritable() const override;
    int LookUpBackup(const std::string &suffix, bool &taken) const override;
    int MakeTemp(std::unique_ptr<TempFile> &temp) override;
    int Completed(TempFile &) override { return 1; }
    int PlaceNew(TempFile &temp) override;
    int Prepare(TempFile &temp, bool &exchange) override;
    void Discard(TempFile &) override {}  // the file goes with its ticket
    int CopyToBackup(const std::string &suffix, bool &taken) override;
    void DropBackup(const std::string &suffix) const override;
    int Exchange(TempFile &temp) override;
    int OverwriteInPlace(TempFile &temp, int64_t length) override;
    void Release() override { source_.Close(); }
    std::string PathOf(const std::string &name) const override;

private:
    enum class Swapped { done, failed, changed, notUndone };
    bool SwapIn(const char *temp, const char *shown, Swapped &outcome, int &error) const;
    Progress CopyOver(int copy, int target, int64_t length, unsigned char *buffer, const char *shown) const;
    int LastResort(PosixTemp &temp, const Progress &progress, unsigned lost, const std::string &copy);

    int folder_ = -1;      // O_PATH handle on the folder
    struct stat st_ = {};  // what the file was when it was resolved
    Fd source_;            // the original, opened for reading by the replace
};

int PosixPlace::CheckFolder() const {
    // The folder reached by its path must still be the one held: a folder
    // renamed away, or swapped for a link to another one, is a changed file.
    return LeadsTo(folderPath, folder_) ? 1 : kfile::Fail(kfChanged);
}

FILE *PosixPlace::OpenForLoad(const char *path, kfile::Glance glance) {
    // The engine's one way of opening a file for loading; the target keeps
    // what it resolved.
    kfile::LoadFile opened;
    if (!opened.Open(path, glance)) return nullptr;
    folderPath = opened.FolderPath();
    name = opened.Name();
    st_ = opened.Status();
    folder_ = opened.ReleaseFolder();
    exists = true;
    return opened.ReleaseFile();
}

int PosixPlace::ResolveForSave(const char *path) {
    if (!path || !*path) return kfile::Fail(kfCannotWrite);
    kfile::Place place;
    if (const int error = kfile::Resolve(path, place)) return kfile::Fail(kfile::OpenFailure(error));
    if (place.name == "." || place.name == "..") return kfile::Fail(kfIsFolder);
    if (fstatat(place.folder, place.name.c_str(), &st_, AT_SYMLINK_NOFOLLOW) == 0) {
        exists = true;
    } else if (errno != ENOENT) {
        return kfile::Fail(kfile::OpenFailure(errno));
    } else if (place.followed) {
        // A link that leads nowhere is not made to lead somewhere.
        return kfile::Fail(kfCannotWrite);
    }
    folderPath = std::move(place.folderPath);
    name = std::move(place.name);
    folder_ = std::exchange(place.folder, -1);
    return 1;
}

int PosixPlace::CheckEntry() const {
    struct stat now;
    const bool present = fstatat(folder_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (present != exists || (exists && !Unchanged(now, st_))) return kfile::Fail(kfChanged);
    if (exists) {
        if (const KFailure kind = kfile::KindFailure(st_.st_mode)) return kfile::Fail(kind);
        // A file marked read-only is never replaced, not even by root, for
        // whom access() would say yes.
        if ((st_.st_mode & 0222) == 0) return kfile::Fail(kfPermission);
        if (faccessat(folder_, name.c_str(), W_OK, AT_EACCESS) != 0) return FailErrno(errno);
    }
    return 1;
}

int PosixPlace::CheckFolderWritable() const {
    return faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 1 : FailErrno(errno);
}

int PosixPlace::LookUpBackup(const std::string &suffix, bool &taken) const {
    struct stat st;
    taken = fstatat(folder_, (name + suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    return taken || errno == ENOENT ? 1 : FailErrno(errno);
}

int PosixPlace::MakeTemp(std::unique_ptr<TempFile> &temp) {
    // The result is written whole to a file with no name yet, so an
    // interrupted run leaves nothing; it only gets a (short) name once
    // complete.
    auto made = std::make_unique<PosixTemp>(folder_);
    if (const int error = made->Create(exists ? 0600 : 0666)) return FailErrno(error);
    temp = std::move(made);
    return 1;
}

int PosixPlace::Prepare(TempFile &temp, bool &exchange) {
    source_ = Fd(openat(folder_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (source_ ? fstat(source_.get(), &opened) != 0 || !Unchanged(opened, st_)
                : errno == ENOENT || errno == ELOOP)
        return kfile::Fail(kfChanged);
    // The new file takes the original's place only when it carries everything
    // that made it that file; otherwise the original itself is overwritten.
    exchange = st_.st_nlink == 1 && source_ && CarryMetadata(source_.get(), temp.fd(), st_) == 0;
    if (fsync(temp.fd()) != 0) return FailErrno(errno);
    return 1;
}

int PosixPlace::CopyToBackup(const std::string &suffix, bool &taken) {
    const int source = source_.get();
    if (source < 0) return kfile::Fail(kfPermission);
    const std::string backup = name + suffix;
    // Written whole without a name (or under a tracked temporary one), then
    // given the backup's name only if nothing has it: never half a backup,
    // never one overwritten.
    PosixTemp copy(folder_);
    if (const int error = copy.Create(0600)) return FailErrno(error);
    std::vector<unsigned char> buffer(kChunk);
    for (off_t at = 0;;) {
        const ssize_t got = pread(source, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return FailErrno(errno);
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = write(copy.fd(), buffer.data() + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return FailErrno(errno);
            done += n;
        }
        at += got;
    }
    // Owner, group and attributes where this user may give them; the mode
    // and times always.
    CarryMetadata(source, copy.fd(), st_);
    const timespec times[2] = {st_.st_atim, st_.st_mtim};
    if (fchmod(copy.fd(), st_.st_mode & 07777) != 0 || futimens(copy.fd(), times) != 0 ||
        fsync(copy.fd()) != 0)
        return FailErrno(errno);
    int error = 0;
    if (!copy.Named()) {
        error = LinkTo(copy.fd(), folder_, backup.c_str());
    } else {
        error = ECANCELED;
        copy.Settle([&] {
            error =
                renameat2(folder_, copy.name(), folder_, backup.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
            return error == 0;
        });
    }
    if (error == EEXIST) {
        taken = true;
        return 0;
    }
    if (error != 0) return FailErrno(error);
    if (!SyncFolder(folder_, copy.fd())) {
        DropBackup(suffix);
        return kfile::Fail(kfCannotWrite);
    }
    return 1;
}

void PosixPlace::DropBackup(const std::string &suffix) const {
    if (!suffix.empty()) unlinkat(folder_, (name + suffix).c_str(), 0);
}

std::string PosixPlace::PathOf(const std::string &entry) const {
    return folderPath + (folderPath == "/" ? "" : "/") + entry;
}

int PosixPlace::PlaceNew(TempFile &made) {
    PosixTemp &temp = static_cast<PosixTemp &>(made);
    // A new file goes straight to its name; a file that appeared there
    // meanwhile is not replaced.
    int error = 0;
    if (!temp.Named()) {
        if (!CheckFolder()) return 0;
        error = LinkTo(temp.fd(), folder_, name.c_str());
    } else {
        Announce(kseam::Stage::TempNamed);
        if (!CheckFolder()) return 0;
        error = ECANCELED;
        temp.Settle([&] {
            error = renameat2(folder_, temp.name(), folder_, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
            return error == 0;
        });
    }
    if (error != 0) return error == EEXIST ? kfile::Fail(kfChanged) : FailErrno(error);
    SyncFolder(folder_, temp.fd());
    return 1;
}

int PosixPlace::Exchange(TempFile &made) {
    PosixTemp &temp = static_cast<PosixTemp &>(made);
    if (const int error = temp.Name()) return FailErrno(error);
    Announce(kseam::Stage::TempNamed);
    // Nothing may allocate between the exchange and its undoing.
    const std::string tempPath = PathOf(temp.name());
    const std::string shown = kseam::Installed() ? PathOf(name) : std::string();
    // The last moment the result can still go nowhere: the folder it would
    // land in must be the one the path names.
    if (!CheckFolder()) return 0;
    Swapped outcome = Swapped::failed;
    int error = ECANCELED;
    temp.Settle([&] { return SwapIn(temp.name(), shown.c_str(), outcome, error); });
    switch (outcome) {
        case Swapped::done:
            SyncFolder(folder_, temp.fd());
            return 1;
        case Swapped::changed:
            return kfile::Fail(kfChanged);
        case Swapped::notUndone:
            SyncFolder(folder_, temp.fd());
            return FailNaming(kfOtherFileKept, tempPath);
        case Swapped::failed:
            break;
    }
    return FailErrno(error);
}

// Under the guard's lock: puts the file named temp in place of the original.
// True when temp is no longer the result's name to remove.
bool PosixPlace::SwapIn(const char *temp, const char *shown, Swapped &outcome, int &error) const {
    const char *entry = name.c_str();
    struct stat st;
    if (renameat2(folder_, temp, folder_, entry, RENAME_EXCHANGE) != 0) {
        error = errno;
        if (error != EINVAL && error != ENOSYS) return false;
        // A file system without the exchange: a plain rename, while the name
        // still leads to the original.
        if (fstatat(folder_, entry, &st, AT_SYMLINK_NOFOLLOW) != 0 || !Unchanged(st, st_)) {
            outcome = Swapped::changed;
            return false;
        }
        if (renameat(folder_, temp, folder_, entry) != 0) {
            error = errno;
            return false;
        }
        outcome = Swapped::done;
        return true;
    }
    // The old entry is now under temp. The exchange itself gave it a new
    // change time, so only its content is compared.
    if (fstatat(folder_, temp, &st, AT_SYMLINK_NOFOLLOW) == 0 && SameContent(st, st_)) {
        unlinkat(folder_, temp, 0);
        outcome = Swapped::done;
        return true;
    }
    // Not the file that was read: it goes back under its name untouched.
    kseam::At(kseam::Stage::SwapBackNext, shown);
    if (renameat2(folder_, temp, folder_, entry, RENAME_EXCHANGE) == 0) {
        outcome = Swapped::changed;
        return false;
    }
    // It could not: temp now names the other program's file, which stays.
    outcome = Swapped::notUndone;
    return true;
}

int PosixPlace::OverwriteInPlace(TempFile &made, int64_t length) {
    PosixTemp &temp = static_cast<PosixTemp &>(made);
    if (const int error = temp.Name()) return FailErrno(error);
    Announce(kseam::Stage::TempNamed);
    // The complete result is durable under its temporary name before the
    // first byte of the original changes, so at every moment one of the two
    // is whole on disk.
    if (!SyncFolder(folder_, temp.fd())) return kfile::Fail(kfCannotWrite);
    const Fd target(openat(folder_, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!target) return FailErrno(errno);
    struct stat opened;
    if (fstat(target.get(), &opened) != 0 || !Unchanged(opened, st_)) return kfile::Fail(kfChanged);
    // The space is taken before the original is touched, where the file
    // system can promise it.
    if (length > st_.st_size && fallocate(target.get(), FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
        const int error = errno;
        if (error != EOPNOTSUPP && error != ENOSYS) return FailErrno(error);
    }
    // Should the overwrite fail, the copy takes the name as a new file with
    // whatever of the original it can carry.
    const unsigned lost = CarryMetadata(target.get(), temp.fd(), st_);
    // Nothing allocates once the original changes.
    std::vector<unsigned char> buffer(kChunk);
    const std::string copy = PathOf(temp.name());
    const std::string shown = kseam::Installed() ? PathOf(name) : std::string();
    // From here on a stop leaves the copy and waits for the overwrite to end,
    // so no name is left half-written; none may begin once a stop has.
    if (!CheckFolder()) return 0;
    if (!temp.BeginOverwrite(folderPath.c_str(), name.c_str())) return kfile::Fail(kfCannotWrite);
    overwriteBegan = true;
    kseam::At(kseam::Stage::OverwriteNext, shown.c_str());
    const Progress progress = CopyOver(temp.fd(), target.get(), length, buffer.data(), shown.c_str());
    // Taken away while it was overwritten: the name, now another file's or
    // none, is given nothing. The file has the result wherever it went, or
    // when its overwrite failed, the copy stays.
    struct stat named, written;
    if (fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstat(target.get(), &written) != 0 || named.st_dev != written.st_dev ||
        named.st_ino != written.st_ino) {
        if (progress.error != 0) {
            temp.Keep();
            return kfile::FailKeepingCopy(copy);
        }
        temp.Settle([&] {
            unlinkat(folder_, temp.name(), 0);
            return true;
        });
        return kfile::Fail(kfChanged);
    }
    if (progress.error != 0) return LastResort(temp, progress, lost, copy);
    // A write by anyone but root may have cleared setuid and setgid.
    struct stat after;
    if (fstat(target.get(), &after) == 0 && (after.st_mode & 07777) != (st_.st_mode & 07777))
        (void)!fchmod(target.get(), st_.st_mode & 07777);
    temp.Settle([&] {
        unlinkat(folder_, temp.name(), 0);  // the copy has done its work
        return true;
    });
    return 1;
}

// Copies the complete result over the original's bytes, cuts it to length
// and makes it durable.
Progress PosixPlace::CopyOver(int copy, int target, int64_t length, unsigned char *buffer,
                              const char *shown) const {
    Progress progress;
    for (off_t at = 0; at < length;) {
        const size_t want =
            static_cast<size_t>(length - at < static_cast<off_t>(kChunk) ? length - at : kChunk);
        const ssize_t got = pread(copy, buffer, want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            progress.error = got < 0 ? errno : EIO;
            return progress;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t n = pwrite(target, buffer + done, static_cast<size_t>(got - done), at + done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                progress.error = errno;
                return progress;
            }
            done += n;
            progress.reached = Progress::partly;
        }
        at += got;
        if (at < length && at == got) kseam::At(kseam::Stage::Overwriting, shown);
    }
    if (ftruncate(target, length) != 0 || fsync(target) != 0) {
        progress.error = errno;
        progress.reached = Progress::unsure;
    }
    return progress;
}

// The overwrite failed after it began: the complete copy takes the name.
int PosixPlace::LastResort(PosixTemp &temp, const Progress &progress, unsigned lost,
                           const std::string &copy) {
    if (!temp.Settle([&] { return renameat(folder_, temp.name(), folder_, name.c_str()) == 0; })) {
        temp.Keep();
        return kfile::FailKeepingCopy(copy);
    }
    SyncFolder(folder_, temp.fd());
    return FailWrittenAsNew(CauseOf(progress.error), st_.st_nlink > 1, progress.reached, lost);
}

}  // namespace

std::unique_ptr<Place> MakePlace() {
    return std::make_unique<PosixPlace>();
}

}  // namespace kreplace
