#include "Replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KFile.h"
#include "KSignals.h"
#include "KSize.h"
#include "KWriter.h"
#include "Pixels.h"

namespace kreplace {

void (*testHook)(Stage stage, const char *path) = nullptr;
bool unnamedTemp = true;

namespace {

constexpr char kAclAccess[] = "system.posix_acl_access";
constexpr size_t kChunk = size_t{1} << 20;

int FailErrno(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kfile::Fail(kfNoSpace);
        case EACCES:
        case EPERM:
            return kfile::Fail(kfPermission);
        case EROFS:
            return kfile::Fail(kfReadOnlyFs);
        case ENAMETOOLONG:
            return kfile::Fail(kfNameTooLong);
        default:
            return kfile::Fail(kfCannotWrite);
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

void SplitPath(const std::string &path, std::string &folder, std::string &name) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        name = path;
    } else {
        folder = path.substr(0, slash == 0 ? 1 : slash);  // "/x" lies in "/"
        name = path.substr(slash + 1);
    }
}

// Header and rows, bottom row first, packed straight into the writer's
// blocks: each block starts going to disk while the next one is packed.
bool WriteImage(const KRgb &image, int fd, int &error) {
    const size_t stride = kfile::RowStride(24, image.width);
    // The header is made by the one header writer, through a memory stream.
    unsigned char header[54] = {};
    FILE *mem = fmemopen(header, sizeof header, "wb");
    bool ok = mem && WriteBmpHeader(image, mem, 24, 0) && std::fflush(mem) == 0;
    if (mem) std::fclose(mem);
    if (!ok) {
        error = EIO;
        return false;
    }
    kfile::BlockWriter writer(fd);
    writer.Write(header, sizeof header);
    for (int32_t y = image.height - 1; y >= 0; --y) {
        unsigned char *row = writer.Reserve(stride);
        if (!row) break;
        std::memset(row + stride - 4, 0, 4);  // padding is zero; the pixels overwrite the rest
        kpix::PackBgr(image.red[y], image.green[y], image.blue[y], row, image.width);
        writer.Commit(stride);
    }
    if (!writer.Finish()) {
        error = writer.Error();
        return false;
    }
    return true;
}

// A short name, whatever the length of the file's own name.
void RandomName(char (&name)[16]) {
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

// Gives the unnamed file fd a name in folder.
bool LinkTo(int fd, int folder, const char *name) {
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, proc, folder, name, AT_SYMLINK_FOLLOW) == 0) return true;
    return errno == ENOENT && linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0;
}

// Makes the folder's entries durable. A folder that cannot be opened for
// reading is synced with its whole file system.
bool SyncFolder(int folder, int anyFd) {
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return syncfs(anyFd) == 0;
    const bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

std::vector<std::string> AttributeNames(int fd, bool &ok) {
    std::vector<std::string> names;
    ok = true;
    std::vector<char> list;
    for (;;) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            ok = errno == ENOTSUP;  // no attributes on this file system
            return names;
        }
        list.resize(static_cast<size_t>(size) + 1);
        const ssize_t got = flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
        if (got < 0) {
            ok = false;
            return names;
        }
        for (ssize_t at = 0; at < got;) {
            names.emplace_back(list.data() + at);
            at += static_cast<ssize_t>(names.back().size()) + 1;
        }
        return names;
    }
}

// Gives the new file the original's owner, group, attributes, ACL and mode,
// in that order: a change of owner clears the setuid and setgid bits and file
// capabilities, and setting an ACL rewrites the group bits. False when any of
// it cannot be given; the new file must then not take the original's place.
bool CarryMetadata(int from, int to, const struct stat &original) {
    if (geteuid() != 0 && geteuid() != original.st_uid) return false;
    if (fchown(to, original.st_uid, original.st_gid) != 0) return false;
    bool ok = true;
    const std::vector<std::string> names = AttributeNames(from, ok);
    if (!ok) return false;
    bool hasAcl = false;
    std::vector<char> value;
    for (const std::string &name : names) {
        hasAcl = hasAcl || name == kAclAccess;
        ssize_t size = fgetxattr(from, name.c_str(), nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<size_t>(size) + 1);
            size = fgetxattr(from, name.c_str(), value.data(), value.size());
        }
        if (size < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return false;
        }
        if (fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(size), 0) != 0) return false;
    }
    // An ACL the new file took from the folder's default must not stay.
    if (!hasAcl && fremovexattr(to, kAclAccess) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
    if (fchmod(to, original.st_mode & 07777) != 0) return false;
    struct stat now;
    return fstat(to, &now) == 0 && now.st_uid == original.st_uid && now.st_gid == original.st_gid &&
           (now.st_mode & 07777) == (original.st_mode & 07777);
}

// Copies the complete result over the original's bytes.
bool Overwrite(int copy, int target, off_t length, int &error) {
    std::vector<unsigned char> buffer(kChunk);
    for (off_t at = 0; at < length;) {
        const size_t want =
            static_cast<size_t>(length - at < static_cast<off_t>(kChunk) ? length - at : kChunk);
        const ssize_t got = pread(copy, buffer.data(), want, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            error = got < 0 ? errno : EIO;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t n =
                pwrite(target, buffer.data() + done, static_cast<size_t>(got - done), at + done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                return false;
            }
            done += n;
        }
        at += got;
    }
    if (ftruncate(target, length) != 0 || fsync(target) != 0) {
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

Target::~Target() {
    if (folder_ >= 0) close(folder_);
}

int Target::OpenFolder(const std::string &folder) {
    folderPath_ = folder;
    folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder_ >= 0;
}

FILE *Target::OpenForLoad(const char *path) {
    // The engine's one way of opening a file for loading; the target keeps
    // what it resolved.
    kfile::LoadFile opened;
    if (!opened.Open(path)) return nullptr;
    folderPath_ = opened.FolderPath();
    name_ = opened.Name();
    original_ = opened.Status();
    folder_ = opened.ReleaseFolder();
    exists_ = true;
    return opened.ReleaseFile();
}

int Target::ResolveForSave(const char *path) {
    if (!path || !*path) return kfile::Fail(kfCannotWrite);
    std::string folder;
    if (char *resolved = realpath(path, nullptr)) {
        SplitPath(resolved, folder, name_);
        std::free(resolved);
    } else {
        // Nothing there at all, not even a dangling link: a new file in a
        // folder that exists.
        struct stat st;
        if (errno != ENOENT || lstat(path, &st) == 0) return FailErrno(errno == ENOENT ? 0 : errno);
        std::string given;
        SplitPath(path, given, name_);
        resolved = realpath(given.c_str(), nullptr);
        if (!resolved) return FailErrno(errno == ENOENT ? 0 : errno);
        folder = resolved;
        std::free(resolved);
    }
    if (name_.empty() || name_ == "." || name_ == "..") return kfile::Fail(kfCannotWrite);
    if (!OpenFolder(folder)) return FailErrno(errno);
    if (fstatat(folder_, name_.c_str(), &original_, AT_SYMLINK_NOFOLLOW) == 0) {
        exists_ = true;
    } else if (errno != ENOENT) {
        return FailErrno(errno);
    }
    return 1;
}

int Target::CheckWritable(int32_t width, int32_t height) const {
    if (folder_ < 0) return kfile::Fail(kfCannotWrite);
    uint32_t imageBytes = 0, fileBytes = 0;
    if (!ksize::BmpSizes(24, width, height, 54, imageBytes, fileBytes))
        return kfile::FailTooLarge(width, height);

    // The folder reached by its path must still be the one held: a folder
    // swapped for a link to another one is a changed file.
    struct stat held, named;
    if (fstat(folder_, &held) != 0 || stat(folderPath_.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return kfile::Fail(kfChanged);
    struct stat now;
    const bool present = fstatat(folder_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (present != exists_ || (exists_ && !Unchanged(now, original_))) return kfile::Fail(kfChanged);
    if (exists_) {
        if (!S_ISREG(original_.st_mode)) return kfile::Fail(kfCannotWrite);
        // A file marked read-only is never replaced, not even by root, for
        // whom access() would say yes.
        if ((original_.st_mode & 0222) == 0) return kfile::Fail(kfPermission);
        if (faccessat(folder_, name_.c_str(), W_OK, AT_EACCESS) != 0) return FailErrno(errno);
    }
    // The result is always made as a new file in the folder first.
    if (faccessat(folder_, ".", W_OK | X_OK, AT_EACCESS) != 0) return FailErrno(errno);
    return 1;
}

int Target::Save(const KRgb &image) {
    if (folder_ < 0 || image.width <= 0 || image.height <= 0 || !image.red || !image.green || !image.blue)
        return kfile::Fail(kfCannotWrite);
    if (!CheckWritable(image.width, image.height)) return 0;
    uint32_t imageBytes = 0, fileBytes = 0;
    ksize::BmpSizes(24, image.width, image.height, 54, imageBytes, fileBytes);
    const off_t length = static_cast<off_t>(fileBytes);

    // The result is written whole to a file with no name yet, so an
    // interrupted run leaves nothing; it only gets a (short) name once
    // complete. Where the file system cannot do that, a short random name
    // is taken at once, recorded for removal on a signal.
    char temp[16] = {};
    ksig::Ticket ticket = ksig::kNoTicket;
    errno = EOPNOTSUPP;
    int fd = unnamedTemp ? openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, exists_ ? 0600 : 0666) : -1;
    const bool unnamed = fd >= 0;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int tries = 0; tries < 32 && ticket == ksig::kNoTicket; ++tries) {
            RandomName(temp);
            errno = 0;
            ticket = ksig::Track(folder_, temp, [&] {
                fd = openat(folder_, temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            exists_ ? 0600 : 0666);
                return fd >= 0;
            });
            if (ticket == ksig::kNoTicket && fd >= 0) {
                close(fd);
                fd = -1;
            }
            if (ticket == ksig::kNoTicket && errno != EEXIST) break;
        }
    }
    if (fd < 0) return FailErrno(errno);
    auto dropTemp = [&] {
        if (ticket != ksig::kNoTicket) ksig::Release(ticket, [&] { return unlinkat(folder_, temp, 0) == 0; });
    };

    int error = 0;
    bool ok = WriteImage(image, fd, error);
    // In place of the rename, the original is overwritten when a new file
    // could not carry everything that made it that file.
    bool inPlace = false;
    int source = -1;
    if (ok && exists_) {
        source = openat(folder_, name_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened;
        if (source >= 0 && (fstat(source, &opened) != 0 || !Unchanged(opened, original_))) {
            close(source);
            close(fd);
            dropTemp();
            return kfile::Fail(kfChanged);
        }
        inPlace = original_.st_nlink > 1 || source < 0 || !CarryMetadata(source, fd, original_);
        if (source >= 0) close(source);
    }
    if (ok && fsync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        close(fd);
        dropTemp();
        return FailErrno(error);
    }

    if (unnamed && !exists_) {
        // A new file goes straight to its name; a file that appeared there
        // meanwhile is not replaced.
        ok = LinkTo(fd, folder_, name_.c_str());
        error = errno;
        if (ok) SyncFolder(folder_, fd);
        close(fd);
        if (!ok) return error == EEXIST ? kfile::Fail(kfChanged) : FailErrno(error);
        return 1;
    }
    if (unnamed) {
        for (int tries = 0; tries < 32; ++tries) {
            RandomName(temp);
            errno = 0;
            ticket = ksig::Track(folder_, temp, [&] { return LinkTo(fd, folder_, temp); });
            if (ticket != ksig::kNoTicket || errno != EEXIST) break;
        }
        if (ticket == ksig::kNoTicket) {
            error = errno;
            close(fd);
            return FailErrno(error);
        }
    }
    const std::string shown = folderPath_ + (folderPath_ == "/" ? "" : "/") + name_;
    if (testHook) testHook(Stage::TempNamed, shown.c_str());

    if (!exists_) {
        // Only where the temporary file had to be named at once.
        bool changed = false;
        ok = ksig::Release(ticket, [&] {
            if (renameat2(folder_, temp, folder_, name_.c_str(), RENAME_NOREPLACE) == 0) return true;
            error = errno;
            changed = error == EEXIST;
            unlinkat(folder_, temp, 0);
            return false;
        });
        if (ok) SyncFolder(folder_, fd);
        close(fd);
        if (!ok) return changed ? kfile::Fail(kfChanged) : FailErrno(error);
        return 1;
    }

    if (!inPlace) {
        // The exchange puts the result in place and the old entry under the
        // temporary name in one step; if that entry is not the file that was
        // read, it goes back untouched.
        bool changed = false;
        ok = ksig::Release(ticket, [&] {
            struct stat displaced;
            if (renameat2(folder_, temp, folder_, name_.c_str(), RENAME_EXCHANGE) == 0) {
                // The exchange itself gave the entry a new change time.
                if (fstatat(folder_, temp, &displaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                    SameContent(displaced, original_)) {
                    unlinkat(folder_, temp, 0);
                    return true;
                }
                changed = true;
                if (renameat2(folder_, temp, folder_, name_.c_str(), RENAME_EXCHANGE) == 0)
                    unlinkat(folder_, temp, 0);
                return false;
            }
            if (errno != EINVAL && errno != ENOSYS) {
                error = errno;
            } else if (fstatat(folder_, name_.c_str(), &displaced, AT_SYMLINK_NOFOLLOW) != 0 ||
                       !Unchanged(displaced, original_)) {
                changed = true;  // file system without the exchange
            } else if (renameat(folder_, temp, folder_, name_.c_str()) == 0) {
                return true;
            } else {
                error = errno;
            }
            unlinkat(folder_, temp, 0);
            return false;
        });
        if (!ok) {
            close(fd);
            return changed ? kfile::Fail(kfChanged) : FailErrno(error);
        }
        SyncFolder(folder_, fd);
        close(fd);
        return 1;
    }

    // The overwrite: the complete result is durable under its temporary name
    // before the first byte of the original changes, so at every moment one
    // of the two is whole on disk.
    auto giveUp = [&](KFailure failure) {
        ksig::Release(ticket, [&] { return unlinkat(folder_, temp, 0) == 0; });
        close(fd);
        return kfile::Fail(failure);
    };
    if (!SyncFolder(folder_, fd)) return giveUp(kfCannotWrite);
    const int target = openat(folder_, name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (target < 0) {
        error = errno;
        ksig::Release(ticket, [&] { return unlinkat(folder_, temp, 0) == 0; });
        close(fd);
        return FailErrno(error);
    }
    struct stat opened;
    if (fstat(target, &opened) != 0 || !Unchanged(opened, original_)) {
        close(target);
        return giveUp(kfChanged);
    }
    // The space is taken before the original is touched, where the file
    // system can promise it.
    if (length > original_.st_size && fallocate(target, FALLOC_FL_KEEP_SIZE, 0, length) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
        error = errno;
        close(target);
        ksig::Release(ticket, [&] { return unlinkat(folder_, temp, 0) == 0; });
        close(fd);
        return FailErrno(error);
    }
    ksig::Release(ticket);  // from here on a signal must leave the copy
    if (testHook) testHook(Stage::OverwriteNext, shown.c_str());
    ok = Overwrite(fd, target, length, error);
    if (ok) {
        // A write by anyone but root may have cleared setuid and setgid.
        struct stat after;
        if (fstat(target, &after) == 0 && (after.st_mode & 07777) != (original_.st_mode & 07777))
            (void)!fchmod(target, original_.st_mode & 07777);
    }
    close(target);
    if (ok) {
        unlinkat(folder_, temp, 0);
        close(fd);
        return 1;
    }
    // Last resort: the complete copy takes the name, keeping what of the
    // original's group and mode it can.
    (void)!fchown(fd, static_cast<uid_t>(-1), original_.st_gid);
    (void)!fchmod(fd, original_.st_mode & 0777);
    ok = renameat(folder_, temp, folder_, name_.c_str()) == 0;
    if (ok) SyncFolder(folder_, fd);
    close(fd);
    if (ok) return 1;
    return kfile::FailKeepingCopy(folderPath_ + (folderPath_ == "/" ? "" : "/") + temp);
}

}  // namespace kreplace
