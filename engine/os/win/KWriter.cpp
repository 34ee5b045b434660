#include "os/KWriter.h"

#include <io.h>
#include <windows.h>

#include <cerrno>

#include "os/Seams.h"
#include "os/win/WinFiles.h"

namespace kfile {

bool WriteFully(int fd, const void *data, size_t n) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    const auto *p = static_cast<const unsigned char *>(data);
    while (n > 0) {
        const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
        DWORD done = 0;
        if (kseam::Hooks *hooks = kseam::Installed()) {
            LARGE_INTEGER zero = {}, at = {};
            SetFilePointerEx(handle, zero, &at, FILE_CURRENT);
            if (const DWORD error = hooks->Write(false, static_cast<unsigned long long>(at.QuadPart))) {
                errno = kwin::ErrnoOf(error);
                return false;
            }
        }
        if (!WriteFile(handle, p, want, &done, nullptr)) {
            errno = kwin::ErrnoOf(GetLastError());
            return false;
        }
        if (done == 0) {  // no progress and no reason: treat as a full device
            errno = ENOSPC;
            return false;
        }
        p += done;
        n -= done;
    }
    return true;
}

// Windows has no hint of this kind; FlushFileBuffers at the end does the
// work.
void HintWriteOut(int, uint64_t, size_t) {}

}  // namespace kfile
