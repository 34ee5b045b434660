// Internal to the POSIX file access: how a path is resolved, and how a file
// is opened for loading.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "os/FileAccess.h"

#include "KOutcome.h"

namespace kfile {

// Where a path leads: its folder, held open (O_PATH), and a name in it.
struct Place {
    Place() = default;
    ~Place();
    Place(const Place &) = delete;
    Place &operator=(const Place &) = delete;

    int folder = -1;
    // The folder's absolute path where the system can give one, else the
    // path that reached it (which may be relative, or longer than PATH_MAX).
    std::string folderPath;
    std::string name;
    bool followed = false;  // a symbolic link at the last name was followed
};

// Resolves path once, a piece at a time, so that a path longer than PATH_MAX
// is resolved too: the folders are opened through OpenLong, and a symbolic
// link at the last name (and each link it leads to) is read and followed
// here, relative to the folder that holds it, and never again. The last name
// need not exist. 0, or the errno that stopped it (EISDIR when the path ends
// in a folder of its own, such as "/" or "..").
int Resolve(const char *path, Place &place);

// The reason a load gives for an errno of the path's lookup or open.
KFailure OpenFailure(int error);
// The reason for what a name leads to when it is no regular file; kfNone for
// a regular file.
KFailure KindFailure(mode_t mode);

// The one way a file is opened for loading. The path is resolved once by
// Resolve; the folder it leads to is held open and the file is opened in it
// by name, never following a link at that name and never blocking, so a FIFO
// or a device named in the list is refused rather than waited on. Whatever
// is still held is closed with the object.
class LoadFile {
public:
    LoadFile() = default;
    ~LoadFile();
    LoadFile(const LoadFile &) = delete;
    LoadFile &operator=(const LoadFile &) = delete;

    // 1 when path leads to a regular file, now open for reading; 0 with the
    // reason otherwise (kfNotFound, kfIsFolder, kfNotRegular, kfPermission,
    // kfNameTooLong, else kfCannotOpen). A glance leaves the access time as
    // it was where the file's owner asks (only the owner may).
    int Open(const char *path, Glance glance = Glance::no);

    FILE *File() const { return file_; }
    // The folder as resolved, the file's name in it, and what the file was
    // when it was opened.
    const std::string &FolderPath() const { return place_.folderPath; }
    const std::string &Name() const { return place_.name; }
    const struct stat &Status() const { return status_; }

    // Hand the open file, or the folder's O_PATH descriptor, over to the
    // caller, who closes it from then on.
    FILE *ReleaseFile();
    int ReleaseFolder();

private:
    FILE *file_ = nullptr;
    Place place_;
    struct stat status_ = {};
};

}  // namespace kfile
