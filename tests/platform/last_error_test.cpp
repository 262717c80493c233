// GetLastError and SetLastError: one value per thread, kept across the C run-time's calls.
#include "platform/win32.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Each test puts a known value in the calling thread's last-error, lets something else run, and
// expects that value back. The first lets another thread set its own value in between, the second
// runs C and C++ library calls. The value is nonzero, so a reset to 0 shows too.
constexpr DWORD untouched = 1234;

// The two threads take turns through atomics alone: starting and joining a thread are run-time
// calls that may set the caller's last-error themselves.
TEST(LastError, EachThreadHasItsOwn) {
    // Odd values give the turn to the other thread, even ones give it back.
    std::atomic<int> turn{0};
    auto waitFor = [&turn](int value) {
        while (turn != value) std::this_thread::yield();
    };
    // Neither expected result, so a read that never stored its value fails.
    DWORD seenAtStart = 0xDEADu, seenAfterOtherSet = 0xDEADu;
    std::thread other([&] {
        waitFor(1);
        seenAtStart = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
        turn = 2;
        waitFor(3);
        seenAfterOtherSet = GetLastError();
        turn = 4;
    });
    // Set after the thread starts but before its first read, which would see 1234 if the value
    // were shared.
    SetLastError(untouched);
    turn = 1;
    waitFor(2);
    EXPECT_EQ(GetLastError(), untouched) << "another thread's SetLastError reached this one";
    SetLastError(ERROR_INVALID_HANDLE);
    turn = 3;
    waitFor(4);
    other.join();
    EXPECT_EQ(seenAtStart, ERROR_SUCCESS) << "a new thread starts with 0";
    EXPECT_EQ(seenAfterOtherSet, ERROR_ACCESS_DENIED) << "this thread's SetLastError reached it";
}

TEST(LastError, SurvivesTheRunTimeLibrary) {
    // The snprintf case writes with a limit of 64, so this must hold at least that.
    char text[64];
    struct Case {
        const char* label;
        void (*call)(char* scratch);
    } cases[] = {
        {"malloc and free", [](char*) { std::free(std::malloc(100)); }},
        {"large malloc", [](char*) { std::free(std::malloc(1 << 20)); }},
        {"calloc and realloc", [](char*) { std::free(std::realloc(std::calloc(10, 10), 1000)); }},
        {"new and delete", [](char*) { std::make_unique<char[]>(100).reset(); }},
        {"snprintf and strlen",
         [](char* scratch) { std::snprintf(scratch, 64, "%d", int(std::strlen("abc"))); }},
    };
    for (const Case& c : cases) {
        // Set again for each case, so one failure does not carry into the next.
        SetLastError(untouched);
        c.call(text);
        EXPECT_EQ(GetLastError(), untouched) << c.label;
    }
}

} // namespace
