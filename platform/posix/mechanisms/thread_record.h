// Mechanism: what a thread's handle names, the record of a thread that _beginthreadex started or
// of the calling thread whichever it is. No Win32 family lives here.
#pragma once

#include "platform/posix/mechanisms/kernel_object.h"
#include "platform/win32.h"

namespace posix_layer {

using StartRoutine = unsigned(__stdcall*)(void*);

struct ThreadRecord : WaitableObject {
    ThreadRecord(StartRoutine routine, void* argument, DWORD suspended)
        : WaitableObject(Kind::Thread), start(routine), startArgument(argument),
          suspendCount(suspended) {}
    bool isSignalled() const override { return ended; }

    const StartRoutine start;
    void* const startArgument;
    // All guarded by waitLock() (waitable.h).
    DWORD suspendCount;
    DWORD id = 0; // 0 until the new thread has reported its kernel id
    DWORD exitCode = STILL_ACTIVE;
    bool ended = false;
};

} // namespace posix_layer
