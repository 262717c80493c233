// Family: CloseHandle, over the handle table. Win32 calls of this family only.
#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/handle_table.h"
#include "platform/win32.h"

#include <cstdint>

namespace {

// Windows has pseudo-handles beyond the process's and the thread's, down to -6 (the tokens of
// the process and the thread, and the thread's effective one); none is ever in the table, and
// closing one succeeds as closing those two does.
bool isOtherPseudoHandle(HANDLE handle) {
    const intptr_t value = reinterpret_cast<intptr_t>(handle);
    return value >= -6 && value <= -3;
}

} // namespace

BOOL CloseHandle(HANDLE object) {
    return posix_layer::entry(FALSE, [&] {
        // Closing a pseudo-handle succeeds and closes nothing.
        if (posix_layer::isPseudoHandle(object)) return TRUE;
        if (!posix_layer::removeKernelHandle(object)) {
            if (isOtherPseudoHandle(object)) return TRUE;
            return posix_layer::fail(FALSE, ERROR_INVALID_HANDLE);
        }
        return TRUE;
    });
}
