// Mechanism: the wait machinery shared by events and threads: the wait lock, the blocked waits in
// the order they began, and the one wait every Wait* call comes down to. No Win32 family lives
// here.
#include "platform/posix/mechanisms/waitable.h"

#include <chrono>

#include "platform/posix/mechanisms/process_object.h"

namespace posix_layer {

// Both in static storage, so that no wait or signal can fail for want of memory; never
// destroyed, since threads may outlive exit.
std::mutex& waitLock() {
    static NeverDestroyed<std::mutex> instance;
    return instance.get();
}

std::condition_variable& waitChanged() {
    static NeverDestroyed<std::condition_variable> instance;
    return instance.get();
}

namespace {

// Checked with waitLock() held: the result a wait on the first `count` objects has now, having
// consumed what it takes, or WAIT_TIMEOUT.
DWORD takeSignalled(const WaitedObjects& objects, DWORD count, bool waitAll) {
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i)
            if (!objects[i]->isSignalled()) return WAIT_TIMEOUT;
        for (DWORD i = 0; i < count; ++i) objects[i]->consume();
        return WAIT_OBJECT_0;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->isSignalled()) {
            objects[i]->consume();
            return WAIT_OBJECT_0 + i;
        }
    }
    return WAIT_TIMEOUT;
}

// A wait that found nothing to take, listed on its own thread's stack while it blocks; all of
// it is guarded by waitLock().
struct BlockedWait {
    BlockedWait(const WaitedObjects& waitedOn, DWORD number, bool all)
        : objects(waitedOn), count(number), waitAll(all) {}
    const WaitedObjects& objects;
    const DWORD count;
    const bool waitAll;
    bool satisfied = false;
    DWORD result = WAIT_TIMEOUT;
    std::condition_variable woken;
    BlockedWait* previous = nullptr;
    BlockedWait* next = nullptr;
};

// In the order the waits began. Constant-initialised: nothing to build or tear down.
struct BlockedList {
    BlockedWait* first;
    BlockedWait* last;
};
constinit BlockedList blocked{nullptr, nullptr};

void append(BlockedWait& wait) {
    wait.previous = blocked.last;
    (blocked.last ? blocked.last->next : blocked.first) = &wait;
    blocked.last = &wait;
}

void unlink(BlockedWait& wait) {
    (wait.previous ? wait.previous->next : blocked.first) = wait.next;
    (wait.next ? wait.next->previous : blocked.last) = wait.previous;
    wait.previous = wait.next = nullptr;
}

} // namespace

DWORD waitOn(const WaitedObjects& objects, DWORD count, bool waitAll, DWORD milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(waitLock());
    const DWORD result = takeSignalled(objects, count, waitAll);
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
    BlockedWait wait(objects, count, waitAll);
    append(wait);
    while (!wait.satisfied) {
        if (milliseconds == INFINITE) {
            wait.woken.wait(lock);
        } else if (wait.woken.wait_until(lock, deadline) == std::cv_status::timeout &&
                   !wait.satisfied) {
            unlink(wait);
            return WAIT_TIMEOUT;
        }
    }
    return wait.result; // whoever satisfied it has taken it off the list
}

void satisfyBlockedWaits() {
    for (BlockedWait* wait = blocked.first; wait;) {
        BlockedWait* following = wait->next;
        const DWORD result = takeSignalled(wait->objects, wait->count, wait->waitAll);
        if (result != WAIT_TIMEOUT) {
            unlink(*wait);
            wait->result = result;
            wait->satisfied = true;
            wait->woken.notify_one();
        }
        wait = following;
    }
}

} // namespace posix_layer
