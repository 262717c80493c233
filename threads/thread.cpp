// Thread and the thread registry.
#include "threads/thread.h"

#include "runtime/exceptions.h"

IntMap* threadRegistry = nullptr;

void createThreadRegistry() {
    threadRegistry = new IntMap;
}

Waitable::~Waitable() = default;

Runnable::~Runnable() = default;

namespace {

unsigned __stdcall threadEntry(void* argument) {
    Thread* self = static_cast<Thread*>(argument);
    try {
        self->run();
    } catch (Object* escaped) {
        // A thrown runtime object belongs to its catcher: discarding it means deleting it.
        if (escaped != nullptr) delete escaped;
    } catch (...) {
        // Whatever else escapes run() ends only run().
    }
    // Outside the handler: on some systems ending a thread unwinds its stack.
    _endthreadex(0);
    return 0;
}

} // namespace

Thread::Thread(Runnable* runTarget) : target(runTarget) {
    interruptEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (interruptEvent == nullptr) throwApiException();
    unsigned id = 0;
    handle = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, threadEntry, this, CREATE_SUSPENDED, &id));
    if (handle == nullptr) {
        // A throwing constructor runs no destructor of its own: release the event here, after
        // the failing call's code has been read.
        int32_t code = int32_t(GetLastError());
        CloseHandle(interruptEvent);
        interruptEvent = nullptr;
        throw new ApiException(code);
    }
    SyncLock lock(threadRegistry);
    threadRegistry->put(int32_t(id), this);
}

Thread::~Thread() {
    if (handle != nullptr) CloseHandle(handle);
    if (interruptEvent != nullptr) CloseHandle(interruptEvent);
}

HANDLE Thread::getHandle() {
    return handle;
}

void Thread::run() {
    if (target != nullptr) target->run();
}
