// Shared by the benchmarks: big test files written row by row, and the
// reference job every swap is measured against, a synced copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace benchfiles {

// A folder for benchmark files beside the build (or under $TAVELIN_BENCH_DIR),
// created on first use.
const std::string &Dir();

// Writes a file of `size` bytes: `header` first, then rows from fill(y, row)
// each `rowBytes` long, for `rows` rows. Memory stays at one row.
void WriteRows(const std::string &path, const std::string &header, size_t rowBytes, int rows,
               const std::function<void(int, unsigned char *)> &fill);

// Appends v as `bytes` little-endian bytes.
void Put(std::string &h, uint32_t v, int bytes);

// File and info header of a bottom-up BMP of width x height at bitCount bits,
// followed by `tables` (palette or masks); an 8-bit file declares 256 entries.
std::string BmpHeader(int width, int height, int bitCount, uint32_t compression, const std::string &tables);

// A 24-bit bottom-up BMP with a few colours in stripes, so a swap has work.
void WriteBmp24(const std::string &path, int width, int height);

// Puts on disk what earlier runs and the files made on first use left to be
// written, so that a timed run does not pay for their write-back.
void Settle();

// Copies src to a new file beside dst with a 1 MiB buffer, fsyncs it and
// renames it over dst: the file-system work of the engine's safe replace.
void SyncedCopy(const std::string &src, const std::string &dst);

uint64_t FileSize(const std::string &path);

}  // namespace benchfiles
