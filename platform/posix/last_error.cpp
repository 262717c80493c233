// Family: GetLastError and SetLastError, over the layer's own per-thread error slot. The only
// calls that are no entry of the road in entry.h, as they touch nothing but the thread's own code.
#include "platform/posix/mechanisms/thread_error.h"
#include "platform/win32.h"

DWORD GetLastError(void) {
    return posix_layer::threadError();
}

void SetLastError(DWORD code) {
    posix_layer::setThreadError(code);
}
