// Internal to the engine: the one set of read helpers every reader uses, so
// that "the file ended early" has a single meaning everywhere.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "KRgb.h"
#include "KSize.h"

namespace kfile {

// Each returns false when fewer bytes than asked for could be read.
bool ReadBytes(FILE *file, void *buffer, size_t count);
bool ReadU16LE(FILE *file, uint16_t &value);
bool ReadU32LE(FILE *file, uint32_t &value);

bool SeekTo(FILE *file, uint64_t offset);
// Total length of the open file in bytes.
uint64_t Length(FILE *file);

// Records why the current operation failed on this thread, and returns 0 so a
// refusal reads `return kfile::Fail(kfTruncated);`.
int Fail(KFailure failure);
// The same, with words naming the offending value, in English and in
// Japanese (two printf formats taking the same arguments), which
// KLastFailureText and KLastFailureTextJa give instead of the reason's
// general words.
int Fail(KFailure failure, const char *english, const char *japanese, ...)
    __attribute__((format(printf, 2, 4))) __attribute__((format(printf, 3, 4)));
// kfTooLarge and kfDimensions, naming the width and height.
int FailTooLarge(int64_t width, int64_t height);
int FailDimensions(int64_t width, int64_t height);
// Fail(kfCopyKept), remembering where the complete result was kept.
int FailKeepingCopy(const std::string &copy);
void ClearFailure();

using ksize::RowStride;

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
    // kfCannotOpen otherwise.
    int Open(const char *path);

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
