// Family: GetLastError and SetLastError, the layer's own per-thread error slot. The only calls
// that are no entry of the road in entry.h, as they touch nothing but the thread's own code.
#include "platform/win32.h"

namespace {

// Kept apart from errno, which the C library changes on success (malloc, printf) where Windows
// keeps last-error. Constant-initialised, so it is usable from any static initialiser, and a new
// thread starts with 0 as on Windows.
thread_local DWORD lastError = ERROR_SUCCESS;

} // namespace

DWORD GetLastError(void) {
    return lastError;
}

void SetLastError(DWORD code) {
    lastError = code;
}
