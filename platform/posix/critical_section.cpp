// Family: critical sections over recursive pthread mutexes. Win32 calls of this family only.
#include <cstdlib>
#include <pthread.h>

#include "platform/posix/mechanisms/entry.h"
#include "platform/win32.h"

// Windows' critical sections cannot fail once initialised, so a failure here is a broken
// invariant (a section used uninitialised, or left by a thread that does not own it): stop.
void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    posix::entry([&] {
        pthread_mutexattr_t attributes;
        if (pthread_mutexattr_init(&attributes) != 0) abort();
        // The owning thread may enter again, as on Windows; it leaves as often as it entered.
        if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) != 0) abort();
        if (pthread_mutex_init(&section->mutex, &attributes) != 0) abort();
        pthread_mutexattr_destroy(&attributes);
    });
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    posix::entry([&] { pthread_mutex_destroy(&section->mutex); });
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    posix::entry([&] {
        if (pthread_mutex_lock(&section->mutex) != 0) abort();
    });
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    posix::entry([&] {
        if (pthread_mutex_unlock(&section->mutex) != 0) abort();
    });
}
