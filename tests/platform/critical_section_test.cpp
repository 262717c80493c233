// Critical sections: re-entrant for the owner, exclusive against other threads.
#include "platform/win32.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(CriticalSection, OwnerEntersAgainAndOthersWaitForTheLastLeave) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section); // would deadlock if not re-entrant
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    LeaveCriticalSection(&section);
    Sleep(100);
    EXPECT_FALSE(entered) << "another thread entered while the owner still held one entry";
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_TRUE(entered);
    DeleteCriticalSection(&section);
}

} // namespace
