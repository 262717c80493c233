// The watch thread and the console control handler.
#include "app/watch_thread.h"

#include "app/watch.h"

WatchThread* watchThread = nullptr;

WatchThread::WatchThread() : Thread(nullptr) {
    // Runs on the constructing thread while the new one is still suspended, so createWatchThread
    // returns only after a change, and watchThread stays null until then.
    watchForChange();
}

WatchThread::~WatchThread() = default;

void WatchThread::interrupt() {
    SetEvent(interruptEvent);
}

WatchThread* createWatchThread() {
    return new WatchThread;
}

BOOL WINAPI consoleHandler(DWORD ctrlType) {
    if (ctrlType == CTRL_C_EVENT || ctrlType == CTRL_BREAK_EVENT) {
        watchThread->interrupt();
        return TRUE;
    }
    return FALSE;
}
