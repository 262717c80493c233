// Calls of the Linux layer that block in the system while the thread catches signals: no Windows
// call is ever cut short by one, so each must go on until its own end.
#include "platform/win32.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

void ignoreSignal(int) {}

TEST(InterruptedCalls, ACaughtSignalEndsNoCallEarly) {
    // Caught without SA_RESTART, so that each blocking system call it lands in fails with EINTR.
    struct sigaction caught {};
    struct sigaction previous {};
    caught.sa_handler = ignoreSignal;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &caught, &previous), 0);

    testing_support::TempDir dir;
    const std::string fifo = dir.at("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    HANDLE reader = CreateFileA(fifo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);

    struct Case {
        const char* label;
        std::function<std::string()> call; // what went wrong, empty when nothing did
        std::function<void()> release;     // lets the call end, once the signals have fallen
    } cases[] = {
        {"Sleep",
         []() -> std::string {
             const auto began = std::chrono::steady_clock::now();
             Sleep(400);
             return std::chrono::steady_clock::now() - began >= 400ms ? ""
                                                                      : "ended before its time";
         },
         [] {}},
        {"ReadFile on an empty pipe",
         [reader]() -> std::string {
             char buffer[16];
             DWORD got = 0;
             if (!ReadFile(reader, buffer, sizeof buffer, &got, nullptr))
                 return "failed with " + std::to_string(GetLastError());
             return std::string(buffer, got) == "hello" ? "" : "read something else";
         },
         [writer] { ASSERT_EQ(::write(writer, "hello", 5), 5); }},
    };
    for (const Case& c : cases) {
        std::string wrong = "never ran";
        std::atomic<bool> started{false};
        std::thread blocked([&] {
            started = true;
            wrong = c.call();
        });
        while (!started) std::this_thread::yield();
        // A signal every few milliseconds for a while: some land inside the blocking call.
        for (int i = 0; i < 30; ++i) {
            pthread_kill(blocked.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(10ms);
        }
        c.release();
        blocked.join();
        EXPECT_EQ(wrong, "") << c.label;
    }

    ::close(writer);
    CloseHandle(reader);
    sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
