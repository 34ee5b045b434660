// Internal to the POSIX side: paths longer than the system takes in one call.
// A folder tree may be deeper than PATH_MAX allows a name to reach; its files
// are still reached through folder handles, a piece of the path at a time.
#pragma once

#include <sys/types.h>

#include <string>

namespace kfile {

// As openat(at, path, flags, mode), also when path is longer than PATH_MAX:
// its folders are opened in pieces that fit, one descriptor held at a time
// besides at. -1 with errno set; ENAMETOOLONG only when a single name is too
// long for the file system.
int OpenLong(int at, const std::string &path, int flags, mode_t mode = 0);

}  // namespace kfile
