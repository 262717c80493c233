// Mechanism: one request about the locks on a range of a file's bytes, shared by the sharing
// rule's marks and the stand-ins' holds. No Win32 family lives here.
#pragma once

#include <cstring>
#include <fcntl.h>
#include <sys/types.h>

namespace posix_layer {

// `command` (F_OFD_SETLK, F_OFD_GETLK, ...) for a lock of `type` on `length` bytes from `at` (0:
// to the end, as the system reads it); `lock` holds the request, and after F_OFD_GETLK the lock
// found. True when the system took the request.
inline bool requestLock(int fd, int command, short type, off_t at, off_t length,
                        struct ::flock& lock) {
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = at;
    lock.l_len = length;
    return ::fcntl(fd, command, &lock) == 0;
}

} // namespace posix_layer
