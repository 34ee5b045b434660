// The engine's one way of reading files, and of taking memory for planes:
// everything here is the operating system's business, so nothing outside
// this folder needs to know which one it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kfile {

// How a load opens a file it only glances at (its headers).
enum class Glance {
    no,         // a read like any other
    keepTime,   // leaves the access time as it was where the system lets it
    onlyKept,   // and where it does not, reads nothing: kfPermission
};

// How a read ended. A short read at the end of the file and a failing device
// are different reasons for the user ("file ends early", "read error").
enum class ReadResult { ok, end, error };

// Reads up to n bytes from the stream's position, retrying after
// interruptions; the count read. Fewer than n: the end of the file, or an
// error (ReadFailed tells which).
size_t ReadSome(FILE *file, void *buffer, size_t n);
// Whether the stream's last read stopped on an error rather than at its end.
bool ReadFailed(FILE *file);
// Exactly n bytes at offset, without using or moving the stream's position.
ReadResult ReadAt(FILE *file, void *buffer, size_t n, uint64_t offset);

bool SeekTo(FILE *file, uint64_t offset);
// The stream's position; -1 when it cannot be told.
int64_t Tell(FILE *file);
// Total length of the open file in bytes; 0 when it cannot be told.
uint64_t Length(FILE *file);

// A zero-filled block of size bytes for a plane (fresh pages, cleared once);
// nullptr when it cannot be had. Freed with FreeBlock.
unsigned char *AllocBlock(size_t size);
void FreeBlock(unsigned char *block);

}  // namespace kfile
