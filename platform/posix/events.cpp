// Events, WaitForSingleObject / WaitForMultipleObjects and Sleep of the POSIX layer.
#include <cerrno>
#include <chrono>
#include <ctime>
#include <new>
#include <sched.h>
#include <vector>

#include "platform/posix/call_count.h"
#include "platform/posix/handles.h"
#include "platform/posix/test_seam.h"
#include "platform/posix/waitable.h"

namespace posix {

std::mutex& waitLock() {
    static std::mutex* instance = new std::mutex; // never destroyed: threads may outlive exit
    return *instance;
}

std::condition_variable& waitChanged() {
    static std::condition_variable* instance = new std::condition_variable;
    return *instance;
}

namespace {

struct Event : Waitable {
    Event(bool manual, bool initial) : Waitable(Kind::Event), manualReset(manual), set(initial) {}
    bool isSignalled() const override { return set; }
    void consume() override {
        if (!manualReset) set = false;
    }
    const bool manualReset;
    bool set; // guarded by waitLock()
};

std::shared_ptr<Event> lookupEvent(HANDLE handle) {
    return lookupHandleAs<Event>(handle, KernelObject::Kind::Event);
}

BOOL changeEvent(HANDLE handle, bool set) {
    std::shared_ptr<Event> event = lookupEvent(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(waitLock());
        event->set = set;
    }
    if (set) waitChanged().notify_all();
    return TRUE;
}

// Checked with waitLock() held. A null entry is the process pseudo-handle, which stays unsignalled
// for as long as anyone in the process is there to wait on it.
DWORD takeSignalled(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll) {
    if (waitAll) {
        for (const auto& object : objects)
            if (!object || !object->isSignalled()) return WAIT_TIMEOUT;
        for (const auto& object : objects) object->consume();
        return WAIT_OBJECT_0;
    }
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i] && objects[i]->isSignalled()) {
            objects[i]->consume();
            return WAIT_OBJECT_0 + DWORD(i);
        }
    }
    return WAIT_TIMEOUT;
}

DWORD waitFor(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> objects;
    try {
        objects.reserve(count);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
    // Every handle is checked before anything is consumed, so a bad one fails the whole wait.
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<Waitable> object;
        if (handles[i] != INVALID_HANDLE_VALUE) {
            object = lookupWaitable(handles[i]);
            if (!object) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
        }
        objects.push_back(std::move(object));
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(waitLock());
    for (;;) {
        DWORD result = takeSignalled(objects, waitAll);
        if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
        if (milliseconds == INFINITE) {
            waitChanged().wait(lock);
        } else if (waitChanged().wait_until(lock, deadline) == std::cv_status::timeout) {
            return takeSignalled(objects, waitAll);
        }
    }
}

} // namespace

} // namespace posix

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    posix::beginCall();
    DWORD injected;
    if (posix::takeSeamFailure(posix::SeamCall::CreateEvent, injected)) {
        SetLastError(injected);
        return nullptr;
    }
    // Named events would have to be shared between processes; the program never names one, so a
    // name is refused rather than silently giving an event nobody else can open.
    if (name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = nullptr;
    try {
        handle = posix::insertHandle(std::make_shared<posix::Event>(manualReset, initialState));
    } catch (const std::bad_alloc&) {
    }
    if (!handle) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS); // Windows clears last-error when it creates an unnamed event
    return handle;
}

BOOL SetEvent(HANDLE event) {
    posix::beginCall();
    return posix::changeEvent(event, true);
}

BOOL ResetEvent(HANDLE event) {
    posix::beginCall();
    return posix::changeEvent(event, false);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    posix::beginCall();
    return posix::waitFor(1, &handle, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    posix::beginCall();
    return posix::waitFor(count, handles, waitAll, milliseconds);
}

void Sleep(DWORD milliseconds) {
    posix::beginCall();
    if (milliseconds == 0) {
        sched_yield(); // Windows gives up the rest of the time slice
        return;
    }
    for (;;) {
        // INFINITE sleeps for good: a day at a time, since no timespec holds forever.
        DWORD chunk = milliseconds == INFINITE ? 86400000u : milliseconds;
        timespec remaining{time_t(chunk / 1000), long(chunk % 1000) * 1000000L};
        while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
        }
        if (milliseconds != INFINITE) return;
    }
}
