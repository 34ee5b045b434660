// What the tests need of the operating system, the same way on each: a
// file's identity and times, and a descriptor to write to.
#pragma once

#include <cstdint>
#include <string>

namespace testfiles {

// Which file a path reaches and when its content and its metadata last
// changed: equal stamps mean the file was left alone. All zero when the
// path cannot be examined.
struct FileStamp {
    uint64_t id = 0;
    int64_t written = 0;  // nanoseconds (POSIX) or 100-nanosecond ticks (Windows)
    int64_t changed = 0;
    bool operator==(const FileStamp &) const = default;
};
FileStamp StampOf(const std::string &path);

// A new empty file at path open for writing in binary, as the engine's
// writers take it; -1 when it cannot be made. Closed with CloseOutput.
int CreateOutput(const std::string &path);
void CloseOutput(int fd);

}  // namespace testfiles
