// Translation of errno values into the Win32 error codes the layer reports.
#pragma once

#include "platform/win32.h"

namespace posix {

// `notFound` is what ENOENT means for the call at hand: 2 for a missing file, 3 for a missing
// directory on the way to it.
DWORD errorFromErrno(int error, DWORD notFound = ERROR_FILE_NOT_FOUND);

// Sets last-error from errno as the line above maps it.
void setLastErrorFromErrno(int error, DWORD notFound = ERROR_FILE_NOT_FOUND);

} // namespace posix
