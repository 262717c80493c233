// Mechanism: the wait machinery shared by events and threads, what a kernel object needs to be
// waited on. No Win32 family lives here.
#pragma once

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/posix/mechanisms/handle_table.h"
#include "platform/posix/mechanisms/kernel_object.h"

namespace posix_layer {

// One lock guards the state of every waitable object, so a wait on several objects sees them
// all at one instant and can consume the one it takes without a second thread taking it too.
std::mutex& waitLock();

// Broadcast when a thread's own state moves on (its id known, its suspension lifted), for the
// thread calls that wait for that under waitLock().
std::condition_variable& waitChanged();

// Called with waitLock() held after a change that may satisfy a wait (an event set, a thread
// ended). The waits blocked at that moment are satisfied there and then, in the order they
// began, each consuming what it takes, as Windows releases them: an auto-reset event set while
// threads wait on it goes to one of them and stays unsignalled, and no later wait or reset can
// take it back.
void satisfyBlockedWaits();

// The objects of one wait, the first `count` of them in use.
using WaitedObjects = std::array<std::shared_ptr<WaitableObject>, MAXIMUM_WAIT_OBJECTS>;

// The one wait behind every Wait* call, on objects already checked: the first signalled one
// (every one, with `waitAll`) is taken as soon as it is, WAIT_OBJECT_0 plus its index returned;
// WAIT_TIMEOUT once `milliseconds` (INFINITE: never) have passed without.
DWORD waitOn(const WaitedObjects& objects, DWORD count, bool waitAll, DWORD milliseconds);

// Events, threads, files and the process are WaitableObjects; the table knows them by their kind.
inline std::shared_ptr<WaitableObject> lookupWaitable(HANDLE handle) {
    std::shared_ptr<KernelObject> object = lookupHandle(handle);
    if (!object) return nullptr;
    switch (object->kind) {
    case KernelObject::Kind::Event:
    case KernelObject::Kind::Thread:
    case KernelObject::Kind::File:
    case KernelObject::Kind::Process:
        return std::static_pointer_cast<WaitableObject>(object);
    default:
        return nullptr;
    }
}

} // namespace posix_layer
