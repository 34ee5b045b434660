// Internal to the engine: the one set of read helpers every reader uses, so
// that "the file ended early" has a single meaning everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "KRgb.h"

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
// Fail(kfCopyKept), remembering where the complete result was kept.
int FailKeepingCopy(const std::string &copy);
void ClearFailure();

// Bytes one stored row takes at bitCount bits per pixel: a multiple of 4, at
// least 4. Computed in 64 bits, so no width can overflow it.
uint64_t RowStride(uint64_t bitCount, int64_t width);

}  // namespace kfile
