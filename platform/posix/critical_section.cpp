// Family: critical sections over recursive pthread mutexes. Win32 calls of this family only.
#include <cstdlib>
#include <pthread.h>

#include "platform/posix/mechanisms/entry.h"
#include "platform/win32.h"

// Windows' call cannot fail: a system that has no memory or resources left for a mutex ends the
// process quietly with 8, as the runtime ends it when a block cannot be had.
void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    posix_layer::entry([&] {
        pthread_mutexattr_t attributes;
        if (pthread_mutexattr_init(&attributes) != 0) ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
        // The owning thread may enter again, as on Windows; it leaves as often as it entered.
        if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) != 0) abort();
        if (pthread_mutex_init(&section->mutex, &attributes) != 0)
            ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
        pthread_mutexattr_destroy(&attributes);
    });
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    posix_layer::entry([&] { pthread_mutex_destroy(&section->mutex); });
}

// Windows' critical sections cannot fail once initialised, so a failure here is a broken
// invariant (a section used uninitialised, or left by a thread that does not own it): stop.
void EnterCriticalSection(LPCRITICAL_SECTION section) {
    posix_layer::entry([&] {
        if (pthread_mutex_lock(&section->mutex) != 0) abort();
    });
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    posix_layer::entry([&] {
        if (pthread_mutex_unlock(&section->mutex) != 0) abort();
    });
}
