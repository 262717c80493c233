// Threads and the interruptible wait when other threads overlap them: interrupts landing before,
// during and after a wait begins, and threads registering, looking themselves up and ending all
// at once. Every round must end the same way, whichever thread gets there first.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/exceptions.h"
#include "tests/support/platform.h"
#include "tests/threads/registry_fixture.h"
#include "threads/thread.h"

namespace {

using testing_support::onWindows;

// Wine's server makes every call a round trip: fewer rounds there.
int rounds(int onLinux) {
    return onWindows ? onLinux / 5 + 1 : onLinux;
}

class ThreadRaces : public RegistryFixture {};

enum Outcome { Pending, TimedOut, Signalled, Interrupted };

const char* nameOf(int outcome) {
    static const char* const names[] = {"pending", "timed out", "signalled", "interrupted"};
    return names[outcome];
}

Outcome waitOnce(HANDLE handle, DWORD timeout) {
    try {
        return waitFor(handle, timeout) ? Signalled : TimedOut;
    } catch (InterruptedException* e) {
        delete e;
        return Interrupted;
    }
}

// Waits once for `waitedOn` when it runs; then, once told that the interrupt has been sent,
// waits again without a timeout: that wait must end at once, interrupted.
class RacedWaiter : public Thread {
  public:
    RacedWaiter(HANDLE waitedOn, DWORD waitTimeout)
        : Thread(nullptr), other(waitedOn), timeout(waitTimeout) {}

    void interrupt() { SetEvent(interruptEvent); }

    void run() override {
        first = waitOnce(other, timeout);
        while (!interruptSent) std::this_thread::yield();
        second = waitOnce(other, INFINITE);
    }

    std::atomic<int> first{Pending}, second{Pending};
    std::atomic<bool> interruptSent{false};

  private:
    HANDLE other;
    DWORD timeout;
};

struct InterruptCase {
    const char* label;
    DWORD timeout;
    bool handleSetToo; // the waited-on event is set by a third thread at the same moment
    std::set<int> firstMayBe;
};

// The interrupt is sent before the thread is resumed, as it starts, or after a delay that puts
// it just before, inside or after the first wait: the first wait ends as the row allows (never
// waiting on for ever, never losing the interrupt), and every later wait is interrupted.
TEST_F(ThreadRaces, AnInterruptAroundTheStartOfAWaitIsNeverLost) {
    const InterruptCase cases[] = {
        {"infinite wait", INFINITE, false, {Interrupted}},
        {"1 ms wait", 1, false, {Interrupted, TimedOut}},
        {"no wait at all", 0, false, {Interrupted, TimedOut}},
        {"infinite wait on a handle set at the same moment",
         INFINITE,
         true,
         {Interrupted, Signalled}},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.label);
        const int count = rounds(600);
        for (int round = 0; round < count; ++round) {
            HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            ASSERT_NE(never, nullptr);
            RacedWaiter* waiter = new RacedWaiter(never, c.timeout);
            const int delay = round % 3 == 0 ? -1 : round % 200; // -1: before the resume
            std::atomic<bool> go{false};
            std::thread interrupter([&] {
                while (!go) std::this_thread::yield();
                for (int spin = 0; spin < delay; ++spin) std::this_thread::yield();
                if (c.handleSetToo) SetEvent(never);
                waiter->interrupt();
                waiter->interruptSent = true;
            });
            if (delay < 0) go = true;
            while (delay < 0 && !waiter->interruptSent) std::this_thread::yield();
            ASSERT_EQ(ResumeThread(waiter->getHandle()), 1u);
            go = true;
            interrupter.join();
            ASSERT_EQ(WaitForSingleObject(waiter->getHandle(), 10000), WAIT_OBJECT_0)
                << "round " << round << ": the waiter never ended";
            const int first = waiter->first, second = waiter->second;
            EXPECT_TRUE(c.firstMayBe.count(first)) << "round " << round << " (delay " << delay
                                                   << "): the first wait " << nameOf(first);
            EXPECT_EQ(second, Interrupted) << "round " << round << ": the wait after the "
                                           << "interrupt " << nameOf(second);
            // An interrupt that was there before the thread ran wins over a set handle.
            if (delay < 0) {
                EXPECT_EQ(first, Interrupted) << "round " << round;
            }
            delete waiter;
            CloseHandle(never);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// Spurious wake-ups: a waiter with a timeout that other threads keep disturbing (sets and
// resets of an event it does not wait for, interrupts of other threads) only ever times out.
TEST_F(ThreadRaces, WaitsEndOnlyOnTheirOwnHandleOrInterrupt) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE noise = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(never, nullptr);
    ASSERT_NE(noise, nullptr);
    constexpr int waiterCount = 3;
    const int waits = rounds(400);
    class Repeater : public Thread {
      public:
        Repeater(HANDLE waitedOn, int waitCount)
            : Thread(nullptr), other(waitedOn), count(waitCount) {}
        void interrupt() { SetEvent(interruptEvent); }
        void run() override {
            for (int i = 0; i < count; ++i) {
                const Outcome outcome = waitOnce(other, 1);
                if (outcome != TimedOut) ++wrong;
            }
        }
        std::atomic<int> wrong{0};

      private:
        HANDLE other;
        int count;
    };
    std::vector<Repeater*> waiters;
    for (int i = 0; i < waiterCount; ++i) waiters.push_back(new Repeater(never, waits));
    // Interrupted from the start, so every wait of its ends at once; its interrupt must reach
    // no other thread.
    Repeater* interrupted = new Repeater(never, 0);
    std::atomic<bool> done{false};
    std::thread disturber([&] {
        while (!done) {
            SetEvent(noise);
            WaitForSingleObject(noise, 0);
            interrupted->interrupt();
        }
    });
    for (Repeater* waiter : waiters) ASSERT_EQ(ResumeThread(waiter->getHandle()), 1u);
    for (Repeater* waiter : waiters)
        ASSERT_EQ(WaitForSingleObject(waiter->getHandle(), 60000), WAIT_OBJECT_0);
    done = true;
    disturber.join();
    for (Repeater* waiter : waiters) {
        EXPECT_EQ(waiter->wrong.load(), 0) << "waits that did not time out";
        delete waiter;
    }
    ASSERT_EQ(ResumeThread(interrupted->getHandle()), 1u);
    ASSERT_EQ(WaitForSingleObject(interrupted->getHandle(), 10000), WAIT_OBJECT_0);
    delete interrupted;
    CloseHandle(noise);
    CloseHandle(never);
}

// Finds itself in the registry from its first instruction, waits (so that its lookup overlaps
// the registrations of others) and ends.
class SelfFinder : public Thread {
  public:
    explicit SelfFinder(HANDLE waitedOn) : Thread(nullptr), other(waitedOn) {}
    void interrupt() {
        interrupted = true;
        SetEvent(interruptEvent);
    }
    void run() override {
        ownId = int32_t(GetCurrentThreadId());
        {
            SyncLock lock(threadRegistry);
            foundSelf = threadRegistry->get(ownId) == this;
        }
        // Looks itself up again, unlocked in between, while others register.
        outcome = waitOnce(other, 0);
    }
    std::atomic<bool> foundSelf{false};
    std::atomic<int32_t> ownId{-1};
    std::atomic<int> outcome{Pending};
    std::atomic<bool> interrupted{false}; // set before the interrupt is sent

  private:
    HANDLE other;
};

// Several threads make, start and join Threads at once, while the Threads made before them end:
// each finds itself under its own id (an ended thread's id the system hands out again names the
// newer Thread), every id is in the registry once, and none of their lookups is interrupted.
TEST_F(ThreadRaces, ThreadsRegisteringAndEndingAtOnceEachFindThemselves) {
    constexpr int creators = 4;
    const int perCreator = rounds(300);
    HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(set, nullptr);
    std::vector<std::vector<SelfFinder*>> made(creators);
    std::atomic<int> failures{0};
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < creators; ++c) {
        threads.emplace_back([&, c] {
            ++arrived;
            while (arrived < creators) std::this_thread::yield();
            for (int i = 0; i < perCreator; ++i) {
                SelfFinder* finder = new SelfFinder(set);
                made[c].push_back(finder);
                if (ResumeThread(finder->getHandle()) != 1u) ++failures;
                // Every other one is left running while the next registers.
                if (i % 2 == 1) {
                    for (SelfFinder* earlier : {made[c][i - 1], finder})
                        if (WaitForSingleObject(earlier->getHandle(), 10000) != WAIT_OBJECT_0)
                            ++failures;
                }
            }
            if (perCreator % 2 == 1 &&
                WaitForSingleObject(made[c].back()->getHandle(), 10000) != WAIT_OBJECT_0)
                ++failures;
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0) << "threads that did not start or end";
    std::set<int32_t> ids;
    int notFound = 0, notSignalled = 0;
    for (auto& list : made) {
        for (SelfFinder* finder : list) {
            notFound += !finder->foundSelf;
            notSignalled += finder->outcome != Signalled;
            ids.insert(finder->ownId);
        }
    }
    EXPECT_EQ(notFound, 0) << "threads that did not find themselves under their id";
    EXPECT_EQ(notSignalled, 0) << "lookups that found another thread's entry";
    {
        SyncLock lock(threadRegistry);
        for (int32_t id : ids) {
            int entries = 0;
            for (int32_t i = 0; i <= threadRegistry->keys->lastIndex; ++i)
                entries += threadRegistry->keys->get(i) == id;
            EXPECT_EQ(entries, 1) << "id " << id;
        }
    }
    for (auto& list : made)
        for (SelfFinder* finder : list) delete finder;
    CloseHandle(set);
}

// Threads made and started one after another while another thread interrupts every third of
// them as soon as it exists: a wait is interrupted only in a thread that was, whatever thread
// ended before it under the same id.
TEST_F(ThreadRaces, AnInterruptReachesOnlyTheThreadItWasSentTo) {
    HANDLE set = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(set, nullptr);
    const int count = rounds(1500);
    std::vector<std::atomic<SelfFinder*>> made(static_cast<size_t>(count));
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        for (int next = 0; next < count && !done;) {
            SelfFinder* finder = made[size_t(next)].load();
            if (finder == nullptr) {
                std::this_thread::yield();
                continue;
            }
            if (next % 3 == 0) finder->interrupt();
            ++next;
        }
    });
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        SelfFinder* finder = new SelfFinder(set);
        made[size_t(i)] = finder;
        if (ResumeThread(finder->getHandle()) != 1u) ++failures;
        // Two at a time running, so that ids are handed out again while others run.
        if (i > 0 &&
            WaitForSingleObject(made[size_t(i - 1)].load()->getHandle(), 10000) != WAIT_OBJECT_0)
            ++failures;
    }
    if (WaitForSingleObject(made[size_t(count - 1)].load()->getHandle(), 10000) != WAIT_OBJECT_0)
        ++failures;
    done = true;
    interrupter.join();
    EXPECT_EQ(failures, 0) << "threads that did not start or end";
    int strayInterrupts = 0, lost = 0, notFound = 0;
    for (auto& slot : made) {
        SelfFinder* finder = slot.load();
        notFound += !finder->foundSelf;
        if (finder->outcome == Interrupted && !finder->interrupted) ++strayInterrupts;
        if (finder->outcome != Interrupted && finder->outcome != Signalled) ++lost;
        delete finder;
    }
    EXPECT_EQ(strayInterrupts, 0) << "waits interrupted by an interrupt sent to another thread";
    EXPECT_EQ(lost, 0) << "waits that neither saw the set handle nor were interrupted";
    EXPECT_EQ(notFound, 0) << "threads that did not find themselves under their id";
    CloseHandle(set);
}

} // namespace
