// Failures injected under the Linux layer: the replaced operator new, the wraps of the layer's
// system calls and those of its calls that the tests make fail.
#include "tests/support/injection_posix.h"

#include "platform/posix/mechanisms/listed_match.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#include <utility>

// Where a 32-bit system's C library gives 64-bit times, its headers name other functions for the
// calls that take them; these are the names the layer's code refers to, which the wraps take
// (tests/CMakeLists.txt chooses the same).
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define WRAPPED(plain, time64) time64
#else
#define WRAPPED(plain, time64) plain
#endif
// The paste takes two macros because an operand of ## is not expanded: WRAP(FSTATAT) first turns
// its argument into fstatat64 or the 64-bit-time name, and only then does PASTE join it to the
// prefix. With ## directly in WRAP the result would be __wrap_FSTATAT.
#define PASTE(a, b) a##b
#define WRAP(name) PASTE(__wrap_, name)
#define REAL(name) PASTE(__real_, name)
#define FSTATAT WRAPPED(fstatat64, __fstatat64_time64)
#define FSTAT WRAPPED(fstat64, __fstat64_time64)
#define NANOSLEEP WRAPPED(nanosleep, __nanosleep64)

namespace testing_support::injection {

// Sized by Sys::count, so the strings have to stay in the order of the enumerators; a missing one
// at the end would leave a null pointer rather than fail to compile.
const char* const sysNames[int(Sys::count)] = {
    "openat",    "open",           "fstatat",           "fstat",  "getdents64",
    "read",      "write",          "ftruncate",         "linkat", "fchdir",
    "nanosleep", "pthread_create", "pthread_mutex_init"};

// Armed per thread: a call made on another thread neither fails nor counts as a use. The pointer
// does not own the SysFailure, which has to outlive its arming.
thread_local const SysFailure* sysArmed = nullptr;
thread_local int sysUses = 0;
thread_local int sysFailed = 0;
thread_local Lacking lacking;
// Counts from 1, with 0 meaning that no allocation is made to fail.
thread_local int allocFailAt = 0;
thread_local bool allocOnward = false;
thread_local int allocUses = 0;
thread_local ListingFeed listingFeed = nullptr;

namespace {

// The code armed for each call, offset by one so that code 0 can be armed too; 0 when none is.
thread_local uint64_t callArmed[int(Call::count)] = {};

thread_local std::vector<off_t> slotsGiven;
thread_local size_t slotsTaken = 0;

} // namespace

// The sum is taken in 64 bits, so even code 0xFFFFFFFF does not wrap round to the 0 that means
// unarmed. Arming the same call again before it is used replaces the earlier code.
void failNextCall(Call call, DWORD error) {
    callArmed[int(call)] = uint64_t(error) + 1;
}

// Replaces whatever was left of an earlier list and starts again from its first slot.
void giveSharingSlots(std::vector<off_t> slots) {
    slotsGiven = std::move(slots);
    slotsTaken = 0;
}

// Cannot wrap below zero, since a slot is taken only while slotsTaken is less than the list's
// size.
size_t sharingSlotsLeft() {
    return slotsGiven.size() - slotsTaken;
}

} // namespace testing_support::injection

namespace {

using namespace testing_support::injection;

// Decides whether this use of `call` fails, counting only uses of the armed call. With nth 2 and
// times 3, use 1 passes, uses 2, 3 and 4 fail, and use 5 passes again; with times 0 every use from
// nth on fails.
bool injected(Sys call) {
    const SysFailure* armed = sysArmed;
    if (armed == nullptr || armed->call != call) return false;
    const int use = ++sysUses;
    if (use < armed->nth || (armed->times != 0 && use >= armed->nth + armed->times)) return false;
    ++sysFailed;
    // Runs before errno is set, so nothing it does can overwrite the armed error. The failure is
    // still armed meanwhile, so a wrapped call of the same kind made from here counts as a use
    // too.
    if (armed->during != nullptr) armed->during();
    errno = armed->error;
    return true;
}

// True, with last-error set to the code armed, when this use of `call` must fail.
bool callFails(Call call) {
    const uint64_t armed = callArmed[int(call)];
    if (armed == 0) return false;
    // Disarmed on its first use, so the next call of this kind goes through to the real one.
    callArmed[int(call)] = 0;
    SetLastError(DWORD(armed - 1));
    return true;
}

// Allocations are counted only while a failure is armed. With allocFailAt 3, the third fails and
// the fourth succeeds, unless allocOnward is set, when the fourth and later ones fail too.
bool allocationFails() {
    if (allocFailAt == 0) return false;
    const int use = ++allocUses;
    return use == allocFailAt || (allocOnward && use > allocFailAt);
}

} // namespace

void* operator new(size_t size) {
    if (allocationFails()) throw std::bad_alloc();
    // malloc(0) may return null, which would look like an exhausted heap, while operator new must
    // give a non-null block even for size 0.
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
// Forwards to the single-object form, so an array counts as one allocation and fails by the same
// rule.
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
// Replaced along with operator new, because its blocks come straight from malloc and must go back
// through free.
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
    // A mode is passed only with these flags, and reading an absent variadic argument is
    // undefined. O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared; a plain
    // test for non-zero would also match the opening of a directory.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    if (injected(Sys::openat)) return -1;
    // Answers as a file system without unnamed files does, so the caller has to take its other
    // way. An armed failure is checked first and wins.
    if (lacking.unnamedFiles && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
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
int REAL(FSTATAT)(int folder, const char* path, struct stat* info, int flags);
int WRAP(FSTATAT)(int folder, const char* path, struct stat* info, int flags) {
    if (injected(Sys::fstatat)) return -1;
    return REAL(FSTATAT)(folder, path, info, flags);
}
int REAL(FSTAT)(int fd, struct stat* info);
int WRAP(FSTAT)(int fd, struct stat* info) {
    if (injected(Sys::fstat)) return -1;
    return REAL(FSTAT)(fd, info);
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
    // EPERM is what linkat reports on a file system that has no hard links.
    if (lacking.hardLinks) {
        errno = EPERM;
        return -1;
    }
    return __real_linkat(fromFolder, from, toFolder, to, flags);
}
int __real_renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                     unsigned flags);
int __wrap_renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                     unsigned flags) {
    // Only a rename that asks not to replace is refused, with the EINVAL of a file system that
    // does not know the flag; renames without it go through.
    if (lacking.noReplaceRenames && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return __real_renameat2(fromFolder, from, toFolder, to, flags);
}
int __real_fchdir(int fd);
int __wrap_fchdir(int fd) {
    if (injected(Sys::fchdir)) return -1;
    return __real_fchdir(fd);
}
int REAL(NANOSLEEP)(const struct timespec* wanted, struct timespec* remaining);
int WRAP(NANOSLEEP)(const struct timespec* wanted, struct timespec* remaining) {
    if (injected(Sys::nanosleep)) {
        // The whole wait is reported as still remaining, so a caller that resumes with it sleeps
        // the full time.
        if (remaining != nullptr) *remaining = *wanted; // interrupted at once
        return -1;
    }
    return REAL(NANOSLEEP)(wanted, remaining);
}
int __real_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*routine)(void*), void* argument);
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                          void* (*routine)(void*), void* argument) {
    // The pthread calls return their error instead of -1; injected has just put the armed code in
    // errno, so that is the value handed back.
    if (injected(Sys::pthreadCreate)) return errno;
    return __real_pthread_create(thread, attributes, routine, argument);
}

int __real_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes);
int __wrap_pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes) {
    if (injected(Sys::pthreadMutexInit)) return errno;
    return __real_pthread_mutex_init(mutex, attributes);
}

// The layer's calls, by the names the compiler gives them (tests/CMakeLists.txt wraps the same).
HANDLE __real__Z12CreateEventAP19SECURITY_ATTRIBUTESiiPKc(LPSECURITY_ATTRIBUTES attributes,
                                                          BOOL manualReset, BOOL initialState,
                                                          LPCSTR name);
// The name encodes the parameter types, so changing the layer's signature changes the symbol, and
// both this wrap and the link option must follow.
HANDLE __wrap__Z12CreateEventAP19SECURITY_ATTRIBUTESiiPKc(LPSECURITY_ATTRIBUTES attributes,
                                                          BOOL manualReset, BOOL initialState,
                                                          LPCSTR name) {
    if (callFails(Call::createEvent)) return nullptr;
    return __real__Z12CreateEventAP19SECURITY_ATTRIBUTESiiPKc(attributes, manualReset, initialState,
                                                              name);
}
uintptr_t __real__Z14_beginthreadexPvjPFjS_ES_jPj(void* security, unsigned stackSize,
                                                  unsigned(__stdcall* start)(void*), void* argument,
                                                  unsigned flags, unsigned* threadId);
uintptr_t __wrap__Z14_beginthreadexPvjPFjS_ES_jPj(void* security, unsigned stackSize,
                                                  unsigned(__stdcall* start)(void*), void* argument,
                                                  unsigned flags, unsigned* threadId) {
    // Zero is how _beginthreadex reports failure, where CreateEventA returns null and ResumeThread
    // DWORD(-1); callFails has already set last-error.
    if (callFails(Call::beginThread)) return 0;
    return __real__Z14_beginthreadexPvjPFjS_ES_jPj(security, stackSize, start, argument, flags,
                                                   threadId);
}
DWORD __real__Z12ResumeThreadPv(HANDLE thread);
DWORD __wrap__Z12ResumeThreadPv(HANDLE thread) {
    if (callFails(Call::resumeThread)) return DWORD(-1);
    return __real__Z12ResumeThreadPv(thread);
}

// The layer's own mechanisms, which choose what a test must fix.
int __real__ZN11posix_layer12weighListingEiRNS_11ListedMatchE(int folder,
                                                              posix_layer::ListedMatch& match);
// While a feed is set on this thread it answers every call in place of the real listing, and
// `match` is filled only by what the feed does.
int __wrap__ZN11posix_layer12weighListingEiRNS_11ListedMatchE(int folder,
                                                              posix_layer::ListedMatch& match) {
    if (listingFeed != nullptr) return listingFeed(folder, match);
    return __real__ZN11posix_layer12weighListingEiRNS_11ListedMatchE(folder, match);
}
off_t __real__ZN11posix_layer15pickSharingSlotEv();
// Hands out the given slots in order, one for each call on this thread, then falls back to the
// layer's own choice once they run out.
off_t __wrap__ZN11posix_layer15pickSharingSlotEv() {
    if (slotsTaken < slotsGiven.size()) return slotsGiven[slotsTaken++];
    return __real__ZN11posix_layer15pickSharingSlotEv();
}
}
