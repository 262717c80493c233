// Mechanism: the one retry of a system call that a signal interrupted, and the layer's system
// calls that a signal can interrupt, each made through it. No Win32 family lives here, and
// nothing above the mechanisms is included.
#pragma once

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace posix_layer {

// `call()` made again while a signal interrupts it: no Windows call is ever interrupted.
// `call()` returns a negative value with errno set on failure, as the system's calls do.
template <class Call> auto retryOnEintr(Call&& call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// A file system that waits on something else (a network, a user-space server) may be
// interrupted in any of these, even where the signal's action asks for calls to be restarted.
inline int openAt(int folder, const char* path, int flags, mode_t mode = 0) {
    return retryOnEintr([&] { return ::openat(folder, path, flags, mode); });
}

inline int statAt(int folder, const char* path, struct stat* info, int flags) {
    return retryOnEintr([&] { return ::fstatat(folder, path, info, flags); });
}

inline int statOpen(int fd, struct stat* info) {
    return retryOnEintr([&] { return ::fstat(fd, info); });
}

inline int linkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return retryOnEintr([&] { return ::linkat(fromFolder, from, toFolder, to, flags); });
}

inline int renameAt(int fromFolder, const char* from, int toFolder, const char* to,
                    unsigned flags) {
    return retryOnEintr([&] { return ::renameat2(fromFolder, from, toFolder, to, flags); });
}

} // namespace posix_layer
