// The wait machinery shared by events and threads: what a kernel object needs to be waited on.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/posix/handles.h"

namespace posix {

// One lock guards the state of every waitable object, so a wait on several objects sees them
// all at one instant and can consume the one it takes without a second thread taking it too.
std::mutex& waitLock();

// Broadcast after every change that could satisfy a wait.
std::condition_variable& waitChanged();

// The kinds of objects WaitForSingleObject and WaitForMultipleObjects accept.
struct Waitable : KernelObject {
    using KernelObject::KernelObject;

    // Both are called with waitLock() held.
    virtual bool isSignalled() const = 0;
    // The side effect of satisfying a wait: an auto-reset event clears itself here.
    virtual void consume() {}
};

// Events and threads are Waitables; the handle table knows them only by their kind.
inline std::shared_ptr<Waitable> lookupWaitable(HANDLE handle) {
    std::shared_ptr<KernelObject> object = lookupHandle(handle);
    if (!object) return nullptr;
    if (object->kind != KernelObject::Kind::Event && object->kind != KernelObject::Kind::Thread)
        return nullptr;
    return std::static_pointer_cast<Waitable>(object);
}

} // namespace posix
