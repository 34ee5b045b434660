#include "os/FileAccess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KRgb.h"
#include "os/ReadParts.h"
#include "os/posix/LongPath.h"

namespace kfile {

ReadResult ReadAt(FILE *file, void *buffer, size_t n, uint64_t offset) {
    if (ReadResult faulted; ReadFaulted(offset, n, faulted)) return faulted;
    const int fd = fileno(file);
    auto *to = static_cast<unsigned char *>(buffer);
    while (n > 0) {
        if (offset > static_cast<uint64_t>(INT64_MAX)) return ReadResult::end;
        const ssize_t got = pread(fd, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReadResult::error;
        if (got == 0) return ReadResult::end;
        to += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return ReadResult::ok;
}

bool SeekTo(FILE *file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t Tell(FILE *file) {
    return ftello(file);
}

uint64_t Length(FILE *file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

namespace {

// Found just below every block: what FreeBlock gives back. length 0: the
// block came from calloc at start.
struct BlockHead {
    void *start;
    size_t length;
};
// Keeps a small block 16-byte aligned behind its head.
constexpr size_t kSmallHead = 32;
static_assert(sizeof(BlockHead) <= kSmallHead);

BlockHead *HeadOf(unsigned char *block) {
    return reinterpret_cast<BlockHead *>(block - sizeof(BlockHead));
}

}  // namespace

// From 1 MiB up a block is mapped afresh, aligned to and sized in huge pages
// and advised onto them: faulting in a picture 4 KiB at a time costs more
// than decoding it, and fresh pages come zeroed, so nothing clears them a
// second time. Its head sits in an ordinary page just below it.
unsigned char *AllocBlock(size_t size) {
    constexpr size_t kHuge = size_t{2} << 20;
    if (size < (size_t{1} << 20)) {
        auto *start = static_cast<unsigned char *>(std::calloc(size + kSmallHead, 1));
        if (!start) return nullptr;
        unsigned char *block = start + kSmallHead;
        *HeadOf(block) = BlockHead{start, 0};
        return block;
    }
    if (size > SIZE_MAX - 2 * kHuge) return nullptr;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t rounded = (size + kHuge - 1) & ~(kHuge - 1);
    // One huge page more than the block: room to align with a page below.
    size_t length = rounded + kHuge;
    void *mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    auto *start = static_cast<unsigned char *>(mapped);
    const uintptr_t at = (reinterpret_cast<uintptr_t>(start) + page + kHuge - 1) & ~uintptr_t{kHuge - 1};
    unsigned char *block = start + (at - reinterpret_cast<uintptr_t>(start));
    // What lies beyond the head's page and the block goes back at once.
    unsigned char *const headPage = block - page;
    if (headPage > start) munmap(start, static_cast<size_t>(headPage - start));
    unsigned char *const end = block + rounded;
    if (end < start + length) munmap(end, static_cast<size_t>(start + length - end));
    start = headPage;
    length = page + rounded;
    madvise(block, rounded, MADV_HUGEPAGE);
    *HeadOf(block) = BlockHead{start, length};
    return block;
}

void FreeBlock(unsigned char *block) {
    if (!block) return;
    const BlockHead head = *HeadOf(block);
    if (head.length == 0)
        std::free(head.start);
    else
        munmap(head.start, head.length);
}

}  // namespace kfile

std::string KFileKey(const std::string &path) {
    struct stat st;
    bool known = path.size() < PATH_MAX && stat(path.c_str(), &st) == 0;
    if (!known && path.size() >= PATH_MAX) {
        // Through folder handles, so that a path past PATH_MAX finds the file
        // that a short path to it finds.
        const int fd = kfile::OpenLong(AT_FDCWD, path, O_PATH);
        known = fd >= 0 && fstat(fd, &st) == 0;
        if (fd >= 0) close(fd);
    }
    if (known) return 'i' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
    // Lexically: "a/../b" may differ from "b" through a link, but a name
    // that leads nowhere has no link to go through.
    std::string whole = path;
    if (whole.empty() || whole[0] != '/') {
        char *here = getcwd(nullptr, 0);
        whole = std::string(here ? here : "") + '/' + whole;
        std::free(here);
    }
    std::vector<std::string> parts;
    for (size_t at = 0; at <= whole.size();) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string key = "p";
    for (const std::string &part : parts) key += '/' + part;
    if (parts.empty()) key += '/';
    return key;
}
