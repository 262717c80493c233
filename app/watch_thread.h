// The watch thread, whose construction is where the watch runs, and the console handler.
#pragma once

#include "threads/thread.h"

class WatchThread : public Thread {
  public:
    // Builds the suspended, registered thread, then watches until a name has changed.
    WatchThread();
    ~WatchThread() override;

    virtual void interrupt();
};

// Set once by the entry function, before the console handler can run; never deleted.
extern WatchThread* watchThread;

WatchThread* createWatchThread();

// Absorbs Ctrl+C and Ctrl+Break by interrupting the watch thread; leaves other events alone.
BOOL WINAPI consoleHandler(DWORD ctrlType);
