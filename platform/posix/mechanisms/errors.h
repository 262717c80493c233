// Mechanism: translation of errno values into the Win32 error codes the layer reports. No Win32
// family lives here.
#pragma once

#include "platform/win32.h"

namespace posix_layer {

// Where one errno means two things, the call says which: `notFound` is what ENOENT means for the
// call at hand (2 for a missing file, 3 for a missing directory on the way to it), and `onPipe`
// tells that the call's object is a FIFO, where ENXIO means nobody is at its other end.
DWORD errorFromErrno(int error, DWORD notFound = ERROR_FILE_NOT_FOUND, bool onPipe = false);

// Sets last-error from errno as the line above maps it.
void setLastErrorFromErrno(int error, DWORD notFound = ERROR_FILE_NOT_FOUND, bool onPipe = false);

} // namespace posix_layer
