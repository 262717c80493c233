// The layer's calls the tests make fail: an armed call fails once, with the chosen code, and then
// works again; the others are left alone.
#include "platform/win32.h"
#include "tests/support/injection_posix.h"

#include <atomic>

#include <gtest/gtest.h>

namespace {

using testing_support::injection::Call;
using testing_support::injection::failNextCall;

// Makes three calls, CreateEventA, _beginthreadex and ResumeThread, twice in a row after arming
// one of them to fail with a chosen code. In the first pass the armed call alone must fail; in the
// second none may. Both passes resume the same suspended thread, whose worker sets a flag, so the
// flag shows whether a failed ResumeThread really left the thread asleep. Last-error is set to
// this value before each call, which shows whether the call wrote it.
constexpr DWORD untouched = 1234;

unsigned __stdcall worker(void* ran) {
    static_cast<std::atomic<bool>*>(ran)->store(true);
    return 0;
}

HANDLE startSuspended(std::atomic<bool>& ran) {
    unsigned id = 0;
    return reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, worker, &ran, CREATE_SUSPENDED, &id));
}

struct Outcome {
    bool failed = false;
    DWORD error = 0;
};

// One call of each kind; whatever it made is cleaned up again. `suspended` is resumed.
void callEach(HANDLE suspended, Outcome (&outcomes)[3]) {
    SetLastError(untouched);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    outcomes[int(Call::createEvent)] = {event == nullptr, GetLastError()};
    if (event) CloseHandle(event);

    std::atomic<bool> ran{false};
    SetLastError(untouched);
    HANDLE thread = startSuspended(ran);
    outcomes[int(Call::beginThread)] = {thread == nullptr, GetLastError()};

    SetLastError(untouched);
    DWORD previous = ResumeThread(suspended);
    outcomes[int(Call::resumeThread)] = {previous == 0xFFFFFFFFu, GetLastError()};

    if (thread) {
        // An armed ResumeThread failure was already spent on `suspended` above, so this one works.
        // The worker must end before `ran`, which it writes through a pointer, leaves scope.
        ResumeThread(thread);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

struct InjectedCase {
    const char* label;
    Call call;
    DWORD code;
};

TEST(InjectedCalls, ArmedCallFailsOnceWithItsCode) {
    const InjectedCase cases[] = {
        {"CreateEventA, out of memory", Call::createEvent, ERROR_NOT_ENOUGH_MEMORY},
        {"CreateEventA, code 0", Call::createEvent, ERROR_SUCCESS},
        {"_beginthreadex, out of memory", Call::beginThread, ERROR_NOT_ENOUGH_MEMORY},
        {"_beginthreadex, access denied", Call::beginThread, ERROR_ACCESS_DENIED},
        {"ResumeThread, invalid handle", Call::resumeThread, ERROR_INVALID_HANDLE},
        {"ResumeThread, access denied", Call::resumeThread, ERROR_ACCESS_DENIED},
    };
    for (const InjectedCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::atomic<bool> ran{false};
        HANDLE suspended = startSuspended(ran); // made before arming: only the calls below count
        ASSERT_NE(suspended, nullptr);
        failNextCall(row.call, row.code);

        Outcome first[3];
        callEach(suspended, first);
        for (int call = 0; call < 3; ++call) {
            SCOPED_TRACE("call kind " + std::to_string(call));
            bool armed = call == int(row.call);
            EXPECT_EQ(first[call].failed, armed);
            // Successful calls here all leave last-error alone, except CreateEventA.
            DWORD success = call == int(Call::createEvent) ? ERROR_SUCCESS : untouched;
            // With _beginthreadex armed with access denied, createEvent must show 0, beginThread 5
            // and resumeThread 1234. The row with code 0 still counts as failed, since failure is
            // judged by the result.
            EXPECT_EQ(first[call].error, armed ? row.code : success);
        }
        if (row.call == Call::resumeThread) {
            // Gives a thread resumed by mistake time to set its flag.
            Sleep(50);
            EXPECT_FALSE(ran) << "the failed ResumeThread resumed nothing";
        }

        Outcome second[3];
        // In the ResumeThread rows this pass is what resumes the thread, so the wait below can
        // end.
        callEach(suspended, second);
        for (int call = 0; call < 3; ++call) EXPECT_FALSE(second[call].failed) << "second " << call;
        EXPECT_EQ(WaitForSingleObject(suspended, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(ran);
        CloseHandle(suspended);
    }
}

} // namespace
