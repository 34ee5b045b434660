// The replace's skeleton, the same on every system: the checks before a
// save, the producer's step, the backup rule, the choice between an exchange
// and an overwrite in place, and what a failure tells. What each step does
// to files is the system's Place, in os/posix and os/win.
#include "os/Replace.h"

#include <new>
#include <string>
#include <utility>

#include "KFile.h"
#include "os/ReplaceParts.h"
#include "os/Seams.h"

namespace kreplace {

namespace {

// Writes the producer's content to fd from its start; false with the reason
// recorded.
bool Produce(const Producer &produce, int fd, int64_t &length) {
    kfile::BlockWriter out(fd);
    if (!produce(out)) {
        if (out.Error() != 0)
            FailErrno(out.Error());
        else if (kfile::Recorded().Ok())
            kfile::Fail(kfCannotWrite);
        return false;
    }
    if (!out.Finish()) return FailErrno(out.Error());
    length = static_cast<int64_t>(out.Written());
    return true;
}

// "its owner, group and mode", for the Lost bits set; no allocation, as it
// is told after the original was changed.
kfile::Words LostParts(unsigned lost) {
    static const char *const kNames[] = {"owner", "group", "extended attributes", "mode"};
    static const char *const kNamesJa[] = {"所有者", "グループ", "拡張属性", "モード"};
    const char *parts[4];
    int n = 0;
    kfile::Words words{"its", ""};
    for (unsigned bit = 0; bit < 4; ++bit) {
        if (!(lost & (1u << bit))) continue;
        parts[n++] = kNames[bit];
        if (!words.japanese.empty()) words.japanese += "、";
        words.japanese += kNamesJa[bit];
    }
    for (int i = 0; i < n; ++i) {
        words.english += i == 0 ? " " : i + 1 == n ? " and " : ", ";
        words.english += parts[i];
    }
    return words;
}

}  // namespace

int FailNaming(KFailure failure, const std::string &path) {
    KOutcome outcome(failure);
    outcome.SetKeptCopy(path);
    return kfile::Fail(std::move(outcome));
}

int FailWrittenAsNew(KFailure cause, bool otherLinks, Progress::Reached reached, unsigned lost) {
    if (otherLinks) {
        static const kfile::Words kLinks[] = {
            {"were not touched", "書き換えられていません"},
            {"hold a partly written picture", "途中まで書き込まれた画像になっています"},
            {"may hold a partly written picture", "途中まで書き込まれた画像になっているかもしれません"}};
        return kfile::Fail(kfWrittenAsNew,
                           "written as a new file (overwrite failed: %s); its other hard links %s",
                           "新しいファイルとして書き込みました（上書きに失敗: %s）。ほかのハードリンク: %s",
                           cause, kLinks[reached]);
    }
    if (lost == 0)
        return kfile::Fail(kfWrittenAsNew, "written as a new file (overwrite failed: %s)",
                           "新しいファイルとして書き込みました（上書きに失敗: %s）", cause);
    return kfile::Fail(kfWrittenAsNew, "written as a new file (overwrite failed: %s); %s could not be kept",
                       "新しいファイルとして書き込みました（上書きに失敗: %s）。保てなかったもの: %s", cause,
                       LostParts(lost));
}

int FailBackupExists(const std::string &shown) {
    return kfile::Fail(kfBackupExists, "its backup %s already exists", "バックアップ %s がすでにあります",
                       shown);
}

void Place::Announce(kseam::Stage stage) const {
    if (kseam::Hooks *hooks = kseam::Installed()) hooks->At(stage, PathOf(name).c_str());
}

Target::Target() : place_(MakePlace()) {}

Target::~Target() = default;

FILE *Target::OpenForLoad(const char *path, kfile::Glance glance) {
    return place_->OpenForLoad(path, glance);
}

int Target::ResolveForSave(const char *path) {
    return place_->ResolveForSave(path);
}

int Target::CheckWritable() const {
    if (!place_->Resolved()) return kfile::Fail(kfCannotWrite);
    if (!place_->CheckFolder() || !place_->CheckEntry()) return 0;
    // The result is always made as a new file in the folder first.
    if (!place_->CheckFolderWritable()) return 0;
    return place_->exists ? CheckBackupFree() : 1;
}

int Target::CheckBackupFree() const {
    if (backupSuffix_.empty()) return 1;
    bool taken = false;
    if (!place_->LookUpBackup(backupSuffix_, taken)) return 0;
    return taken ? FailBackupExists(place_->PathOf(place_->name + backupSuffix_)) : 1;
}

int Target::MakeBackup() {
    if (backupSuffix_.empty()) return 1;
    bool taken = false;
    if (place_->CopyToBackup(backupSuffix_, taken)) return 1;
    return taken ? FailBackupExists(place_->PathOf(place_->name + backupSuffix_)) : 0;
}

int Target::Save(const Producer &produce) {
    // Whatever owns a descriptor, a ticket or a temporary file undoes itself
    // on the way out.
    try {
        return Replace(produce);
    } catch (const std::bad_alloc &) {
        return kfile::Fail(kfNoMemory);
    }
}

int Target::Replace(const Producer &produce) {
    if (!CheckWritable()) return 0;
    Place &place = *place_;
    std::unique_ptr<TempFile> temp;
    if (!place.MakeTemp(temp)) return 0;
    // What the replace opens is let go before the new file goes.
    struct Release {
        Place &place;
        ~Release() { place.Release(); }
    } release{place};
    int64_t length = 0;
    if (!Produce(produce, temp->fd(), length) || !place.Completed(*temp)) return 0;
    if (!place.exists) return place.PlaceNew(*temp);
    bool exchange = false;
    if (!place.Prepare(*temp, exchange)) return 0;
    // A backup goes where the file is, only while that is where its path
    // says; without one, the exchange and the overwrite check it themselves.
    if (!backupSuffix_.empty() && !place.CheckFolder()) return place.Discard(*temp), 0;
    if (!MakeBackup()) return 0;
    const int done = exchange ? place.Exchange(*temp) : place.OverwriteInPlace(*temp, length);
    // A replace that left the original as it was leaves no backup of it
    // either; a reason that says the write had begun keeps it.
    const KFailure why = kfile::Recorded().Reason();
    if (!done && !place.overwriteBegan && !KFailureWriteBegan(why))
        place.DropBackup(backupSuffix_);
    return done;
}

}  // namespace kreplace
