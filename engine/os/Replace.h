// Internal to the engine: the sound replace. The file written is the file
// that was read: the path is resolved once, its folder is held open from then
// on, the identity of the file is recorded, and the name is replaced only
// while it still refers to that file, unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "os/FileAccess.h"
#include "os/KWriter.h"

namespace kreplace {

// Writes the file's whole new content through out, from its first byte. False
// abandons the save: the producer has recorded why with kfile::Fail, unless
// out.Error() holds the errno of a failed write.
using Producer = std::function<bool(kfile::BlockWriter &out)>;

class Place;

// What a path led to when it was resolved: a handle on its folder, the name
// in that folder, and what was there then.
class Target {
public:
    Target();
    ~Target();
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;

    // For a load: resolves path (a symbolic link named by the user is followed
    // here and never again), opens the regular file it leads to for reading
    // and records its identity. The caller closes the returned file. nullptr
    // with the reason when there is no regular file to read. A glance (the
    // headers alone) may leave the file's access time as it was.
    FILE *OpenForLoad(const char *path, kfile::Glance glance = kfile::Glance::no);

    // For a save on its own: resolves path and records what is there now, or
    // that nothing is. 0 with the reason when it cannot be resolved.
    int ResolveForSave(const char *path);

    // The checks a save makes before it writes anything: the name still
    // leads to what was recorded, unchanged; it is a regular file with a
    // write bit that this user may write; a new file can be made in its
    // folder; a backup asked for is free. Whether the content fits its format
    // is the caller's to know. 1 when nothing refuses, else 0 with the reason
    // recorded.
    int CheckWritable() const;

    // Puts the content produce writes in place of what was recorded, keeping
    // everything that made it that file. 1 on success, 0 with the reason
    // recorded; the original is then as it was, except after
    // kfCopyKept, kfWrittenAsNew and kfOtherFileKept, whose texts say what
    // became of it.
    int Save(const Producer &produce);

    // Before the replace, keep the original as a copy under its name plus
    // suffix in its folder (empty: none). The copy is made exclusively, so an
    // existing file of that name refuses the save (kfBackupExists), and so
    // does CheckWritable.
    void SetBackup(std::string suffix) { backupSuffix_ = std::move(suffix); }

private:
    int Replace(const Producer &produce);
    int CheckBackupFree() const;
    int MakeBackup();

    // What the operating system holds of the target: its handles, names and
    // identity, each system's own (os/posix, os/win).
    std::unique_ptr<Place> place_;
    std::string backupSuffix_;
};

}  // namespace kreplace
