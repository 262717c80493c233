// Mechanism: the end of the process, as ExitProcess ends it. No Win32 family lives here.
#pragma once

#include "platform/win32.h"

namespace posix_layer {

// Ends the process with `exitCode`: the other threads end where they stand and none of the
// program's own exit code runs (atexit functions, static destructors), so nothing a thread left
// half done is used again; only the C run-time's buffers are written out first.
[[noreturn]] void endProcess(UINT exitCode);

} // namespace posix_layer
