// Family: CloseHandle, over the handle table. Win32 calls of this family only.
#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/handle_table.h"
#include "platform/win32.h"

BOOL CloseHandle(HANDLE object) {
    return posix::entry(FALSE, [&] {
        // Closing a pseudo-handle succeeds and closes nothing.
        if (posix::isPseudoHandle(object)) return TRUE;
        if (!posix::removeKernelHandle(object)) return posix::fail(FALSE, ERROR_INVALID_HANDLE);
        return TRUE;
    });
}
