// A timed wait of the Linux layer whose thread wakes only after its deadline, although the
// object was signalled before it: Linux can hold a thread back that long, so the layer must look.
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <semaphore.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

sem_t release;
std::atomic<bool> held{false};

// Keeps the waiting thread in a signal handler, off its wait, until the test lets it go.
void holdThread(int) {
    held = true;
    while (sem_wait(&release) != 0) {
    }
}

TEST(EventsPosix, ATimedWaitWokenAfterItsDeadlineTakesAnEarlierSignal) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(sem_init(&release, 0, 0), 0);
    struct sigaction hold {};
    struct sigaction previous {};
    hold.sa_handler = holdThread;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &previous), 0);

    std::atomic<bool> waiting{false};
    std::atomic<DWORD> result{0xDEADu};
    std::thread waiter([&] {
        waiting = true;
        result = WaitForSingleObject(event, 400);
    });
    while (!waiting) Sleep(1);
    Sleep(100); // inside the wait now, its deadline 300 ms ahead
    pthread_kill(waiter.native_handle(), SIGUSR1);
    while (!held) Sleep(1);
    SetEvent(event); // before the deadline
    Sleep(500);      // past it, the waiter still held
    sem_post(&release);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);

    sigaction(SIGUSR1, &previous, nullptr);
    sem_destroy(&release);
    CloseHandle(event);
}

} // namespace
