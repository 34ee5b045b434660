#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "KFile.h"
#include "os/KSignals.h"
#include "os/ReplaceParts.h"
#include "os/Seams.h"
#include "os/win/WinFiles.h"

namespace kreplace {

namespace {

using kwin::FileId;
using kwin::Handle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr size_t kChunk = size_t{1} << 20;
// Another program's handle is often gone a moment later (a viewer that read
// the file, a virus scanner): how often and how long to wait for it.
constexpr int kSharingTries = 10;
constexpr DWORD kSharingPause = 100;

int FailError(DWORD error) {
    // Every name a save uses was there when it began: one gone since (the
    // file, its folder) was taken away meanwhile.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return kfile::Fail(kfChanged);
    return kfile::Fail(kwin::FailureOf(error));
}

// The longest path the system takes, in UTF-16 units, its \\?\ prefix
// included.
constexpr size_t kLongestPath = 32767;

// The reason a load, or a save's resolve, gives for the error of opening
// path (its long form).
KFailure OpenFailure(DWORD error, const std::wstring &path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return kfNotFound;
        case ERROR_ACCESS_DENIED: {
            // A folder opened as a file is refused as access denied.
            const DWORD attributes = GetFileAttributesW(path.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                       ? kfIsFolder
                       : kfPermission;
        }
        case ERROR_FILENAME_EXCED_RANGE:
            return kfPathTooLong;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return kfInUse;
        default:
            return kfCannotOpen;
    }
}

// What a path the engine was given cannot be opened as, before any lookup:
// kfNone when it can be tried, its long form then in full.
KFailure Unopenable(const char *path, std::wstring &full) {
    std::wstring wide;
    if (!path || !*path) return kfNotFound;
    if (!kwin::Wide(path, wide)) return kfCannotOpen;
    if (kwin::NamesDevice(wide)) return kfNotRegular;
    full = kwin::LongPath(wide);
    if (full.size() >= kLongestPath || (full.empty() && wide.size() >= kLongestPath)) return kfPathTooLong;
    return full.empty() ? kfCannotOpen : kfNone;
}

bool IsSharing(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// The entry at path itself, a link not followed; an invalid handle when
// there is none.
HANDLE OpenEntry(const std::wstring &path, DWORD access) {
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool EntryId(const std::wstring &path, FileId &id) {
    const Handle entry(OpenEntry(path, FILE_READ_ATTRIBUTES));
    return entry && kwin::IdOf(entry.get(), id);
}

// The path of the file an open handle leads to, in its long form; empty
// when the system cannot tell.
std::wstring FinalPath(HANDLE file) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buffer.size()) return kwin::LongPath(std::wstring(buffer.data(), n));
        buffer.resize(n + 1);
    }
}

std::wstring Join(const std::wstring &folder, const std::wstring &name) {
    return folder + (!folder.empty() && folder.back() == L'\\' ? L"" : L"\\") + name;
}

// A short name, whatever the length of the file's own name: the clock, the
// process and a counter, mixed.
void RandomName(char (&name)[ksig::kNameMax + 1]) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t mix = static_cast<uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15ull ^
                   (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetCurrentThreadId() ^
                   counter.fetch_add(0x632BE59BD9B4E019ull);
    std::memcpy(name, ".tavelin-", 9);
    for (int i = 0; i < 6; ++i) {
        mix ^= mix >> 29;
        mix *= 0xBF58476D1CE4E5B9ull;
        name[9 + i] = kLetters[(mix >> 40) % (sizeof kLetters - 1)];
    }
    name[15] = '\0';
}

std::wstring WideName(const char *name) {
    return std::wstring(name, name + std::strlen(name));  // ASCII
}

}  // namespace

int FailErrno(int error) {
    return FailError(kwin::ErrorOfErrno(error));
}

KFailure CauseOf(unsigned long error) {
    return kwin::FailureOf(error);
}

namespace {

// Made under a short random name from the start: Windows has no file
// without a name.
class WinTemp final : public TempFile {
public:
    explicit WinTemp(std::wstring folder) : folder_(std::move(folder)) {}
    ~WinTemp() override {
        // Closed first, and removed while the folder the ticket points into
        // is still there.
        Close();
        ksig::Remove(ticket_);
    }

    // Makes the file under a short random name; 0 or the Win32 error.
    DWORD Create() {
        DWORD error = ERROR_FILE_EXISTS;
        HANDLE made = INVALID_HANDLE_VALUE;
        for (int tries = 0;
             tries < 32 && !Named() && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
             ++tries) {
            RandomName(name_);
            path_ = Join(folder_, WideName(name_));
            error = ERROR_CANCELLED;  // stays when no ticket can be had
            ticket_ = ksig::Track(reinterpret_cast<ksig::Folder>(folder_.c_str()), name_, [&] {
                made = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
                error = made == INVALID_HANDLE_VALUE ? GetLastError() : 0;
                return error == 0;
            });
        }
        if (!Named()) return error;
        fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(made), _O_RDWR | _O_BINARY);
        if (fd_ < 0) {
            CloseHandle(made);
            return ERROR_TOO_MANY_OPEN_FILES;
        }
        return 0;
    }

    // Removes the file through its handle, wherever its folder has gone
    // since: its path may lead into another folder by now.
    void Discard() {
        if (fd_ < 0) return;
        Settle([&] {
            FILE_DISPOSITION_INFO gone = {TRUE};
            const bool marked = SetFileInformationByHandle(handle(), FileDispositionInfo, &gone, sizeof gone);
            Close();
            return marked;
        });
    }

    int fd() const override { return fd_; }
    HANDLE handle() const {
        return fd_ >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd_)) : INVALID_HANDLE_VALUE;
    }
    void Close() {
        if (fd_ >= 0) _close(fd_);
        fd_ = -1;
    }
    const std::wstring &path() const { return path_; }

private:
    std::wstring folder_;  // the ticket points into it
    std::wstring path_;
    int fd_ = -1;
};

// What the file was when it was resolved.
struct Identity {
    bool resolved = false;
    std::wstring folder;  // long form
    std::wstring path;    // the file's long path: folder and name
    FileId folderId;      // what the folder was
    FileId id;            // what the file was, when there was one
};

// Opens path for what a replace needs of it, waiting a little for another
// program that holds it without letting it go; 0 or the Win32 error.
DWORD TryOpen(const std::wstring &path, DWORD access, Handle &opened) {
    DWORD error = 0;
    for (int tries = 0; tries < kSharingTries; ++tries) {
        if (tries > 0) Sleep(kSharingPause);
        opened = OpenEntry(path, access);
        if (opened) return 0;
        error = GetLastError();
        if (!IsSharing(error)) break;
    }
    return error;
}

// The copy's bytes over the original's, which is cut to length and flushed.
Progress CopyOverHandle(HANDLE copy, HANDLE target, int64_t length, unsigned char *buffer,
                        const char *shown) {
    Progress progress;
    for (int64_t at = 0; at < length;) {
        const DWORD want =
            static_cast<DWORD>(length - at < static_cast<int64_t>(kChunk) ? length - at : kChunk);
        OVERLAPPED from = {};
        from.Offset = static_cast<DWORD>(at);
        from.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(at) >> 32);
        DWORD got = 0;
        if (!ReadFile(copy, buffer, want, &got, &from) || got == 0) {
            progress.error = got == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_HANDLE_EOF : GetLastError();
            return progress;
        }
        for (DWORD done = 0; done < got;) {
            OVERLAPPED to = {};
            const uint64_t where = static_cast<uint64_t>(at) + done;
            to.Offset = static_cast<DWORD>(where);
            to.OffsetHigh = static_cast<DWORD>(where >> 32);
            DWORD n = 0;
            if (kseam::Hooks *hooks = kseam::Installed()) {
                if (const DWORD error = hooks->Write(true, where)) {
                    progress.error = error;
                    return progress;
                }
            }
            if (!WriteFile(target, buffer + done, got - done, &n, &to) || n == 0) {
                progress.error = n == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
                return progress;
            }
            done += n;
            progress.reached = Progress::partly;
        }
        at += got;
        if (at < length && at == got) kseam::At(kseam::Stage::Overwriting, shown);
    }
    LARGE_INTEGER end;
    end.QuadPart = length;
    if (!SetFilePointerEx(target, end, nullptr, FILE_BEGIN) || !SetEndOfFile(target) ||
        !FlushFileBuffers(target)) {
        progress.error = GetLastError();
        progress.reached = Progress::unsure;
    }
    return progress;
}

// ReplaceFileW, or a test's stand-in for it; false with the Win32 error.
bool ReplaceOriginal(const std::wstring &path, const std::wstring &replacement, const std::wstring &backup,
                     DWORD &error) {
    if (kseam::Hooks *hooks = kseam::Installed();
        hooks && hooks->Replace(path.c_str(), replacement.c_str(), backup.c_str(), error))
        return error == 0;
    if (ReplaceFileW(path.c_str(), replacement.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr))
        return true;
    error = GetLastError();
    return false;
}

// What a plain move in place of the original leaves behind: its security
// settings where the volume keeps them, its alternate data streams where it
// has any. Empty when nothing.
kfile::Words LostByMove(const std::wstring &path) {
    kfile::Words lost;
    DWORD flags = 0;
    const Handle entry(OpenEntry(path, FILE_READ_ATTRIBUTES));
    if (entry &&
        GetVolumeInformationByHandleW(entry.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_PERSISTENT_ACLS))
        lost = {"its security settings", "セキュリティ設定"};
    WIN32_FIND_STREAM_DATA stream;
    const HANDLE find = FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &stream, 0);
    if (find != INVALID_HANDLE_VALUE) {
        bool named = false;
        do named = named || std::wcscmp(stream.cStreamName, L"::$DATA") != 0;
        while (!named && FindNextStreamW(find, &stream));
        FindClose(find);
        if (named) {
            lost.english +=
                lost.english.empty() ? "its alternate data streams" : " and alternate data streams";
            lost.japanese += lost.japanese.empty() ? "代替データストリーム" : "、代替データストリーム";
        }
    }
    return lost;
}

class WinPlace final : public Place {
public:
    FILE *OpenForLoad(const char *path, kfile::Glance glance) override;
    int ResolveForSave(const char *path) override;
    bool Resolved() const override { return id_.resolved; }
    int CheckFolder() const override;
    int CheckEntry() const override;
    int CheckFolderWritable() const override;
    int LookUpBackup(const std::string &suffix, bool &taken) const override;
    int MakeTemp(std::unique_ptr<TempFile> &temp) override;
    int Completed(TempFile &temp) override;
    int PlaceNew(TempFile &temp) override;
    int Prepare(TempFile &, bool &exchange) override {
        // A file with other names is written in place, so that every name
        // shows the new picture.
        exchange = !(id_.id.links > 1);
        return 1;
    }
    void Discard(TempFile &temp) override { static_cast<WinTemp &>(temp).Discard(); }
    int CopyToBackup(const std::string &suffix, bool &taken) override;
    void DropBackup(const std::string &suffix) const override;
    int Exchange(TempFile &temp) override;
    int OverwriteInPlace(TempFile &temp, int64_t length) override;
    void Release() override {}
    std::string PathOf(const std::string &entry) const override;

private:
    enum class Swapped { done, failed, changed, notUndone, unmoved, apart, moved };

    Identity id_;
};

std::string WinPlace::PathOf(const std::string &entry) const {
    return folderPath + (!folderPath.empty() && folderPath.back() == '\\' ? "" : "\\") + entry;
}

int WinPlace::CheckEntry() const {
    const Identity &id = id_;
    FileId now;
    const bool present = EntryId(id.path, now);
    if (present != exists || (exists && !kwin::SameContent(now, id.id))) return kfile::Fail(kfChanged);
    if (exists) {
        if (now.attributes & FILE_ATTRIBUTE_DIRECTORY) return kfile::Fail(kfIsFolder);
        // Marked read-only: never replaced, whoever asks.
        if (now.attributes & FILE_ATTRIBUTE_READONLY) return kfile::Fail(kfReadOnly);
        // Replacing the name needs the right to delete it; overwriting a file
        // with other names, the right to write it. Either fails while another
        // program holds it without sharing that.
        Handle probe;
        if (const DWORD error = TryOpen(id.path, now.links > 1 ? GENERIC_WRITE : DELETE, probe))
            return FailError(error);
    }
    return 1;
}

int WinPlace::CheckFolderWritable() const {
    const Handle folder(CreateFileW(id_.folder.c_str(), FILE_ADD_FILE, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder ? 1 : FailError(GetLastError());
}

int WinPlace::LookUpBackup(const std::string &backupSuffix, bool &taken) const {
    std::wstring suffix;
    if (!kwin::Wide(backupSuffix, suffix)) return kfile::Fail(kfCannotWrite);
    taken = GetFileAttributesW((id_.path + suffix).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (taken) return 1;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 1 : FailError(error);
}

// The system's copy keeps the bytes, the attributes, the last write time and
// the alternate data streams; the security settings are the folder's.
int WinPlace::CopyToBackup(const std::string &backupSuffix, bool &taken) {
    std::wstring suffix;
    if (!kwin::Wide(backupSuffix, suffix)) return kfile::Fail(kfCannotWrite);
    const std::wstring backup = id_.path + suffix;
    if (!CopyFileExW(id_.path.c_str(), backup.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
        const DWORD error = GetLastError();
        taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return taken ? 0 : FailError(error);
    }
    // Durable before the original changes, and a copy of the file that was read.
    // It is a new file, so its access time is now: it gets the original's,
    // as it was before the run read it.
    const Handle copy(CreateFileW(backup.c_str(), GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileId now;
    if (!copy || !FlushFileBuffers(copy.get()) ||
        !SetFileTime(copy.get(), nullptr, &id_.id.accessed, &id_.id.written) || !EntryId(id_.path, now) ||
        !kwin::SameContent(now, id_.id)) {
        const DWORD error = GetLastError();
        DropBackup(backupSuffix);
        return copy && error == ERROR_SUCCESS ? kfile::Fail(kfChanged) : FailError(error);
    }
    return 1;
}

void WinPlace::DropBackup(const std::string &backupSuffix) const {
    std::wstring suffix;
    if (backupSuffix.empty() || !kwin::Wide(backupSuffix, suffix)) return;
    const std::wstring backup = id_.path + suffix;
    SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(backup.c_str());
}

int WinPlace::MakeTemp(std::unique_ptr<TempFile> &temp) {
    auto made = std::make_unique<WinTemp>(id_.folder);
    if (const DWORD error = made->Create()) return FailError(error);
    temp = std::move(made);
    return 1;
}

int WinPlace::Completed(TempFile &temp) {
    // Complete on disk before it takes any name.
    return FlushFileBuffers(static_cast<WinTemp &>(temp).handle()) ? 1 : FailError(GetLastError());
}

FILE *WinPlace::OpenForLoad(const char *path, kfile::Glance glance) {
    std::wstring full;
    if (const KFailure refused = Unopenable(path, full)) {
        kfile::Fail(refused);
        return nullptr;
    }
    Handle file;
    if (glance == kfile::Glance::onlyKept) {
        // A handle whose reads leave the access time: the documented way takes
        // the right to write the file's attributes, which not every user has.
        file = CreateFileW(full.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        FILETIME keep = {0xFFFFFFFF, 0xFFFFFFFF};
        if (file && !SetFileTime(file.get(), nullptr, &keep, nullptr)) file.Close();
        if (!file) {
            kfile::Fail(kfPermission);
            return nullptr;
        }
    } else {
        // A glance that may move the access time is opened as any load.
        file = CreateFileW(full.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    if (!file) {
        kfile::Fail(OpenFailure(GetLastError(), full));
        return nullptr;
    }
    // A device reached by a path the names above do not catch, or a pipe.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        kfile::Fail(kfNotRegular);
        return nullptr;
    }
    FileId id;
    // A link named by the user is followed here, once: from now on the file
    // is the one it led to. Its times are taken before any read moves them.
    std::wstring real = FinalPath(file.get());
    if (real.empty()) real = full;
    std::wstring folder, leaf;
    if (!kwin::IdOf(file.get(), id)) {
        kfile::Fail(kfCannotOpen);
        return nullptr;
    }
    if (id.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        kfile::Fail(kfIsFolder);
        return nullptr;
    }
    if (!kwin::SplitLong(real, folder, leaf) || !EntryId(folder, id_.folderId)) {
        kfile::Fail(kfCannotOpen);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        kfile::Fail(kfCannotOpen);
        return nullptr;
    }
    file.Release();
    FILE *stream = _fdopen(fd, "rb");
    if (!stream) {
        _close(fd);
        kfile::Fail(kfCannotOpen);
        return nullptr;
    }
    id_.resolved = true;
    id_.folder = folder;
    id_.path = real;
    id_.id = id;
    folderPath = kwin::Utf8(kwin::Shown(folder));
    name = kwin::Utf8(leaf);
    exists = true;
    return stream;
}

int WinPlace::ResolveForSave(const char *path) {
    std::wstring full;
    if (const KFailure refused = Unopenable(path, full)) return kfile::Fail(refused);
    std::wstring real, folder, leaf;
    const Handle file(CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file) {
        real = FinalPath(file.get());
        if (real.empty()) real = full;
        if (!kwin::IdOf(file.get(), id_.id)) return kfile::Fail(OpenFailure(GetLastError(), full));
        if (GetFileType(file.get()) != FILE_TYPE_DISK) return kfile::Fail(kfNotRegular);
        exists = true;
    } else {
        const DWORD error = GetLastError();
        // Nothing there at all, not even a dangling link: a new file in a
        // folder that exists.
        if (error != ERROR_FILE_NOT_FOUND) return kfile::Fail(OpenFailure(error, full));
        // A link that leads nowhere is not made to lead somewhere.
        if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES) return kfile::Fail(kfCannotWrite);
        if (!kwin::SplitLong(full, folder, leaf)) return kfile::Fail(kfCannotWrite);
        const Handle parent(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!parent) return kfile::Fail(OpenFailure(GetLastError(), folder));
        const std::wstring realFolder = FinalPath(parent.get());
        real = Join(realFolder.empty() ? folder : realFolder, leaf);
    }
    if (!kwin::SplitLong(real, folder, leaf) || !EntryId(folder, id_.folderId))
        return kfile::Fail(kfCannotWrite);
    id_.resolved = true;
    id_.folder = folder;
    id_.path = real;
    folderPath = kwin::Utf8(kwin::Shown(folder));
    name = kwin::Utf8(leaf);
    return 1;
}

int WinPlace::CheckFolder() const {
    // The folder reached by its path must still be the one recorded: a
    // folder renamed away, or swapped for a link to another one, is a
    // changed file. (Its last write time moves with every file made in it.)
    FileId folderNow;
    if (!EntryId(id_.folder, folderNow) || folderNow.volume != id_.folderId.volume ||
        folderNow.index != id_.folderId.index)
        return kfile::Fail(kfChanged);
    return 1;
}

int WinPlace::PlaceNew(TempFile &made) {
    WinTemp &temp = static_cast<WinTemp &>(made);
    Announce(kseam::Stage::TempNamed);
    if (!CheckFolder()) return Discard(temp), 0;
    temp.Close();
    // A file that appeared at the name meanwhile is not replaced.
    DWORD error = ERROR_CANCELLED;
    temp.Settle([&] {
        error =
            MoveFileExW(temp.path().c_str(), id_.path.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : GetLastError();
        return error == 0;
    });
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return kfile::Fail(kfChanged);
    return error == 0 ? 1 : FailError(error);
}

int WinPlace::Exchange(TempFile &made) {
    WinTemp &temp = static_cast<WinTemp &>(made);
    Announce(kseam::Stage::TempNamed);
    // Checked again at the exchange; here the result can still be removed
    // wherever the folder went.
    if (!CheckFolder()) return Discard(temp), 0;
    temp.Close();
    const std::wstring &path = id_.path;
    // The original goes to a name of its own, so that what was under the
    // name can be told apart afterwards, as on POSIX.
    char backupName[ksig::kNameMax + 1];
    std::wstring backup;
    do {
        RandomName(backupName);
        backup = Join(id_.folder, WideName(backupName));
    } while (GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES);
    const std::string tempPath = PathOf(temp.name());
    const std::string backupPath = PathOf(backupName);
    const std::string shown = kseam::Installed() ? PathOf(name) : std::string();

    Swapped outcome = Swapped::failed;
    DWORD error = ERROR_CANCELLED;
    auto swapIn = [&] {
        // The last moment the result can still go nowhere: the folder it
        // would land in must be the one the path names.
        FileId now, folderNow;
        if (!EntryId(path, now) || !kwin::SameContent(now, id_.id) || !EntryId(id_.folder, folderNow) ||
            folderNow.volume != id_.folderId.volume || folderNow.index != id_.folderId.index) {
            outcome = Swapped::changed;
            return false;
        }
        if (!ReplaceOriginal(path, temp.path(), backup, error)) {
            switch (error) {
                case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
                    outcome = Swapped::unmoved;
                    return true;  // the result stays, under its own name
                case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
                    // The original went to the backup name, the result did
                    // not follow: the original comes back.
                    outcome = MoveFileExW(backup.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)
                                  ? Swapped::unmoved
                                  : Swapped::apart;
                    return true;
                case ERROR_INVALID_FUNCTION:
                case ERROR_NOT_SUPPORTED:
                case ERROR_CALL_NOT_IMPLEMENTED:
                case ERROR_INVALID_PARAMETER:
                    // A file system that cannot replace (FAT, some shares): a
                    // plain move, after the check above.
                    if (!MoveFileExW(temp.path().c_str(), path.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                        error = GetLastError();
                        return false;
                    }
                    outcome = Swapped::moved;
                    return true;
                default:
                    return false;
            }
        }
        // The entry now at the backup name is what was under the name.
        FileId old;
        if (EntryId(backup, old) && kwin::SameContent(old, id_.id)) {
            DeleteFileW(backup.c_str());
            outcome = Swapped::done;
            return true;
        }
        // Not the file that was read: it goes back under its name untouched.
        kseam::At(kseam::Stage::SwapBackNext, shown.c_str());
        if (MoveFileExW(path.c_str(), temp.path().c_str(), MOVEFILE_WRITE_THROUGH)) {
            if (MoveFileExW(backup.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
                outcome = Swapped::changed;
                return false;  // the result, back under its own name, goes
            }
            MoveFileExW(temp.path().c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH);
        }
        // It could not: the backup name holds the other program's file,
        // which stays.
        outcome = Swapped::notUndone;
        return true;
    };
    kfile::Words lost;
    for (int tries = 0; tries < kSharingTries; ++tries) {
        if (tries > 0) Sleep(kSharingPause);
        // What a plain move would lose is looked at before any move.
        if (tries == 0) lost = LostByMove(path);
        outcome = Swapped::failed;
        temp.Settle(swapIn);
        if (outcome != Swapped::failed || !IsSharing(error)) break;
    }
    switch (outcome) {
        case Swapped::done:
            return 1;
        case Swapped::changed:
            return kfile::Fail(kfChanged);
        case Swapped::notUndone: {
            return FailNaming(kfOtherFileKept, backupPath);
        }
        case Swapped::unmoved:
            temp.Keep();
            return kfile::FailKeepingCopy(tempPath);
        case Swapped::apart: {
            temp.Keep();
            KOutcome apart(kfCopyKept,
                           "could not be replaced: the original is now %s and the complete result %s",
                           "置き換えられませんでした。元のファイルは %s に、完全な結果は %s にあります",
                           {kfile::ValueOf(backupPath), kfile::ValueOf(tempPath)});
            apart.SetKeptCopy(tempPath);
            return kfile::Fail(std::move(apart));
        }
        case Swapped::moved:
            if (lost.english.empty()) return 1;
            return kfile::Fail(
                kfWrittenAsNew,
                "written as a new file (this file system cannot replace one); %s could not be kept",
                "新しいファイルとして書き込みました（このファイルシステムでは置き換えできません）。保てなかっ"
                "たもの: %s",
                lost);
        case Swapped::failed:
            break;
    }
    return FailError(error);
}

int WinPlace::OverwriteInPlace(TempFile &made, int64_t length) {
    WinTemp &temp = static_cast<WinTemp &>(made);
    Announce(kseam::Stage::TempNamed);
    Handle target;
    if (const DWORD error = TryOpen(id_.path, GENERIC_READ | GENERIC_WRITE, target)) return FailError(error);
    FileId opened;
    if (!kwin::IdOf(target.get(), opened) || !kwin::SameContent(opened, id_.id) ||
        (opened.attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return kfile::Fail(kfChanged);
    // The space is taken before the original is touched.
    if (static_cast<uint64_t>(length) > id_.id.size) {
        FILE_ALLOCATION_INFO room;
        room.AllocationSize.QuadPart = length;
        if (!SetFileInformationByHandle(target.get(), FileAllocationInfo, &room, sizeof room)) {
            const DWORD error = GetLastError();
            if (kwin::FailureOf(error) == kfNoSpace) return FailError(error);
        }
    }
    // Nothing allocates once the original changes.
    std::vector<unsigned char> buffer(kChunk);
    const std::string copy = PathOf(temp.name());
    const std::string shown = kseam::Installed() ? PathOf(name) : std::string();
    if (!CheckFolder()) return Discard(temp), 0;
    if (!temp.BeginOverwrite(folderPath.c_str(), name.c_str())) return kfile::Fail(kfCannotWrite);
    overwriteBegan = true;
    kseam::At(kseam::Stage::OverwriteNext, shown.c_str());
    const Progress progress =
        CopyOverHandle(temp.handle(), target.get(), length, buffer.data(), shown.c_str());
    target.Close();
    temp.Close();
    // Taken away while it was overwritten: the name, now another file's or
    // none, is given nothing. The file has the result wherever it went, or
    // when its overwrite failed, the copy stays.
    FileId named;
    if (!EntryId(id_.path, named) || named.volume != opened.volume || named.index != opened.index) {
        if (progress.error != 0) {
            temp.Keep();
            return kfile::FailKeepingCopy(copy);
        }
        temp.Settle([&] {
            DeleteFileW(temp.path().c_str());
            return true;
        });
        return kfile::Fail(kfChanged);
    }
    if (progress.error != 0) {
        // The complete copy takes the name as a new file.
        if (!temp.Settle([&] {
                return MoveFileExW(temp.path().c_str(), id_.path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            })) {
            temp.Keep();
            return kfile::FailKeepingCopy(copy);
        }
        // Only a file with other names is overwritten in place here.
        return FailWrittenAsNew(CauseOf(progress.error), true, progress.reached, 0);
    }
    temp.Settle([&] {
        DeleteFileW(temp.path().c_str());  // the copy has done its work
        return true;
    });
    return 1;
}

}  // namespace

std::unique_ptr<Place> MakePlace() {
    return std::make_unique<WinPlace>();
}

}  // namespace kreplace
