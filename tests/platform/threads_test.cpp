// Threads made by _beginthreadex: suspension, ids, exit codes, handles, against the Win32 names.
#include "platform/win32.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/platform.h"

namespace {

// Planted with SetLastError just before a call under test. If GetLastError still gives 1234
// afterwards, the call left the last error alone; a different value was set by something that ran
// after the sentinel was planted.
constexpr DWORD untouched = 1234;
// What ResumeThread returns on failure, all bits set. It has to be told apart from 0, which is a
// successful answer for a thread that is running or has ended.
constexpr DWORD resumeFailed = 0xFFFFFFFFu;

// What a worker does once it runs, and what it saw.
struct Probe {
    // Chooses how the worker ends: through _endthreadex with 0 or 42, or by returning 5 from its
    // start routine. The default is the plain return, so tests that set nothing expect exit code
    // 5.
    enum Ending { EndZero, EndFortyTwo, ReturnFive } ending = ReturnFive;
    HANDLE go = nullptr;   // when set, the worker waits for it before ending
    HANDLE done = nullptr; // when set, the worker signals it as its last act
    // Atomic because the test's thread polls it while the worker writes it.
    std::atomic<bool> ran{false};
    std::atomic<DWORD> idInside{0};
};

// Start routine shared by most tests here. It reports its id, waits for `go` if there is one,
// signals `done` if there is one, then ends as the probe asked. The probe lives on the test's
// stack, so a test must wait for the thread's end or for `done` before leaving the probe's scope.
unsigned __stdcall worker(void* argument) {
    Probe& probe = *static_cast<Probe*>(argument);
    // Once `done` is set the probe may be gone: nothing of it is read after that.
    const Probe::Ending ending = probe.ending;
    const HANDLE done = probe.done;
    // Stored before `ran`, so a test that has seen `ran` become true can already rely on the id.
    probe.idInside = GetCurrentThreadId();
    probe.ran = true;
    if (probe.go) WaitForSingleObject(probe.go, INFINITE);
    if (done) SetEvent(done);
    // _endthreadex does not return, so the final return is reached only with ReturnFive. Were it
    // to return, the exit code would be 5 instead of 0 or 42 and the tests would notice.
    if (ending == Probe::EndZero) _endthreadex(0);
    if (ending == Probe::EndFortyTwo) _endthreadex(42);
    return 5;
}

// _beginthreadex gives an integer, 0 on failure, which the cast turns into a null handle; that is
// what the callers check for. The caller owns the handle and must close it, and `probe` must
// outlive the worker's use of it.
HANDLE start(Probe& probe, unsigned flags, unsigned& id) {
    return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, worker, &probe, flags, &id));
}

DWORD exitCodeOf(HANDLE thread) {
    // A value no worker here ends with, so a call that claims success but writes nothing shows up
    // as a wrong code.
    DWORD code = 0xDEADu;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    return code;
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    Probe probe;
    unsigned id = 0;
    HANDLE thread = start(probe, CREATE_SUSPENDED, id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u) << "the id is known while the thread is suspended";
    EXPECT_NE(id, GetCurrentThreadId());

    // Leaves a thread that was wrongly started at once enough time to set `ran`. Without the pause
    // the next check could pass merely because the thread had not been scheduled yet.
    Sleep(100);
    EXPECT_FALSE(probe.ran) << "ran before ResumeThread";
    EXPECT_EQ(exitCodeOf(thread), STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetLastError(untouched);
    // ResumeThread returns the count before the call: a thread made suspended has 1, and the call
    // takes it to 0, which lets it run.
    EXPECT_EQ(ResumeThread(thread), 1u) << "previous suspend count";
    EXPECT_EQ(GetLastError(), untouched);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(probe.ran);
    EXPECT_EQ(probe.idInside.load(), id);

    SetLastError(untouched);
    EXPECT_EQ(ResumeThread(thread), 0u) << "a finished thread";
    EXPECT_EQ(GetLastError(), untouched);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Threads, ResumeRunningThreadReturnsZero) {
    // Manual reset and not signalled: the worker stays blocked on it, so the thread is certain to
    // be running, not ended, during the checks that follow.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Probe probe;
    probe.go = go;
    unsigned id = 0;
    HANDLE thread = start(probe, 0, id);
    ASSERT_NE(thread, nullptr);
    while (!probe.ran) Sleep(1);
    EXPECT_EQ(exitCodeOf(thread), STILL_ACTIVE);
    // A running thread has suspend count 0, so there is nothing to lower. The wait after it shows
    // that the call did not disturb the thread either.
    EXPECT_EQ(ResumeThread(thread), 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(go);
}

struct EndCase {
    const char* label;
    Probe::Ending ending;
    unsigned flags;
    DWORD exitCode;
};

TEST(Threads, ExitCodeAndSignalOnEnd) {
    const EndCase cases[] = {
        {"_endthreadex(0), suspended first", Probe::EndZero, CREATE_SUSPENDED, 0},
        {"_endthreadex(42), suspended first", Probe::EndFortyTwo, CREATE_SUSPENDED, 42},
        {"return 5, suspended first", Probe::ReturnFive, CREATE_SUSPENDED, 5},
        {"_endthreadex(42), running at once", Probe::EndFortyTwo, 0, 42},
        {"return 5, running at once", Probe::ReturnFive, 0, 5},
    };
    for (const EndCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Made anew for each row: a manual-reset event stays signalled once set, so a shared one
        // would let the next row's worker end before it is checked.
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Probe probe;
        probe.ending = row.ending;
        probe.go = go;
        unsigned id = 0;
        HANDLE thread = start(probe, row.flags, id);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(exitCodeOf(thread), STILL_ACTIVE);
        if (row.flags & CREATE_SUSPENDED) {
            EXPECT_EQ(ResumeThread(thread), 1u);
        }

        // The thread ends only once `go` is set, and its end is what wakes the second wait.
        EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
        // Never signalled, and placed first in the array, so the wait for either object must
        // report index 1, the thread. A wait that always named the first handle would be caught.
        HANDLE idle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const HANDLE handles[] = {idle, thread};
        SetEvent(go);
        SetLastError(untouched);
        EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0 + 1);
        EXPECT_EQ(GetLastError(), untouched);
        CloseHandle(idle);
        EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";

        SetLastError(untouched);
        // The code is read after the waits and must still be there: for the EndFortyTwo rows
        // STILL_ACTIVE has become 42, and waiting on the thread has not used it up.
        EXPECT_EQ(exitCodeOf(thread), row.exitCode);
        EXPECT_EQ(GetLastError(), untouched);
        EXPECT_EQ(probe.idInside.load(), id);
        CloseHandle(thread);
        CloseHandle(go);
    }
}

unsigned __stdcall returnStillActive(void*) {
    return STILL_ACTIVE;
}

// A thread may end with the very code that means it is still running: only its signal tells.
// Flags other than CREATE_SUSPENDED change nothing the calls can see.
TEST(Threads, StartFlagsAndAnEndingCodeOfStillActive) {
    struct Case {
        const char* label;
        unsigned flags;
        DWORD resumed; // what ResumeThread says before the thread can end
    } cases[] = {
        {"no flags", 0, 0},
        {"CREATE_SUSPENDED", CREATE_SUSPENDED, 1},
        {"a stack size taken as a reservation, suspended", CREATE_SUSPENDED | 0x10000, 1},
        {"a flag of no meaning to a thread", 0x2, 0},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        HANDLE thread = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, 0, returnStillActive, nullptr, c.flags, nullptr));
        ASSERT_NE(thread, nullptr) << c.label;
        EXPECT_EQ(GetLastError(), untouched) << c.label << ": a successful start changed it";
        // Rows with 0 start running by themselves and skip this call. Suspended rows need it, or
        // the wait below would time out.
        if (c.resumed != 0) {
            EXPECT_EQ(ResumeThread(thread), c.resumed) << c.label;
        }
        ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0) << c.label;
        EXPECT_EQ(exitCodeOf(thread), STILL_ACTIVE) << c.label;
        EXPECT_EQ(ResumeThread(thread), 0u) << c.label << ": an ended thread";
        CloseHandle(thread);
    }
}

// Where _endthreadex is called from: the thread ends there, leaving its frames as they are.
struct Abandoned {
    std::atomic<bool>* destroyed;
    // Running this destructor is the evidence of unwinding: any frame destroyed on the way out
    // sets the shared flag.
    ~Abandoned() { *destroyed = true; }
};

// The flags start false and must both still be false once the thread has ended. The test's thread
// owns the object and waits for the worker before reading them.
struct DeepEnd {
    enum Where { InNestedFrames, InsideCatchAll, InsideCatchOfAThrownObject } where;
    unsigned code;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> pastTheEnd{false};
};

// Puts one Abandoned in each frame before going deeper. Starting from depth 3 it calls itself with
// 2, 1 and 0, so _endthreadex is called with four such frames below the start routine's own.
[[noreturn]] void endFromBelow(DeepEnd& probe, int depth) {
    Abandoned frame{&probe.destroyed};
    if (depth > 0) endFromBelow(probe, depth - 1);
    _endthreadex(probe.code);
}

unsigned __stdcall endDeep(void* argument) {
    DeepEnd& probe = *static_cast<DeepEnd*>(argument);
    Abandoned outer{&probe.destroyed};
    // The nested case ends the thread before anything is thrown. The vector goes to the typed
    // handler and the int to the catch-all, so in those two cases _endthreadex is called while an
    // exception is still being handled.
    try {
        if (probe.where == DeepEnd::InNestedFrames) endFromBelow(probe, 3);
        if (probe.where == DeepEnd::InsideCatchOfAThrownObject) throw std::vector<int>(100);
        throw 1;
    } catch (const std::vector<int>&) {
        _endthreadex(probe.code);
    } catch (...) {
        _endthreadex(probe.code);
    }
    // Reached only if _endthreadex returned. The flag records that, and 99 differs from every code
    // the test asks for.
    probe.pastTheEnd = true;
    return 99;
}

TEST(Threads, EndthreadexEndsTheThreadWhereItIsCalled) {
    DeepEnd::Where places[] = {DeepEnd::InNestedFrames, DeepEnd::InsideCatchAll,
                               DeepEnd::InsideCatchOfAThrownObject};
    const char* labels[] = {"four frames down", "inside catch (...)", "inside a typed catch"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(labels[i]);
        DeepEnd probe;
        probe.where = places[i];
        // Gives the codes 7, 8 and 9, one for each place, so a code left from an earlier round
        // cannot pass for this one's.
        probe.code = 7u + unsigned(i);
        HANDLE thread =
            reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, endDeep, &probe, 0, nullptr));
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(exitCodeOf(thread), probe.code);
        EXPECT_FALSE(probe.pastTheEnd) << "the thread went on after _endthreadex";
        EXPECT_FALSE(probe.destroyed) << "the abandoned frames were unwound";
        CloseHandle(thread);
    }
}

TEST(Threads, ManyThreadsHaveDistinctIdsAndAllEnd) {
    constexpr int count = 16;
    Probe probes[count];
    std::vector<HANDLE> threads;
    std::set<unsigned> ids;
    for (Probe& probe : probes) {
        unsigned id = 0;
        // All the threads are kept suspended until every id is collected. An id may be used again
        // once its thread has ended, so threads allowed to finish early could share one without
        // any error.
        threads.push_back(start(probe, CREATE_SUSPENDED, id));
        ASSERT_NE(threads.back(), nullptr);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), size_t(count));
    for (HANDLE thread : threads) EXPECT_EQ(ResumeThread(thread), 1u);
    // TRUE waits for all 16 threads, and success is then WAIT_OBJECT_0 whatever order they end in.
    // After it the probes and exit codes can be read without a race.
    EXPECT_EQ(WaitForMultipleObjects(count, threads.data(), TRUE, 10000), WAIT_OBJECT_0);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(ids.count(probes[i].idInside.load()), 1u) << "thread " << i;
        EXPECT_EQ(exitCodeOf(threads[size_t(i)]), 5u) << "thread " << i;
        CloseHandle(threads[size_t(i)]);
    }
}

struct CloseCase {
    const char* label;
    bool closeWhileBlocked; // otherwise closed right after ResumeThread, before it waits
};

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning) {
    const CloseCase cases[] = {
        {"closed right after ResumeThread", false},
        {"closed while the thread waits", true},
    };
    for (const CloseCase& row : cases) {
        SCOPED_TRACE(row.label);
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // With the thread's handle closed there is nothing else to wait on, so this event alone
        // tells the test that the worker has finished with the probe.
        HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        Probe probe;
        probe.go = go;
        probe.done = done;
        unsigned id = 0;
        HANDLE thread = start(probe, CREATE_SUSPENDED, id);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(ResumeThread(thread), 1u);
        if (row.closeWhileBlocked) {
            while (!probe.ran) Sleep(1);
        }
        EXPECT_TRUE(CloseHandle(thread));
        SetEvent(go);
        EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0) << "the thread went on";
        EXPECT_EQ(probe.idInside.load(), id);
        CloseHandle(done);
        CloseHandle(go);
    }
}

// ---- handles that are not threads ------------------------------------------------------------

struct NotThreadCase {
    const char* label;
    // A function rather than a stored handle, so that the closed-thread row can produce a newly
    // closed handle for each call.
    std::function<HANDLE()> make;
};

// Waits for the worker before returning, because `probe` is a local that the worker writes to. The
// returned value is deliberately stale.
HANDLE closedThread() {
    Probe probe;
    unsigned id = 0;
    HANDLE thread = start(probe, 0, id);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    return thread;
}

TEST(Threads, CallsOnHandlesThatAreNotThreadsFail) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The other kinds of handle the subset gives out.
    HANDLE file =
        CreateFileA(testing_support::onWindows ? "NUL" : "/dev/null", GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    const NotThreadCase cases[] = {
        {"NULL", [] { return HANDLE(nullptr); }},
        {"never made", [] { return reinterpret_cast<HANDLE>(uintptr_t(0x1234)); }},
        {"the process pseudo-handle", [] { return INVALID_HANDLE_VALUE; }},
        {"an event", [event] { return event; }},
        {"a closed thread handle", closedThread},
        {"a file", [file] { return file; }},
        {"a search", [search] { return search; }},
        {"a device context", [dc] { return HANDLE(dc); }},
        {"a stock font", [] { return HANDLE(GetStockObject(DEFAULT_GUI_FONT)); }},
        {"the desktop window", [] { return HANDLE(GetDesktopWindow()); }},
        {"the program's module", [] { return HANDLE(GetModuleHandleA(nullptr)); }},
    };
    for (const NotThreadCase& row : cases) {
        SCOPED_TRACE(row.label);
        // Made again before each call, since the value of a closed handle may be given to a later
        // object. The sentinel is planted after this, because making the handle involves calls
        // that could change the last error.
        HANDLE handle = row.make();
        SetLastError(untouched);
        EXPECT_EQ(ResumeThread(handle), resumeFailed);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

        handle = row.make();
        DWORD code = 0xDEADu;
        SetLastError(untouched);
        EXPECT_FALSE(GetExitCodeThread(handle, &code));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(code, 0xDEADu) << "the code was written";

        handle = row.make();
        SetLastError(untouched);
        // The handle is wrong and the pointer is null. The call must still fail with
        // ERROR_INVALID_HANDLE, whereas a null pointer with a real thread succeeds.
        EXPECT_FALSE(GetExitCodeThread(handle, nullptr)) << "with nowhere to put the code";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // FindFirstFileA already took the first match, so this succeeds only if the search is still
    // open and has another entry to give.
    EXPECT_TRUE(FindNextFileA(search, &found)) << "a call on the search as a thread closed it";
    ReleaseDC(nullptr, dc);
    FindClose(search);
    CloseHandle(file);
    CloseHandle(event);
}

// GetExitCodeThread with nowhere to put the code still answers for a thread: it succeeds and
// writes nothing.
TEST(Threads, ExitCodeWithNowhereToPutIt) {
    Probe suspended;
    unsigned id = 0;
    HANDLE waiting = start(suspended, CREATE_SUSPENDED, id);
    ASSERT_NE(waiting, nullptr);
    Probe quick;
    HANDLE ended = start(quick, 0, id);
    ASSERT_NE(ended, nullptr);
    ASSERT_EQ(WaitForSingleObject(ended, 10000), WAIT_OBJECT_0);
    struct Case {
        const char* label;
        HANDLE thread;
    } cases[] = {
        {"a suspended thread", waiting},
        {"an ended thread", ended},
        {"the current thread's pseudo-handle", GetCurrentThread()},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        EXPECT_TRUE(GetExitCodeThread(c.thread, nullptr)) << c.label;
        EXPECT_EQ(GetLastError(), untouched) << c.label;
    }
    // The suspended worker holds a pointer to a local probe, so it has to be released and waited
    // for before the test returns.
    EXPECT_EQ(ResumeThread(waiting), 1u);
    EXPECT_EQ(WaitForSingleObject(waiting, 10000), WAIT_OBJECT_0);
    CloseHandle(waiting);
    CloseHandle(ended);
}

// The pseudo-handle GetCurrentThread gives names the calling thread in every call that takes a
// thread: one that runs and is not suspended. Closing it closes nothing.
struct PseudoHandleSeen {
    DWORD waitZero, waitBriefly, waitWithEvent, waitWithEventError, exitCode, resumed;
    BOOL gotExitCode, closed, stillWaitable;
    DWORD lastError; // after all the others, from the sentinel
};

// Runs every call on the calling thread itself and only records the results, so the same sequence
// serves the test's own thread and a started one, with the expectations kept in the test.
PseudoHandleSeen throughThePseudoHandle() {
    PseudoHandleSeen seen{};
    HANDLE self = GetCurrentThread();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE eventAndSelf[] = {event, self};
    SetLastError(untouched);
    seen.waitZero = WaitForSingleObject(self, 0);
    seen.waitBriefly = WaitForSingleObject(self, 20);
    // The event is never set and the timeout is 0, so a wait that accepted both handles would give
    // WAIT_TIMEOUT. WAIT_FAILED therefore means the pseudo-handle was refused.
    seen.waitWithEvent = WaitForMultipleObjects(2, eventAndSelf, FALSE, 0);
    seen.waitWithEventError = GetLastError();
    // The sentinel is planted again because the wait on two handles may have set an error, which
    // is saved above. From here on no call should change it.
    SetLastError(untouched);
    seen.exitCode = 0xDEADu;
    seen.gotExitCode = GetExitCodeThread(self, &seen.exitCode);
    seen.resumed = ResumeThread(self);
    seen.closed = CloseHandle(self);
    // Asked after CloseHandle: a timeout means the pseudo-handle still names a live thread, while
    // a closed handle would make the wait fail.
    seen.stillWaitable = WaitForSingleObject(self, 0) == WAIT_TIMEOUT;
    seen.lastError = GetLastError();
    CloseHandle(event);
    return seen;
}

unsigned __stdcall pseudoHandleWorker(void* argument) {
    *static_cast<PseudoHandleSeen*>(argument) = throughThePseudoHandle();
    return 0;
}

TEST(Threads, CurrentThreadPseudoHandle) {
    PseudoHandleSeen onStarted{};
    HANDLE thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, pseudoHandleWorker, &onStarted, 0, nullptr));
    ASSERT_NE(thread, nullptr);
    // The worker fills `onStarted` through a pointer, so the wait must come before the rows copy
    // it.
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    struct Row {
        const char* label;
        PseudoHandleSeen seen;
    } rows[] = {
        {"the test's own thread", throughThePseudoHandle()},
        {"a thread _beginthreadex started", onStarted},
    };
    for (const Row& row : rows) {
        const PseudoHandleSeen& seen = row.seen;
        EXPECT_EQ(seen.waitZero, WAIT_TIMEOUT) << row.label;
        EXPECT_EQ(seen.waitBriefly, WAIT_TIMEOUT) << row.label;
        // WaitForMultipleObjects refuses the pseudo-handle; Wine waits on it, so Linux alone.
        if (!testing_support::onWindows) {
            EXPECT_EQ(seen.waitWithEvent, WAIT_FAILED) << row.label;
            EXPECT_EQ(seen.waitWithEventError, ERROR_INVALID_HANDLE) << row.label;
        }
        EXPECT_TRUE(seen.gotExitCode) << row.label;
        EXPECT_EQ(seen.exitCode, STILL_ACTIVE) << row.label;
        EXPECT_EQ(seen.resumed, 0u) << row.label << ": the suspend count of a running thread";
        EXPECT_TRUE(seen.closed) << row.label;
        EXPECT_TRUE(seen.stillWaitable) << row.label << ": CloseHandle closed something";
        EXPECT_EQ(seen.lastError, untouched) << row.label;
    }
    // Calls on other kinds of objects refuse it.
    SetLastError(untouched);
    EXPECT_FALSE(SetEvent(GetCurrentThread()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Windows ignores the low two bits of a kernel handle; the thread calls find the thread.
TEST(Threads, TaggedHandlesNameTheSameThread) {
    Probe probe;
    unsigned id = 0;
    HANDLE thread = start(probe, CREATE_SUSPENDED, id);
    ASSERT_NE(thread, nullptr);
    // Sets low bits that are clear in a real kernel handle, since those values are multiples of 4.
    // Tags 1, 2 and 3 cover each nonzero pattern of the two bits.
    auto tagged = [thread](uintptr_t tag) {
        return reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(thread) | tag);
    };
    SetLastError(untouched);
    DWORD code = 0xDEADu;
    EXPECT_TRUE(GetExitCodeThread(tagged(1), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(tagged(3), 0), WAIT_TIMEOUT);
    EXPECT_EQ(ResumeThread(tagged(2)), 1u);
    EXPECT_EQ(WaitForSingleObject(tagged(2), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(tagged(3), &code));
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(GetLastError(), untouched);
    EXPECT_TRUE(CloseHandle(tagged(1)));
    // The thread's only handle was closed through tag 1, so the untagged value must no longer be
    // valid.
    EXPECT_FALSE(CloseHandle(thread)) << "closed through its tagged value";
}

// The C run-time checks the start routine itself and says so through errno alone.
TEST(Threads, BeginthreadexWithoutAStartRoutine) {
    unsigned id = 12345;
    SetLastError(untouched);
    // Cleared first because successful calls do not reset errno, and an old EINVAL would otherwise
    // satisfy the check.
    errno = 0;
    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, &id), 0u);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(GetLastError(), untouched);
}

} // namespace
