#include "os/FileAccess.h"

#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_set>

#include "KRgb.h"
#include "os/ReadParts.h"
#include "os/win/WinFiles.h"

namespace kfile {

namespace {

// The blocks that came from VirtualAlloc, so that each goes back the way it
// came.
std::mutex pagesLock;
std::unordered_set<void *> pages;

HANDLE HandleOf(FILE *file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

}  // namespace

ReadResult ReadAt(FILE *file, void *buffer, size_t n, uint64_t offset) {
    if (ReadResult faulted; ReadFaulted(offset, n, faulted)) return faulted;
    const HANDLE handle = HandleOf(file);
    // A read at an offset on a handle opened for plain reads moves its
    // position, which the stream relies on: it is put back afterwards.
    LARGE_INTEGER zero = {}, position;
    if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return ReadResult::error;
    auto *to = static_cast<unsigned char *>(buffer);
    ReadResult result = ReadResult::ok;
    while (n > 0) {
        if (offset > static_cast<uint64_t>(INT64_MAX)) {
            result = ReadResult::end;
            break;
        }
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
        DWORD got = 0;
        if (!ReadFile(handle, to, want, &got, &at)) {
            result = GetLastError() == ERROR_HANDLE_EOF ? ReadResult::end : ReadResult::error;
            break;
        }
        if (got == 0) {
            result = ReadResult::end;
            break;
        }
        to += got;
        n -= got;
        offset += got;
    }
    SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return result;
}

bool SeekTo(FILE *file, uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

int64_t Tell(FILE *file) {
    return _ftelli64(file);
}

uint64_t Length(FILE *file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(HandleOf(file), &size) || size.QuadPart < 0) return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

// From 1 MiB up a block comes straight from the system as fresh zeroed
// pages, rather than being cleared by hand.
unsigned char *AllocBlock(size_t size) {
    if (size < (size_t{1} << 20)) return static_cast<unsigned char *>(std::calloc(size, 1));
    void *block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block) return nullptr;
    try {
        std::lock_guard<std::mutex> guard(pagesLock);
        pages.insert(block);
    } catch (...) {
        VirtualFree(block, 0, MEM_RELEASE);
        return nullptr;
    }
    return static_cast<unsigned char *>(block);
}

void FreeBlock(unsigned char *block) {
    if (!block) return;
    {
        std::lock_guard<std::mutex> guard(pagesLock);
        if (pages.erase(block) == 1) {
            VirtualFree(block, 0, MEM_RELEASE);
            return;
        }
    }
    std::free(block);
}

}  // namespace kfile

std::string KFileKey(const std::string &path) {
    std::wstring wide;
    if (!kwin::Wide(path, wide) || kwin::NamesDevice(wide)) return 'p' + path;
    std::wstring full = kwin::LongPath(wide);
    if (full.empty()) return 'p' + path;
    kwin::FileId id;
    const kwin::Handle file(CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file && kwin::IdOf(file.get(), id)) return 'i' + std::to_string(id.volume) + ':' + std::to_string(id.index);
    // Names that differ only in case name the same file here.
    CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    return 'p' + kwin::Utf8(full);
}
