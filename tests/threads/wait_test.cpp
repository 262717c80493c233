// The interruptible wait: plain waits for unregistered threads, and interrupts that win.
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "runtime/exceptions.h"
#include "tests/threads/registry_fixture.h"
#include "threads/thread.h"

namespace {

class WaitTest : public RegistryFixture {};

TEST_F(WaitTest, UnregisteredThreadWaitsOnTheHandleAlone) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(waitFor(event, 0));
    SetEvent(event);
    EXPECT_TRUE(waitFor(event, 0));
    EXPECT_TRUE(waitFor(event, INFINITE));
    CloseHandle(event);
    EXPECT_TRUE(waitFor(event, 0)) << "a failed wait counts as signalled";
}

// Runs a scripted sequence of waits on its own thread and records what each gave.
class Waiter : public Thread {
  public:
    enum Outcome { Pending, TimedOut, Signalled, Interrupted };

    Waiter(HANDLE waitedOn, DWORD waitTimeout, int waitCount)
        : Thread(nullptr), other(waitedOn), timeout(waitTimeout), count(waitCount) {}

    void interrupt() { SetEvent(interruptEvent); }

    void run() override {
        for (int i = 0; i < count; ++i) {
            started = true;
            try {
                outcomes[i] = waitFor(other, timeout) ? Signalled : TimedOut;
            } catch (InterruptedException* e) {
                EXPECT_EQ(e->code, 0);
                delete e;
                outcomes[i] = Interrupted;
            }
        }
    }

    void startAndJoin() {
        ASSERT_EQ(ResumeThread(getHandle()), 1u);
        ASSERT_EQ(WaitForSingleObject(getHandle(), 10000), WAIT_OBJECT_0);
    }

    std::atomic<Outcome> outcomes[3] = {Pending, Pending, Pending};
    std::atomic<bool> started{false};

  private:
    HANDLE other;
    DWORD timeout;
    int count;
};

TEST_F(WaitTest, RegisteredThreadTimesOutOrSeesTheHandle) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Waiter* idle = new Waiter(event, 0, 1);
    idle->startAndJoin();
    EXPECT_EQ(idle->outcomes[0], Waiter::TimedOut);
    delete idle;

    SetEvent(event);
    Waiter* signalled = new Waiter(event, 0, 1);
    signalled->startAndJoin();
    EXPECT_EQ(signalled->outcomes[0], Waiter::Signalled);
    delete signalled;
    CloseHandle(event);
}

TEST_F(WaitTest, AnInterruptAlreadyPendingWinsOverASignalledHandle) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    Waiter* waiter = new Waiter(event, 0, 1);
    waiter->interrupt();
    waiter->startAndJoin();
    EXPECT_EQ(waiter->outcomes[0], Waiter::Interrupted);
    delete waiter;
    CloseHandle(event);
}

TEST_F(WaitTest, InterruptEndsAnInfiniteWaitAndEveryLaterOne) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Waiter* waiter = new Waiter(never, INFINITE, 3);
    ASSERT_EQ(ResumeThread(waiter->getHandle()), 1u);
    while (!waiter->started) Sleep(1); // not sleep_for: mingw's misreads 64-bit times
    Sleep(50);                         // let it block
    EXPECT_EQ(waiter->outcomes[0], Waiter::Pending);
    auto interruptedAt = std::chrono::steady_clock::now();
    waiter->interrupt();
    ASSERT_EQ(WaitForSingleObject(waiter->getHandle(), 10000), WAIT_OBJECT_0);
    EXPECT_LT(std::chrono::steady_clock::now() - interruptedAt, std::chrono::seconds(5));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(waiter->outcomes[i], Waiter::Interrupted) << i;
    delete waiter;
    CloseHandle(never);
}

} // namespace
