// Memory blocks that record their size, the Object root class with its lazily made monitor,
// and the SyncLock guard.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// A block of `size` usable bytes whose size is recorded in the 4 bytes just before it.
void* allocBlock(uint32_t size);
void freeBlock(void* block);
uint32_t blockSize(const void* block);

class Object {
  public:
    Object() = default;
    // Inline, as every look at a name deletes objects that were never locked.
    virtual ~Object() {
        if (monitor.load(std::memory_order_acquire) != nullptr) [[unlikely]]
            releaseMonitor();
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Every runtime object lives in a block sized exactly to its class.
    static void* operator new(size_t size);
    static void operator delete(void* block);

    // Re-entrant for the thread that holds the monitor.
    void lock();
    void unlock();

  protected:
    // Null until the first lock(); swapped in atomically so that two threads locking a fresh
    // object at once end up in the same critical section.
    std::atomic<CRITICAL_SECTION*> monitor{nullptr};

  private:
    CRITICAL_SECTION* getOrCreateMonitor();
    [[gnu::cold, gnu::noinline]] void releaseMonitor();
};

// The runtime's synchronized block: holds `target`'s monitor for the guard's lifetime.
class SyncLock {
  public:
    explicit SyncLock(Object* target);
    virtual ~SyncLock();
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;

  private:
    Object* target;
};
