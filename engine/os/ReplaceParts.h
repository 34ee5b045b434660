// Internal to the replace: what its skeleton, written once in os/Replace.cpp,
// asks of each system. os/posix/Replace.cpp and os/win/Replace.cpp each
// define a Place over their own handles and names, and the functions at the
// end marked as theirs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "KFile.h"
#include "os/FileAccess.h"
#include "os/KSignals.h"
#include "os/Seams.h"

namespace kreplace {

// How far an overwrite of the original got before it failed.
struct Progress {
    enum Reached { untouched, partly, unsure } reached = untouched;
    unsigned long error = 0;  // the system's error; 0: the overwrite is complete and durable
};

// What of the original a new file could not be given.
enum Lost : unsigned { kOwner = 1, kGroup = 2, kAttributes = 4, kMode = 8 };

// The new content's file beside the target. It owns, while it has a name,
// the ticket that removes that name on a stop; unless its name was settled
// or kept, it removes itself when it goes (each kind of file does so before
// its own members go, as the ticket may point into them).
class TempFile {
public:
    TempFile() = default;
    virtual ~TempFile() { ksig::Remove(ticket_); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    // The descriptor the new content is written through.
    virtual int fd() const = 0;
    bool Named() const { return ticket_ != ksig::kNoTicket; }
    const char *name() const { return name_; }
    // Runs step under the guard's lock; when it returns true, the name is no
    // longer this file's to remove.
    template <class Step>
    bool Settle(Step &&step) {
        return ksig::Settle(ticket_, step);
    }
    // The name stays, holding a copy that must not be lost.
    void Keep() { ksig::Keep(ticket_); }
    // The file is the complete copy for an overwrite of the original that
    // begins now; false once a stop has begun.
    bool BeginOverwrite(const char *folderPath, const char *fileName) {
        return ksig::BeginOverwrite(ticket_, folderPath, fileName);
    }

protected:
    char name_[ksig::kNameMax + 1] = {};
    ksig::Ticket ticket_ = ksig::kNoTicket;
};

// The target as the system holds it. Each step returns 1, or 0 with the
// reason recorded.
class Place {
public:
    virtual ~Place() = default;

    virtual FILE *OpenForLoad(const char *path, kfile::Glance glance) = 0;
    virtual int ResolveForSave(const char *path) = 0;
    virtual bool Resolved() const = 0;

    // The folder's path still leads to the folder the file was found in;
    // else kfChanged.
    virtual int CheckFolder() const = 0;
    // The name still leads to what was recorded, unchanged, and that is a
    // file this user may replace.
    virtual int CheckEntry() const = 0;
    // A new file can be made in the folder.
    virtual int CheckFolderWritable() const = 0;
    // Whether something is at the name plus suffix (taken).
    virtual int LookUpBackup(const std::string &suffix, bool &taken) const = 0;

    // The file the new content is written to, beside the target.
    virtual int MakeTemp(std::unique_ptr<TempFile> &temp) = 0;
    // The content is all written.
    virtual int Completed(TempFile &temp) = 0;
    // Nothing was there: the new file takes the name.
    virtual int PlaceNew(TempFile &temp) = 0;
    // Before a backup: whether the new file can carry everything the
    // original was (exchange) or the original must be overwritten.
    virtual int Prepare(TempFile &temp, bool &exchange) = 0;
    // The new file goes, wherever its folder has gone.
    virtual void Discard(TempFile &temp) = 0;
    // The original copied, exclusively, to its name plus suffix; taken when
    // that name was.
    virtual int CopyToBackup(const std::string &suffix, bool &taken) = 0;
    virtual void DropBackup(const std::string &suffix) const = 0;
    virtual int Exchange(TempFile &temp) = 0;
    virtual int OverwriteInPlace(TempFile &temp, int64_t length) = 0;
    // Lets go of what a replace opened.
    virtual void Release() = 0;

    // A name in the folder as the user is told it.
    virtual std::string PathOf(const std::string &name) const = 0;
    void Announce(kseam::Stage stage) const;

    std::string folderPath;  // as resolved, for telling the user
    std::string name;        // the file's name in that folder
    bool exists = false;
    bool overwriteBegan = false;  // the original's bytes may have changed
};

// The system's: a Place of its kind, and the reason for an errno of a
// write, a failed overwrite's cause.
std::unique_ptr<Place> MakePlace();
int FailErrno(int error);
KFailure CauseOf(unsigned long error);

// A failure that names a file left beside the target.
int FailNaming(KFailure failure, const std::string &path);
// The overwrite failed after it began, and the complete copy took the name:
// what the other hard links hold, or what of the original the new file lost
// (Lost bits).
int FailWrittenAsNew(KFailure cause, bool otherLinks, Progress::Reached reached, unsigned lost);
int FailBackupExists(const std::string &shown);

}  // namespace kreplace
