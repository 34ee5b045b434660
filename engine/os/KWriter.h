// Internal to the engine: writes a file in large blocks of its own and starts
// each block's write-out while the next one is being packed, so the final
// fsync waits only for the tail. Every write is checked; the first error
// sticks and is kept as an errno value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kfile {

class BlockWriter {
public:
    // Writes to fd from its current offset. blockBytes is the size of the
    // blocks handed to the kernel (a single Reserve may ask for more).
    explicit BlockWriter(int fd, size_t blockBytes = size_t{1} << 20);
    ~BlockWriter();
    BlockWriter(const BlockWriter &) = delete;
    BlockWriter &operator=(const BlockWriter &) = delete;

    // Room for n bytes in the current block, to be filled and then taken
    // with Commit(n). nullptr once an error has occurred.
    unsigned char *Reserve(size_t n);
    void Commit(size_t n);
    // Writes n bytes from data.
    bool Write(const void *data, size_t n);
    // Writes what is left in the block. It does not fsync: the caller owns
    // the durability of the file.
    bool Finish();

    // 0, or the errno of the first failure.
    int Error() const { return error_; }
    uint64_t Written() const { return written_; }

private:
    bool Flush();

    int fd_;
    size_t capacity_;
    unsigned char *block_ = nullptr;
    size_t used_ = 0;
    uint64_t written_ = 0;
    int error_ = 0;
};

// Writes all n bytes, retrying after interruptions and short writes; false
// with errno set on failure.
bool WriteFully(int fd, const void *data, size_t n);

// Asks the system to start writing bytes [offset, offset + n) of fd out now,
// where it has a way to; the caller still owns the file's durability.
void HintWriteOut(int fd, uint64_t offset, size_t n);

}  // namespace kfile
