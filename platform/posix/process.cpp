// Family: ExitProcess. Win32 calls of this family only.
#include "platform/posix/mechanisms/process_end.h"
#include "platform/win32.h"

void ExitProcess(UINT exitCode) {
    posix_layer::endProcess(exitCode);
}
