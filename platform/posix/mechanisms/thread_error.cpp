// Mechanism: the per-thread error slot. No Win32 family lives here.
#include "platform/posix/mechanisms/thread_error.h"

namespace posix_layer {
namespace {

// Kept apart from errno, which the C library changes on success (malloc, printf) where Windows
// keeps last-error. Constant-initialised, so it is usable from any static initialiser, and a new
// thread starts with 0 as on Windows.
thread_local DWORD lastError = ERROR_SUCCESS;

} // namespace

DWORD threadError() {
    return lastError;
}

void setThreadError(DWORD code) {
    lastError = code;
}

} // namespace posix_layer
