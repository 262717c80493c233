// Threads: suspended creation, registration before the first instruction, run() and its
// escaping exceptions, and the registry's handling of a reused system id.
#include "threads/thread.h"

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/exceptions.h"
#include "tests/threads/registry_fixture.h"

namespace {

class ThreadTest : public RegistryFixture {};

DWORD exitCodeOf(Thread* thread) {
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread->getHandle(), &code));
    return code;
}

void resumeAndJoin(Thread* thread) {
    ASSERT_EQ(ResumeThread(thread->getHandle()), 1u);
    ASSERT_EQ(WaitForSingleObject(thread->getHandle(), 10000), WAIT_OBJECT_0);
}

TEST_F(ThreadTest, NullTargetThreadEndsWithCodeZero) {
    Thread* thread = new Thread(nullptr);
    EXPECT_EQ(exitCodeOf(thread), STILL_ACTIVE);
    resumeAndJoin(thread);
    EXPECT_EQ(exitCodeOf(thread), 0u);
    delete thread;
}

// Records what the new thread saw of the registry from its first instruction on.
class RegistryCheck : public Thread {
  public:
    RegistryCheck() : Thread(nullptr) {}
    void run() override {
        ownId = int32_t(GetCurrentThreadId());
        SyncLock lock(threadRegistry);
        foundSelf = threadRegistry->get(ownId) == this;
    }
    std::atomic<bool> foundSelf{false};
    std::atomic<int32_t> ownId{-1};
};

// Keys whose value is `thread`; an earlier object at the same address may add a stale one.
std::set<int32_t> keysOf(Thread* thread) {
    std::set<int32_t> keys;
    SyncLock lock(threadRegistry);
    for (int32_t i = 0; i <= threadRegistry->keys->lastIndex; ++i) {
        if (threadRegistry->values->get(i) == thread) keys.insert(threadRegistry->keys->get(i));
    }
    return keys;
}

TEST_F(ThreadTest, RegisteredUnderItsIdBeforeItRuns) {
    RegistryCheck* thread = new RegistryCheck;
    std::set<int32_t> before = keysOf(thread);
    EXPECT_EQ(exitCodeOf(thread), STILL_ACTIVE) << "ran before it was resumed";
    EXPECT_EQ(thread->ownId.load(), -1) << "ran before it was resumed";
    resumeAndJoin(thread);
    EXPECT_TRUE(thread->foundSelf);
    EXPECT_EQ(before.count(thread->ownId.load()), 1u) << "not registered before resumption";
    delete thread;
}

class Thrower : public Thread {
  public:
    explicit Thrower(int kind) : Thread(nullptr), what(kind) {}
    void run() override {
        reached = true;
        if (what == 0) throw new ApiException(5);
        if (what == 1) throw 42;
        throw std::runtime_error("escapes run()");
    }
    std::atomic<bool> reached{false};

  private:
    int what;
};

// A thread made while another holds the registry's monitor is entered only once it is let go.
TEST_F(ThreadTest, RegistrationWaitsForTheRegistryMonitor) {
    std::atomic<Thread*> made{nullptr};
    threadRegistry->lock();
    std::thread maker([&] { made = new Thread(nullptr); });
    Sleep(200);
    const bool madeWhileHeld = made != nullptr;
    threadRegistry->unlock();
    maker.join();
    EXPECT_FALSE(madeWhileHeld) << "registered without the registry's monitor";
    Thread* thread = made;
    resumeAndJoin(thread);
    delete thread;
}

TEST_F(ThreadTest, WhateverEscapesRunIsDiscarded) {
    for (int kind = 0; kind < 3; ++kind) {
        Thrower* thread = new Thrower(kind);
        resumeAndJoin(thread);
        EXPECT_TRUE(thread->reached) << kind;
        EXPECT_EQ(exitCodeOf(thread), 0u) << kind;
        delete thread;
    }
}

class Counter : public Runnable {
  public:
    void run() override { ++runs; }
    std::atomic<int> runs{0};
};

TEST_F(ThreadTest, RunsItsTarget) {
    Counter target;
    Thread* thread = new Thread(&target);
    resumeAndJoin(thread);
    EXPECT_EQ(target.runs.load(), 1);
    delete thread;
}

// An ended thread's id that the system hands out again must lead to the newer Thread replacing
// the older entry rather than adding one. Ids are not predictable, but systems hand them out
// rising from the last one, or give the ended thread's own again: stale entries for the next ids
// stand in for ended threads. Where other processes take the next ids, or the ids wrap round
// (Linux's come from the process ids, 32,768 of them by default), the new id is elsewhere; the
// attempt is made again, so that the test runs on every machine that hands out ids this way.
TEST_F(ThreadTest, ReusedSystemIdReplacesTheEntry) {
    static int staleThread; // what an ended thread's entry would still point at
    constexpr int32_t span = 4096;
    constexpr int attempts = 20;
    std::string outside;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        RegistryCheck* first = new RegistryCheck;
        resumeAndJoin(first);
        const int32_t lastId = first->ownId;
        {
            SyncLock lock(threadRegistry);
            for (int32_t id = lastId + 1; id <= lastId + span; ++id)
                threadRegistry->put(id, &staleThread);
        }
        int32_t entriesBefore = threadRegistry->keys->lastIndex;
        RegistryCheck* second = new RegistryCheck;
        resumeAndJoin(second);
        const int32_t id = second->ownId;
        int32_t matches = 0;
        {
            SyncLock lock(threadRegistry);
            for (int32_t i = 0; i <= threadRegistry->keys->lastIndex; ++i) {
                if (threadRegistry->keys->get(i) == id) ++matches;
            }
            // Later tests must not find the stand-ins under their own threads' ids.
            for (int32_t other = lastId + 1; other <= lastId + span; ++other) {
                if (other != id) threadRegistry->put(other, nullptr);
            }
        }
        // An id outside the stand-ins rightly adds an entry.
        const bool covered = id >= lastId && id <= lastId + span;
        if (covered) {
            EXPECT_EQ(threadRegistry->keys->lastIndex, entriesBefore) << "an entry was added";
            EXPECT_EQ(matches, 1);
            EXPECT_TRUE(second->foundSelf);
        } else {
            outside += " " + std::to_string(id) + " after " + std::to_string(lastId) + ";";
        }
        delete first;
        delete second;
        if (covered) return;
    }
    GTEST_SKIP() << "in " << attempts << " attempts no new thread's id was the last one's or"
                 << " within " << span << " above it:" << outside;
}

} // namespace
