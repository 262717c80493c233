// Family: ExitProcess. Win32 calls of this family only.
#include <unistd.h>

#include "platform/win32.h"

void ExitProcess(UINT exitCode) {
    // As on Windows, the other threads end where they stand and none of the program's own exit
    // code runs (atexit functions, static destructors), so nothing a thread left half done is
    // used again.
    _exit(int(exitCode));
}
