// The interruptible wait: plain waits for unregistered threads, and interrupts that win.
#include <atomic>
#include <chrono>
#include <thread>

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

// Only a timeout gives false: a wait that fails (here on a closed handle) counts as signalled.
TEST_F(WaitTest, RegisteredThreadTimesOutOrSeesTheHandle) {
    struct Case {
        const char* label;
        bool signalled;
        bool closed;
        Waiter::Outcome expected;
    } cases[] = {
        {"unsignalled", false, false, Waiter::TimedOut},
        {"signalled", true, false, Waiter::Signalled},
        {"closed: the wait fails", false, true, Waiter::Signalled},
    };
    for (const Case& c : cases) {
        HANDLE event = CreateEventA(nullptr, TRUE, c.signalled, nullptr);
        Waiter* waiter = new Waiter(event, 0, 1);
        if (c.closed) CloseHandle(event); // after the waiter's own handles, so none reuses it
        waiter->startAndJoin();
        EXPECT_EQ(waiter->outcomes[0], c.expected) << c.label;
        delete waiter;
        if (!c.closed) CloseHandle(event);
    }
}

// Another thread registers while the wait blocks and then signals what it waits on: the wait
// must not hold the registry's monitor, or the registration (and so the signal) waits for the
// timeout.
TEST_F(WaitTest, ABlockedWaitLetsAnotherThreadRegister) {
    struct Case {
        const char* label;
        bool registeredWaiter;
    } cases[] = {
        {"a registered waiter", true},
        {"an unregistered waiter (the test's own thread)", false},
    };
    for (const Case& c : cases) {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Thread* registered = nullptr;
        std::thread registrar([&] {
            Sleep(100); // let the wait block first
            registered = new Thread(nullptr);
            SetEvent(event);
        });
        bool signalled = false;
        if (c.registeredWaiter) {
            Waiter* waiter = new Waiter(event, 5000, 1);
            waiter->startAndJoin();
            signalled = waiter->outcomes[0] == Waiter::Signalled;
            delete waiter;
        } else {
            signalled = waitFor(event, 5000);
        }
        registrar.join();
        EXPECT_TRUE(signalled) << c.label << ": the registration waited for the wait";
        ASSERT_EQ(ResumeThread(registered->getHandle()), 1u);
        ASSERT_EQ(WaitForSingleObject(registered->getHandle(), 10000), WAIT_OBJECT_0);
        delete registered;
        CloseHandle(event);
    }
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
