// A small file a front end reads whole, whatever it is (a map file, a
// palette), and the system's words for why it could not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KLanguage.h"

namespace kfile {

// The system's words for an error code (errno, GetLastError) in language;
// the code where the system has none in it.
std::string SystemWords(int64_t code, KLanguage language);

// A file read from its start a piece at a time, whatever it is: a regular
// file, a pipe, a FIFO (which waits for its writer), a device.
class InFile {
public:
    InFile() = default;
    ~InFile();
    InFile(const InFile &) = delete;
    InFile &operator=(const InFile &) = delete;
    // false with why (the system's words in language); a folder is refused.
    bool Open(const std::string &path, std::string &why, KLanguage language = KLanguage::english);
    // Up to size bytes into buffer: how many, 0 at the end, -1 with why.
    int64_t Read(char *buffer, size_t size, std::string &why, KLanguage language = KLanguage::english);

private:
    intptr_t handle_ = -1;
};

}  // namespace kfile
