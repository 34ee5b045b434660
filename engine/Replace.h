// Internal to the engine: the sound replace. The file written is the file
// that was read: the path is resolved once, its folder is held open from then
// on, the identity of the file is recorded, and the name is replaced only
// while it still refers to that file, unchanged.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "KRgb.h"

namespace kreplace {

// What a path led to when it was resolved: a handle on its folder, the name
// in that folder, and what was there then.
class Target {
public:
    Target() = default;
    ~Target();
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;

    // For a load: resolves path (a symbolic link named by the user is followed
    // here and never again), opens the regular file it leads to for reading
    // and records its identity. The caller closes the returned file. nullptr
    // with kfCannotOpen when there is no regular file to read.
    FILE *OpenForLoad(const char *path);

    // For a save on its own: resolves path and records what is there now, or
    // that nothing is. 0 with the reason when it cannot be resolved.
    int ResolveForSave(const char *path);

    // The checks Save makes before it writes anything, for a picture of
    // width x height: the name still leads to what was recorded, unchanged; it
    // is a regular file with a write bit that this user may write; a new file
    // can be made in its folder; the output fits the format. 1 when nothing
    // refuses, else 0 with the reason (KLastFailure).
    int CheckWritable(int32_t width, int32_t height) const;

    // Writes image in place of what was recorded, keeping everything that
    // made it that file. 1 on success, 0 with the reason (KLastFailure).
    int Save(const KRgb &image);

private:
    int OpenFolder(const std::string &folder);

    int folder_ = -1;         // O_PATH handle on the folder
    std::string folderPath_;  // as resolved, for telling the user
    std::string name_;        // the file's name in that folder
    bool exists_ = false;
    struct stat original_ = {};
};

// Moments a test may act at, with the path SwapColorsInFile was given.
enum class Stage {
    Loaded,         // planes read, file closed, nothing written yet
    TempNamed,      // the complete result has its temporary name
    OverwriteNext,  // the copy is kept from here on; the original is next
};
// Null in the programs; tests set it to change the files at a given moment.
extern void (*testHook)(Stage stage, const char *path);
// True in the programs: the result is written to a file without a name where
// the file system can make one. Tests clear it to run the way taken where it
// cannot (a short random name from the start).
extern bool unnamedTemp;

}  // namespace kreplace
