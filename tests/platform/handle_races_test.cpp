// Handles, events, waits and critical sections used by several threads at once, against the Win32
// names: every round must end the same way, whichever thread gets there first.
#include "platform/win32.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::onWindows;

// Wine's server makes every call a round trip: fewer rounds there.
int rounds(int onLinux) {
    return onWindows ? onLinux / 5 + 1 : onLinux;
}

// Lets a set of threads past a line together, so that their next calls overlap.
class StartLine {
  public:
    explicit StartLine(int count) : expected(count) {}
    void arrive() {
        ++arrived;
        while (arrived.load() < expected) std::this_thread::yield();
    }

  private:
    const int expected;
    std::atomic<int> arrived{0};
};

// ---- one handle value, closed by several threads at once -------------------------------------
// Windows hands a closed handle's value out again at once, to whichever thread of the process
// makes a handle next (the C run-time's own threads make theirs): a use racing a close may reach
// another object there, so these hold for the Linux layer alone, which promises that a value
// once closed names nothing.

constexpr const char* valuesReused = "Windows gives a closed handle's value out again at once";

// Exactly one close succeeds; every other one fails with ERROR_INVALID_HANDLE, and so does every
// later use of the value.
TEST(HandleRaces, ConcurrentClosesOfOneHandleCloseItOnce) {
    if (onWindows) GTEST_SKIP() << valuesReused;
    constexpr int closers = 4;
    for (int round = 0; round < rounds(2000); ++round) {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        StartLine line(closers);
        std::atomic<int> closed{0}, refused{0}, otherCode{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < closers; ++t) {
            threads.emplace_back([&] {
                line.arrive();
                if (CloseHandle(event))
                    ++closed;
                else if (GetLastError() == ERROR_INVALID_HANDLE)
                    ++refused;
                else
                    ++otherCode;
            });
        }
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(closed.load(), 1) << "round " << round;
        ASSERT_EQ(refused.load(), closers - 1) << "round " << round;
        ASSERT_EQ(otherCode.load(), 0) << "round " << round;
        SetLastError(0);
        ASSERT_FALSE(SetEvent(event)) << "round " << round;
        ASSERT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE)) << "round " << round;
    }
}

// A handle closed while another thread uses it: each call on the value either worked on the one
// event (before the close) or fails with ERROR_INVALID_HANDLE (after it); none fails otherwise.
TEST(HandleRaces, CallsRacingACloseWorkOrFailWithInvalidHandle) {
    if (onWindows) GTEST_SKIP() << valuesReused;
    for (int round = 0; round < rounds(2000); ++round) {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        StartLine line(2);
        std::string wrong;
        std::thread user([&] {
            line.arrive();
            for (int call = 0; call < 50 && wrong.empty(); ++call) {
                SetLastError(0);
                const BOOL set = SetEvent(event);
                if (!set && GetLastError() != ERROR_INVALID_HANDLE)
                    wrong = "SetEvent failed with " + std::to_string(GetLastError());
                SetLastError(0);
                const DWORD waited = WaitForSingleObject(event, 0);
                if (waited == WAIT_FAILED && GetLastError() != ERROR_INVALID_HANDLE)
                    wrong = "the wait failed with " + std::to_string(GetLastError());
                else if (waited != WAIT_FAILED && waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT)
                    wrong = "the wait gave " + std::to_string(waited);
            }
        });
        line.arrive();
        const BOOL closed = CloseHandle(event);
        user.join();
        ASSERT_TRUE(closed) << "round " << round;
        ASSERT_EQ(wrong, "") << "round " << round;
    }
}

// Closing the handle a thread is waiting on does not end the wait: the event lives on while the
// wait holds it, and a set through another handle to it still releases the waiter.
TEST(HandleRaces, AWaitOutlivesTheCloseOfItsHandle) {
    if (onWindows) GTEST_SKIP() << valuesReused;
    for (int round = 0; round < rounds(200); ++round) {
        const std::string name = "mtimewait-close-under-wait-" + std::to_string(round);
        HANDLE waited = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
        ASSERT_NE(waited, nullptr);
        HANDLE other = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
        ASSERT_NE(other, nullptr);
        std::atomic<DWORD> result{0xDEADu};
        std::atomic<bool> waiting{false};
        std::thread waiter([&] {
            waiting = true;
            result = WaitForSingleObject(waited, 10000);
        });
        while (!waiting) std::this_thread::yield();
        // Closed before, during or after the wait begins: all three must end alike.
        for (int spin = 0; spin < round % 64; ++spin) std::this_thread::yield();
        EXPECT_TRUE(CloseHandle(waited)) << "round " << round;
        if (WaitForSingleObject(waited, 0) != WAIT_FAILED || GetLastError() != ERROR_INVALID_HANDLE)
            ADD_FAILURE() << "round " << round << ": the closed handle still waits";
        // A wait begun only after the close fails at once with WAIT_FAILED, and that is the
        // waiter's result too then; only a wait begun before it is released by the set.
        Sleep(round % 3 == 0 ? 20 : 0);
        EXPECT_TRUE(SetEvent(other)) << "round " << round;
        waiter.join();
        const DWORD got = result.load();
        EXPECT_TRUE(got == WAIT_OBJECT_0 || got == WAIT_FAILED) << "round " << round << ": " << got;
        // What the waiter did not take is still there for the other handle.
        EXPECT_EQ(WaitForSingleObject(other, 0),
                  got == WAIT_OBJECT_0 ? WAIT_TIMEOUT : WAIT_OBJECT_0)
            << "round " << round;
        CloseHandle(other);
    }
}

// ---- a handle value that its slot gives out again --------------------------------------------
// A value once closed names nothing until its slot has given out every other value it has; then
// the slot, given out first again as the one freed last, gives the value to its next object.

struct StaleUse {
    const char* label;
    bool (*refused)(HANDLE stale); // true when the call on the stale value failed with code 6
};

bool failsWithInvalidHandle(BOOL result) {
    return !result && GetLastError() == ERROR_INVALID_HANDLE;
}

TEST(HandleRaces, AClosedValueNamesNoObjectUntilItsSlotHasUsedEveryGeneration) {
    if (onWindows) GTEST_SKIP() << valuesReused;
    const StaleUse uses[] = {
        {"SetEvent", [](HANDLE stale) { return bool(failsWithInvalidHandle(SetEvent(stale))); }},
        {"ResetEvent",
         [](HANDLE stale) { return bool(failsWithInvalidHandle(ResetEvent(stale))); }},
        {"WaitForSingleObject",
         [](HANDLE stale) {
             return WaitForSingleObject(stale, 0) == WAIT_FAILED &&
                    GetLastError() == ERROR_INVALID_HANDLE;
         }},
        {"CloseHandle",
         [](HANDLE stale) { return bool(failsWithInvalidHandle(CloseHandle(stale))); }},
    };
    for (const StaleUse& use : uses) {
        SCOPED_TRACE(use.label);
        HANDLE stale = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(stale, nullptr);
        ASSERT_TRUE(CloseHandle(stale));
        // Every use of the slot before the value comes round again: its generation has 10 bits,
        // 0 never used.
        std::string wrong;
        for (int i = 0; i < 1022 && wrong.empty(); ++i) {
            HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            ASSERT_NE(fresh, nullptr);
            if (!use.refused(stale))
                wrong = "reuse " + std::to_string(i) + ": the stale value was taken";
            else if (WaitForSingleObject(fresh, 0) != WAIT_TIMEOUT)
                wrong = "reuse " + std::to_string(i) + ": the new event was set";
            else if (!CloseHandle(fresh))
                wrong = "reuse " + std::to_string(i) + ": the new event was closed";
        }
        EXPECT_EQ(wrong, "");
        // A slot never given out again would leave the table growing until it is full.
        HANDLE again = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        EXPECT_EQ(again, stale) << "the closed value's slot was not given out again";
        CloseHandle(again);
    }
}

// A search for one name takes a handle that no table entry backs; closed, its value names no
// search either, not even the next one, which takes the same place.
TEST(HandleRaces, AClosedOneNameSearchValueNamesNoLaterSearch) {
    if (onWindows) GTEST_SKIP() << valuesReused;
    testing_support::TempDir dir;
    dir.write("one.txt", "");
    const std::string name = dir.at("one.txt");
    WIN32_FIND_DATAA data;
    HANDLE stale = FindFirstFileA(name.c_str(), &data);
    ASSERT_NE(stale, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(FindClose(stale));
    std::string wrong;
    for (int i = 0; i < 1022 && wrong.empty(); ++i) {
        HANDLE fresh = FindFirstFileA(name.c_str(), &data);
        ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
        SetLastError(0);
        if (FindClose(stale) || GetLastError() != ERROR_INVALID_HANDLE)
            wrong = "reuse " + std::to_string(i) + ": the stale value closed a search";
        else if (!FindClose(fresh))
            wrong = "reuse " + std::to_string(i) + ": the new search was closed";
    }
    EXPECT_EQ(wrong, "");
}

// ---- one suspended thread, resumed by several at once -----------------------------------------

// Threads resuming one suspended thread at once: one of them is told it was suspended once (1),
// every other one that it was running (0), and the thread runs once.
unsigned __stdcall countRun(void* runs) {
    ++*static_cast<std::atomic<int>*>(runs);
    return 0;
}

TEST(HandleRaces, ConcurrentResumesStartASuspendedThreadOnce) {
    constexpr int resumers = 4;
    for (int round = 0; round < rounds(500); ++round) {
        std::atomic<int> runs{0};
        HANDLE thread = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, countRun, &runs, CREATE_SUSPENDED, nullptr));
        ASSERT_NE(thread, nullptr);
        std::atomic<int> wasSuspended{0}, wasRunning{0}, other{0};
        StartLine line(resumers);
        std::vector<std::thread> threads;
        for (int t = 0; t < resumers; ++t) {
            threads.emplace_back([&] {
                line.arrive();
                const DWORD previous = ResumeThread(thread);
                if (previous == 1)
                    ++wasSuspended;
                else if (previous == 0)
                    ++wasRunning;
                else
                    ++other;
            });
        }
        for (std::thread& resumer : threads) resumer.join();
        ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << "round " << round;
        CloseHandle(thread);
        ASSERT_EQ(wasSuspended.load(), 1) << "round " << round;
        ASSERT_EQ(wasRunning.load(), resumers - 1) << "round " << round;
        ASSERT_EQ(other.load(), 0) << "round " << round;
        ASSERT_EQ(runs.load(), 1) << "round " << round;
    }
}

// ---- events: every set taken exactly once ----------------------------------------------------

// A waiter with short timeouts against a setter: a set is either taken by the wait it races or
// left for the next one; a wait that times out never takes it with it.
TEST(EventRaces, ATimedWaitRacingTheSetNeitherLosesNorDoublesIt) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE taken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_NE(taken, nullptr);
    const int sets = rounds(5000);
    std::atomic<bool> done{false};
    std::atomic<int> takes{0};
    std::thread waiter([&] {
        while (!done) {
            // 0 and 1 ms: the set lands before, during and after the wait's own deadline.
            if (WaitForSingleObject(event, DWORD(takes.load() % 2)) == WAIT_OBJECT_0) {
                ++takes;
                SetEvent(taken);
            }
        }
    });
    int lost = 0;
    for (int i = 0; i < sets && lost == 0; ++i) {
        ASSERT_TRUE(SetEvent(event));
        if (WaitForSingleObject(taken, 10000) != WAIT_OBJECT_0) lost = i + 1;
    }
    done = true;
    waiter.join();
    EXPECT_EQ(lost, 0) << "set " << lost << " was never taken";
    EXPECT_EQ(takes.load(), sets);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "a set was left over";
    CloseHandle(taken);
    CloseHandle(event);
}

// Two auto-reset events set together each round, while one thread waits for both at once and
// two others for one each: each set is taken exactly once, and a wait for both takes both or
// neither.
TEST(EventRaces, AWaitForAllTakesEveryEventOrNone) {
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr),
                        CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    ASSERT_NE(events[0], nullptr);
    ASSERT_NE(events[1], nullptr);
    std::atomic<int> takenOf[2] = {0, 0};
    std::atomic<int> both{0};
    std::atomic<bool> done{false};
    std::thread all([&] {
        while (!done) {
            if (WaitForMultipleObjects(2, events, TRUE, 1) == WAIT_OBJECT_0) {
                ++both;
                ++takenOf[0];
                ++takenOf[1];
            }
        }
    });
    std::thread single[2];
    for (int e = 0; e < 2; ++e) {
        single[e] = std::thread([&, e] {
            while (!done) {
                if (WaitForSingleObject(events[e], 1) == WAIT_OBJECT_0) ++takenOf[e];
            }
        });
    }
    const int sets = rounds(5000);
    int stalled = 0;
    for (int i = 1; i <= sets && stalled == 0; ++i) {
        ASSERT_TRUE(SetEvent(events[0]));
        ASSERT_TRUE(SetEvent(events[1]));
        // Bounded: a set that nobody takes shows as a count that stops short.
        for (int tries = 0; (takenOf[0] < i || takenOf[1] < i) && tries < 100000; ++tries)
            std::this_thread::yield();
        if (takenOf[0] != i || takenOf[1] != i) stalled = i;
    }
    done = true;
    all.join();
    for (std::thread& thread : single) thread.join();
    EXPECT_EQ(stalled, 0) << "after set " << stalled << ": " << takenOf[0] << " and " << takenOf[1]
                          << " taken";
    EXPECT_LE(both.load(), sets);
    for (HANDLE event : events) {
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "a set was left over";
        CloseHandle(event);
    }
}

// A manual-reset event set and reset at once while others wait: a wait blocked before the set
// is released by it, even though the reset follows straight away.
TEST(EventRaces, ASetFollowedByAResetReleasesTheWaitsAlreadyBlocked) {
    constexpr int waiters = 3;
    for (int round = 0; round < rounds(500); ++round) {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        std::atomic<int> released{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < waiters; ++t) {
            threads.emplace_back([&] {
                if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++released;
            });
        }
        Sleep(onWindows ? 50 : 5); // the waits begin; one that begins late is set again below
        ASSERT_TRUE(SetEvent(event));
        ASSERT_TRUE(ResetEvent(event));
        // Those that began after the reset: each later set releases the rest.
        for (int tries = 0; released < waiters && tries < 1000; ++tries) {
            SetEvent(event);
            ResetEvent(event);
            Sleep(1);
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(released.load(), waiters) << "round " << round;
        CloseHandle(event);
    }
}

// Threads creating one named event at once: one of them makes it (last-error 0), every other one
// opens it (183), and all their handles name that one event.
TEST(EventRaces, ConcurrentCreationsOfOneNameMakeOneEvent) {
    constexpr int creators = 4;
    for (int round = 0; round < rounds(500); ++round) {
        const std::string name = "mtimewait-created-at-once-" + std::to_string(round);
        HANDLE handles[creators] = {};
        DWORD codes[creators] = {};
        StartLine line(creators);
        std::vector<std::thread> threads;
        for (int t = 0; t < creators; ++t) {
            threads.emplace_back([&, t] {
                line.arrive();
                handles[t] = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
                codes[t] = GetLastError();
            });
        }
        for (std::thread& thread : threads) thread.join();
        int made = 0, opened = 0;
        for (int t = 0; t < creators; ++t) {
            ASSERT_NE(handles[t], nullptr) << "round " << round;
            made += codes[t] == ERROR_SUCCESS;
            opened += codes[t] == ERROR_ALREADY_EXISTS;
        }
        EXPECT_EQ(made, 1) << "round " << round;
        EXPECT_EQ(opened, creators - 1) << "round " << round;
        ASSERT_TRUE(SetEvent(handles[round % creators]));
        for (HANDLE handle : handles) {
            EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "round " << round;
            CloseHandle(handle);
        }
        if (testing::Test::HasFailure()) return;
    }
}

// The last handle to a named event closed while another thread creates that name: the creation
// either opens the old event, state and all (183), or makes a new one in its initial state (0).
TEST(EventRaces, ACreationRacingTheLastCloseOpensTheOldEventOrMakesANewOne) {
    for (int round = 0; round < rounds(2000); ++round) {
        const std::string name = "mtimewait-closed-while-created-" + std::to_string(round % 4);
        HANDLE old = CreateEventA(nullptr, TRUE, TRUE, name.c_str()); // set
        ASSERT_NE(old, nullptr);
        ASSERT_EQ(GetLastError(), DWORD(ERROR_SUCCESS)) << "round " << round << ": left over";
        StartLine line(2);
        HANDLE created = nullptr;
        DWORD code = 0;
        std::thread creator([&] {
            line.arrive();
            created = CreateEventA(nullptr, TRUE, FALSE, name.c_str()); // not set
            code = GetLastError();
        });
        line.arrive();
        ASSERT_TRUE(CloseHandle(old));
        creator.join();
        ASSERT_NE(created, nullptr) << "round " << round;
        ASSERT_TRUE(code == ERROR_SUCCESS || code == ERROR_ALREADY_EXISTS) << "round " << round;
        EXPECT_EQ(WaitForSingleObject(created, 0),
                  code == ERROR_ALREADY_EXISTS ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
            << "round " << round << (code == ERROR_ALREADY_EXISTS ? ": opened" : ": made");
        CloseHandle(created);
        if (testing::Test::HasFailure()) return;
    }
}

// ---- critical sections -----------------------------------------------------------------------

// Threads entering one section, some of them twice over: never two inside at once, and every
// increment made inside survives.
TEST(CriticalSectionRaces, EntriesNeverOverlapAndNoUpdateIsLost) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    constexpr int threadCount = 4;
    const int entries = rounds(20000);
    long total = 0; // guarded by the section alone
    std::atomic<int> inside{0}, worst{0};
    StartLine line(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            line.arrive();
            for (int i = 0; i < entries; ++i) {
                EnterCriticalSection(&section);
                const bool twice = (i + t) % 3 == 0;
                if (twice) EnterCriticalSection(&section);
                const int now = ++inside;
                if (now > worst) worst = now;
                const long before = total;
                if (i % 64 == 0) std::this_thread::yield();
                total = before + 1;
                --inside;
                if (twice) LeaveCriticalSection(&section);
                LeaveCriticalSection(&section);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    DeleteCriticalSection(&section);
    EXPECT_EQ(worst.load(), 1);
    EXPECT_EQ(total, long(threadCount) * entries);
}

} // namespace
