// Internal to the engine: the one set of read helpers every reader uses, so
// that "the file ended early" has a single meaning everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "KRgb.h"
#include "KSize.h"
#include "os/FileAccess.h"

namespace kfile {

// Each returns false when fewer bytes than asked for could be read.
bool ReadBytes(FILE *file, void *buffer, size_t count);
bool ReadU16LE(FILE *file, uint16_t &value);
bool ReadU32LE(FILE *file, uint32_t &value);

// A read that came up short: kfReadError when the system failed it,
// kfTruncated when the file ended.
int FailRead(FILE *file);
int FailRead(ReadResult result);

// Records why the current operation failed on this thread, and returns 0 so a
// refusal reads `return kfile::Fail(kfTruncated);`.
int Fail(KFailure failure);
// The same, with words naming the offending value, in English and in
// Japanese (two printf formats taking the same arguments), which
// KLastFailureText and KLastFailureTextJa give instead of the reason's
// general words. (gnu_printf: the C99 formats, which the engine's own
// vsnprintf takes on every system, MinGW's included.)
int Fail(KFailure failure, const char *english, const char *japanese, ...)
    __attribute__((format(gnu_printf, 2, 4))) __attribute__((format(gnu_printf, 3, 4)));
// kfTooLarge and kfDimensions, naming the width and height.
int FailTooLarge(int64_t width, int64_t height);
int FailDimensions(int64_t width, int64_t height);
// Fail(kfCopyKept), remembering where the complete result was kept.
int FailKeepingCopy(const std::string &copy);
void ClearFailure();

using ksize::RowStride;

}  // namespace kfile
