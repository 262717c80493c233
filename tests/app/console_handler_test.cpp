// The console control handler: which events it takes, and which it leaves to the next handler.
#include <gtest/gtest.h>

#include "app/watch_thread.h"

namespace {

// Only Ctrl+C and Ctrl+Break are the watch thread's; a close, log-off or shut-down goes on to
// the system's default handler, which ends the process. No watch thread is needed to leave one.
TEST(ConsoleHandlerTest, LeavesEveryOtherEventToTheNextHandler) {
    struct Case {
        const char* label;
        DWORD event;
    } cases[] = {
        {"close", CTRL_CLOSE_EVENT},
        {"log-off", CTRL_LOGOFF_EVENT},
        {"shut-down", CTRL_SHUTDOWN_EVENT},
    };
    WatchThread* const before = watchThread;
    watchThread = nullptr;
    for (const Case& c : cases) EXPECT_FALSE(consoleHandler(c.event)) << c.label;
    watchThread = before;
}

} // namespace
