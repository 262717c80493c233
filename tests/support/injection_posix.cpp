// Failures injected under the Linux layer: the replaced operator new and the wraps of the
// layer's system calls.
#include "tests/support/injection_posix.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace testing_support::injection {

const char* const sysNames[int(Sys::count)] = {
    "openat", "open",      "fstatat", "fstat",  "getdents64", "read",
    "write",  "ftruncate", "linkat",  "fchdir", "nanosleep",  "pthread_create"};

thread_local const SysFailure* sysArmed = nullptr;
thread_local int sysUses = 0;
thread_local int sysFailed = 0;
thread_local int allocFailAt = 0;
thread_local bool allocOnward = false;
thread_local int allocUses = 0;

} // namespace testing_support::injection

namespace {

using namespace testing_support::injection;

bool injected(Sys call) {
    const SysFailure* armed = sysArmed;
    if (armed == nullptr || armed->call != call) return false;
    const int use = ++sysUses;
    if (use < armed->nth || (armed->times != 0 && use >= armed->nth + armed->times)) return false;
    ++sysFailed;
    errno = armed->error;
    return true;
}

bool allocationFails() {
    if (allocFailAt == 0) return false;
    const int use = ++allocUses;
    return use == allocFailAt || (allocOnward && use > allocFailAt);
}

} // namespace

void* operator new(size_t size) {
    if (allocationFails()) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return ::operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (allocationFails()) return nullptr;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, size_t) noexcept {
    std::free(block);
}

extern "C" {
int __real_openat64(int folder, const char* path, int flags, ...);
int __wrap_openat64(int folder, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    if (injected(Sys::openat)) return -1;
    return __real_openat64(folder, path, flags, mode);
}
int __real_open64(const char* path, int flags, ...);
int __wrap_open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    if (injected(Sys::open)) return -1;
    return __real_open64(path, flags, mode);
}
int __real_fstatat64(int folder, const char* path, struct stat* info, int flags);
int __wrap_fstatat64(int folder, const char* path, struct stat* info, int flags) {
    if (injected(Sys::fstatat)) return -1;
    return __real_fstatat64(folder, path, info, flags);
}
int __real_fstat64(int fd, struct stat* info);
int __wrap_fstat64(int fd, struct stat* info) {
    if (injected(Sys::fstat)) return -1;
    return __real_fstat64(fd, info);
}
ssize_t __real_getdents64(int fd, void* buffer, size_t size);
ssize_t __wrap_getdents64(int fd, void* buffer, size_t size) {
    if (injected(Sys::getdents)) return -1;
    return __real_getdents64(fd, buffer, size);
}
ssize_t __real_read(int fd, void* buffer, size_t size);
ssize_t __wrap_read(int fd, void* buffer, size_t size) {
    if (injected(Sys::read)) return -1;
    return __real_read(fd, buffer, size);
}
ssize_t __real_write(int fd, const void* buffer, size_t size);
ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
    if (injected(Sys::write)) return -1;
    return __real_write(fd, buffer, size);
}
int __real_ftruncate64(int fd, off_t length);
int __wrap_ftruncate64(int fd, off_t length) {
    if (injected(Sys::ftruncate)) return -1;
    return __real_ftruncate64(fd, length);
}
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    if (injected(Sys::linkat)) return -1;
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}
int __real_fchdir(int fd);
int __wrap_fchdir(int fd) {
    if (injected(Sys::fchdir)) return -1;
    return __real_fchdir(fd);
}
int __real_nanosleep(const struct timespec* wanted, struct timespec* remaining);
int __wrap_nanosleep(const struct timespec* wanted, struct timespec* remaining) {
    if (injected(Sys::nanosleep)) {
        if (remaining != nullptr) *remaining = *wanted; // interrupted at once
        return -1;
    }
    return __real_nanosleep(wanted, remaining);
}
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*routine)(void*), void* argument);
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*routine)(void*), void* argument) {
    if (injected(Sys::pthreadCreate)) return errno;
    return __real_pthread_create(thread, attributes, routine, argument);
}
}
