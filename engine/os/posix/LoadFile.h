// Internal to the POSIX file access: how a file is opened for loading.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace kfile {

// The one way a file is opened for loading. The path is resolved once (a
// symbolic link named by the user is followed here and never again); the
// folder it leads to is held open and the file is opened in it by name,
// never following a link at that name and never blocking, so a FIFO or a
// device named in the list is refused rather than waited on. Whatever is
// still held is closed with the object.
class LoadFile {
public:
    LoadFile() = default;
    ~LoadFile();
    LoadFile(const LoadFile &) = delete;
    LoadFile &operator=(const LoadFile &) = delete;

    // 1 when path leads to a regular file, now open for reading; 0 with
    // kfCannotOpen otherwise. With glance, the access time is left as it
    // was where the file's owner allows it.
    int Open(const char *path, bool glance = false);

    FILE *File() const { return file_; }
    // The folder as resolved, the file's name in it, and what the file was
    // when it was opened.
    const std::string &FolderPath() const { return folderPath_; }
    const std::string &Name() const { return name_; }
    const struct stat &Status() const { return status_; }

    // Hand the open file, or the folder's O_PATH descriptor, over to the
    // caller, who closes it from then on.
    FILE *ReleaseFile();
    int ReleaseFolder();

private:
    FILE *file_ = nullptr;
    int folder_ = -1;
    std::string folderPath_;
    std::string name_;
    struct stat status_ = {};
};

}  // namespace kfile
