// Memory blocks, the lazily made monitor and SyncLock.
#include "runtime/object.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Tests the block allocator, the monitor an Object gets when it is first locked, and SyncLock
// between threads. Probe exposes the inherited monitor pointer by loading it only, so looking does
// not create one. The contention tests count the threads inside the locked region and keep the
// highest count seen, where 1 means that exclusion held. Threads are joined before the object is
// deleted, since they use it until they end.
class Probe : public Object {
  public:
    bool hasMonitor() const { return monitor.load() != nullptr; }
    CRITICAL_SECTION* monitorAddress() const { return monitor.load(); }
};

TEST(BlockTest, RecordsItsSizeAndStaysAligned) {
    for (uint32_t size : {0u, 1u, 3u, 4u, 15u, 16u, 17u, 4096u}) {
        void* block = allocBlock(size);
        ASSERT_NE(block, nullptr) << size;
        EXPECT_EQ(blockSize(block), size) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(void*), 0u) << size;
        // With 8-byte pointers a block must suit any ordinary type; with smaller ones only pointer
        // alignment is required.
        if (sizeof(void*) == 8) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << size;
        }
        if (size > 0) static_cast<char*>(block)[size - 1] = 'x'; // usable to its last byte
        freeBlock(block);
    }
}

TEST(BlockTest, PointerArrayCountsByPointerSize) {
    void* empty = allocBlock(0);
    EXPECT_EQ(blockSize(empty) / sizeof(void*), 0u);
    freeBlock(empty);
    void* three = allocBlock(3 * sizeof(void*));
    // The size is kept in bytes, so the element count comes from dividing: 24 / 8 = 3 with 8-byte
    // pointers.
    EXPECT_EQ(blockSize(three) / sizeof(void*), 3u);
    freeBlock(three);
}

TEST(BlockTest, ObjectsLiveInBlocksSizedToTheirClass) {
    Probe* probe = new Probe;
    // blockSize is given the object's own address, so this holds only if new takes objects from
    // allocBlock with no extra room.
    EXPECT_EQ(blockSize(probe), sizeof(Probe));
    delete probe;
}

TEST(MonitorTest, NeverLockedObjectHasNoMonitor) {
    Probe* probe = new Probe;
    EXPECT_FALSE(probe->hasMonitor());
    probe->unlock(); // harmless without a monitor
    EXPECT_FALSE(probe->hasMonitor());
    delete probe;
}

TEST(MonitorTest, ReentrantForTheOwningThreadAndReleasedAfterEqualUnlocks) {
    Probe* probe = new Probe;
    probe->lock();
    // The second lock on the same thread must not block, and it takes a second unlock to undo.
    probe->lock();
    EXPECT_TRUE(probe->hasMonitor());
    probe->unlock();
    probe->unlock();
    // Another thread can now take it, so no lock was left behind.
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        SyncLock lock(probe);
        acquired = true;
    });
    // If the main thread still held the lock, this join would hang rather than fail an
    // expectation.
    other.join();
    EXPECT_TRUE(acquired);
    delete probe;
}

TEST(MonitorTest, SyncLockExcludesOtherThreadsAndReleasesOnException) {
    Probe* probe = new Probe;
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    auto worker = [&] {
        for (int i = 0; i < 2000; ++i) {
            try {
                SyncLock lock(probe);
                int now = ++inside;
                if (now > worst) worst = now;
                --inside;
                // Leaving the try block destroys the SyncLock before the handler runs. This
                // happens in 286 of the 2000 turns, and a lock kept through any of them would
                // block the other threads for good.
                if (i % 7 == 0) throw i;
            } catch (int) {
            }
        }
    };
    std::thread a(worker), b(worker), c(worker);
    a.join();
    b.join();
    c.join();
    // Exactly 1 also shows that the workers got in, since the value starts at 0.
    EXPECT_EQ(worst.load(), 1);
    delete probe;
}

// Many threads lock the same fresh object at once: they must all share one critical section,
// which mutual exclusion shows, and the losers' blocks must not leak (the sanitizer sees that).
TEST(MonitorTest, RacingFirstLocksShareOneMonitor) {
    for (int round = 0; round < 50; ++round) {
        Probe* probe = new Probe;
        // Holds the threads back until all four exist, so that their first locks come as close
        // together as possible.
        std::atomic<bool> go{false};
        std::atomic<int> inside{0};
        std::atomic<int> worst{0};
        std::atomic<CRITICAL_SECTION*> seen[4] = {};
        std::thread threads[4];
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while the threads run; the rest
            // is shared by reference.
            threads[t] = std::thread([&, t] {
                while (!go) std::this_thread::yield();
                SyncLock lock(probe);
                seen[t] = probe->monitorAddress();
                int now = ++inside;
                if (now > worst) worst = now;
                // Giving up the processor while inside makes an overlap more likely to show if two
                // threads had locked different monitors.
                std::this_thread::yield();
                --inside;
            });
        }
        go = true;
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(worst.load(), 1) << "round " << round;
        // Each address was read under the lock, so a thread that lost the race to create the
        // monitor must already have been using the winner's.
        for (auto& address : seen) EXPECT_EQ(address.load(), probe->monitorAddress());
        delete probe;
    }
}

} // namespace
