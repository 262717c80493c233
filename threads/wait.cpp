// The interruptible wait.
#include "runtime/exceptions.h"
#include "threads/thread.h"

bool waitFor(HANDLE handle, DWORD timeout) {
    Thread* self;
    {
        SyncLock lock(threadRegistry);
        self = static_cast<Thread*>(threadRegistry->get(int32_t(GetCurrentThreadId())));
    }
    if (self == nullptr) return WaitForSingleObject(handle, timeout) != WAIT_TIMEOUT;
    // The interrupt event stands first, so it wins when both are signalled.
    HANDLE handles[2] = {self->interruptEvent, handle};
    DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (result == WAIT_OBJECT_0) throw new InterruptedException;
    return result != WAIT_TIMEOUT;
}
