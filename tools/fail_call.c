/* A preload library that makes one C library call fail at its Nth use, or from its Nth use on,
 * and counts the uses of every call it knows (fail_call.h) in a shared file:
 *
 *   LD_PRELOAD=fail_call.so FAIL_COUNTS=FILE [FAIL_CALL=NAME FAIL_AT=N [FAIL_FROM=1]
 *   [FAIL_ERRNO=E]] PROGRAM...
 *
 * FILE holds one zeroed struct FailCounts. NAME is malloc, calloc, fstatat, openat or
 * getdents64; a failed allocation returns null with ENOMEM, a failed system call -1 with errno E
 * (EIO by default). Without FAIL_CALL nothing fails and the uses are only counted. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "fail_call.h"

extern char** environ;
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);

static struct FailCounts* counts;
static int target = -1;
static unsigned long failAt;
static int failFrom;
static int failErrno = EIO;
static int state; /* 0 before the set-up, 1 during it, 2 after */

/* Reads the settings on the first use after the environment exists; nothing here allocates or
 * calls a function this library replaces. */
static void setUp(void) {
    if (__atomic_load_n(&state, __ATOMIC_ACQUIRE) == 2) return;
    if (environ == NULL) return;
    int expected = 0;
    if (!__atomic_compare_exchange_n(&state, &expected, 1, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        while (__atomic_load_n(&state, __ATOMIC_ACQUIRE) != 2) {
        }
        return;
    }
    const char* file = getenv("FAIL_COUNTS");
    if (file != NULL) {
        int fd = (int)syscall(SYS_openat, AT_FDCWD, file, O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0) {
            void* shared =
                mmap(NULL, sizeof(struct FailCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (shared != MAP_FAILED) counts = shared;
            syscall(SYS_close, fd);
        }
    }
    const char* call = getenv("FAIL_CALL");
    for (int kind = 0; call != NULL && kind < callKinds; ++kind)
        if (strcmp(call, callNames[kind]) == 0) target = kind;
    const char* at = getenv("FAIL_AT");
    if (at != NULL) failAt = strtoul(at, NULL, 10);
    failFrom = getenv("FAIL_FROM") != NULL;
    const char* error = getenv("FAIL_ERRNO");
    if (error != NULL) failErrno = atoi(error);
    __atomic_store_n(&state, 2, __ATOMIC_RELEASE);
}

/* Counts one use of `kind`; true when this use must fail. */
static int failsNow(int kind) {
    setUp();
    if (counts == NULL) return 0;
    unsigned long use = __atomic_add_fetch(&counts->uses[kind], 1, __ATOMIC_RELAXED);
    if (kind != target || failAt == 0) return 0;
    if (use != failAt && !(failFrom && use > failAt)) return 0;
    __atomic_add_fetch(&counts->failed, 1, __ATOMIC_RELAXED);
    return 1;
}

void* malloc(size_t size) {
    if (failsNow(callMalloc)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    if (failsNow(callCalloc)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(count, size);
}

static long failed(void) {
    errno = failErrno;
    return -1;
}

static int statAt(int folder, const char* path, struct stat* status, int flags) {
    if (failsNow(callFstatat)) return (int)failed();
    return (int)syscall(SYS_newfstatat, folder, path, status, flags);
}

int fstatat(int folder, const char* path, struct stat* status, int flags) {
    return statAt(folder, path, status, flags);
}

int fstatat64(int folder, const char* path, struct stat64* status, int flags) {
    return statAt(folder, path, (struct stat*)status, flags);
}

static int openAt(int folder, const char* path, int flags, mode_t mode) {
    if (failsNow(callOpenat)) return (int)failed();
    return (int)syscall(SYS_openat, folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openAt(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return openAt(folder, path, flags, mode);
}

ssize_t getdents64(int fd, void* buffer, size_t size) {
    if (failsNow(callGetdents64)) return failed();
    return syscall(SYS_getdents64, fd, buffer, size);
}

/* The program sleeps only between two passes of its watch: the first two sleeps mark the end of
 * the baseline and first pass, and of the second pass. */
int nanosleep(const struct timespec* request, struct timespec* remaining) {
    setUp();
    if (counts != NULL) {
        unsigned long sleep = __atomic_load_n(&counts->sleeps, __ATOMIC_RELAXED);
        if (sleep < 2)
            for (int kind = 0; kind < callKinds; ++kind)
                counts->usesAtSleep[sleep][kind] =
                    __atomic_load_n(&counts->uses[kind], __ATOMIC_RELAXED);
        __atomic_add_fetch(&counts->sleeps, 1, __ATOMIC_RELEASE);
    }
    int error = clock_nanosleep(CLOCK_REALTIME, 0, request, remaining);
    if (error == 0) return 0;
    errno = error;
    return -1;
}
