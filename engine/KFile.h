// Internal to the engine: the one set of read helpers every reader uses, so
// that "the file ended early" has a single meaning everywhere.
#pragma once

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
// The same, with words naming the offending value (printf format), which
// KLastFailureText gives instead of the reason's general words.
int Fail(KFailure failure, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Fail(kfCopyKept), remembering where the complete result was kept.
int FailKeepingCopy(const std::string &copy);
void ClearFailure();

using ksize::RowStride;

}  // namespace kfile
