// Mechanism: the layer's own per-thread error slot, behind GetLastError and SetLastError and
// every failure the layer reports. No Win32 family lives here.
#pragma once

#include "platform/win32.h"

namespace posix_layer {

DWORD threadError();
void setThreadError(DWORD code);

} // namespace posix_layer
