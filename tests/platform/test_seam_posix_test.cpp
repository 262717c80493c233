// The layer's failure seam: an armed call fails once, with the chosen code, and then works again.
#include "platform/posix/mechanisms/test_seam.h"
#include "platform/win32.h"

#include <atomic>

#include <gtest/gtest.h>

namespace {

using posix::SeamCall;

// Last error is set to this before a measured call, so finding it afterwards shows that the call
// wrote nothing there.
constexpr DWORD untouched = 1234;

unsigned __stdcall worker(void* ran) {
    static_cast<std::atomic<bool>*>(ran)->store(true);
    return 0;
}

// `ran` is passed by address, so the caller must keep it alive until the thread has ended. A
// failed start returns 0, which becomes a null handle.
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
    // The slot is the enum's own number, so the three kinds must number 0 to 2. The last error is
    // read before CloseHandle can change it.
    outcomes[int(SeamCall::CreateEvent)] = {event == nullptr, GetLastError()};
    if (event) CloseHandle(event);

    std::atomic<bool> ran{false};
    SetLastError(untouched);
    HANDLE thread = startSuspended(ran);
    outcomes[int(SeamCall::BeginThread)] = {thread == nullptr, GetLastError()};

    SetLastError(untouched);
    DWORD previous = ResumeThread(suspended);
    outcomes[int(SeamCall::ResumeThread)] = {previous == 0xFFFFFFFFu, GetLastError()};

    // Null when this start was the armed call. Otherwise the thread must run to its end before the
    // return, because it writes to the local `ran`.
    if (thread) {
        ResumeThread(thread);
        EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
}

struct SeamCase {
    const char* label;
    SeamCall call;
    DWORD code;
};

TEST(TestSeam, ArmedCallFailsOnceWithItsCode) {
    const SeamCase cases[] = {
        {"CreateEventA, out of memory", SeamCall::CreateEvent, ERROR_NOT_ENOUGH_MEMORY},
        {"CreateEventA, code 0", SeamCall::CreateEvent, ERROR_SUCCESS},
        {"_beginthreadex, out of memory", SeamCall::BeginThread, ERROR_NOT_ENOUGH_MEMORY},
        {"_beginthreadex, access denied", SeamCall::BeginThread, ERROR_ACCESS_DENIED},
        {"ResumeThread, invalid handle", SeamCall::ResumeThread, ERROR_INVALID_HANDLE},
        {"ResumeThread, access denied", SeamCall::ResumeThread, ERROR_ACCESS_DENIED},
    };
    for (const SeamCase& row : cases) {
        SCOPED_TRACE(row.label);
        std::atomic<bool> ran{false};
        HANDLE suspended = startSuspended(ran); // made before arming: only the calls below count
        ASSERT_NE(suspended, nullptr);
        posix::failNextCall(row.call, row.code);

        Outcome first[3];
        callEach(suspended, first);
        for (int call = 0; call < 3; ++call) {
            SCOPED_TRACE("call kind " + std::to_string(call));
            bool armed = call == int(row.call);
            EXPECT_EQ(first[call].failed, armed);
            // Successful calls here all leave last-error alone, except CreateEventA.
            DWORD success = call == int(SeamCall::CreateEvent) ? ERROR_SUCCESS : untouched;
            // With code 0 armed, a null event comes with ERROR_SUCCESS, so only the return value
            // tells the failure.
            EXPECT_EQ(first[call].error, armed ? row.code : success);
        }
        // The pause gives a wrongly resumed thread time to set `ran`. In the other rows callEach
        // has already resumed it.
        if (row.call == SeamCall::ResumeThread) {
            Sleep(50);
            EXPECT_FALSE(ran) << "the failed ResumeThread resumed nothing";
        }

        Outcome second[3];
        // Nothing is armed now. In the ResumeThread rows this pass starts the suspended thread; in
        // the others it was resumed before, and ResumeThread's 0 is no failure.
        callEach(suspended, second);
        for (int call = 0; call < 3; ++call) EXPECT_FALSE(second[call].failed) << "second " << call;
        EXPECT_EQ(WaitForSingleObject(suspended, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(ran);
        CloseHandle(suspended);
    }
}

} // namespace
