// The POSIX layer's handle table: every HANDLE it gives out names one kernel object here.
#pragma once

#include <memory>

#include "platform/win32.h"

namespace posix {

// A kernel object lives as long as a handle or a user (a running thread, a waiter) holds it.
struct KernelObject {
    enum class Kind { Event, Thread, File, Find, DeviceContext };
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    const Kind kind;
};

// Never NULL, never INVALID_HANDLE_VALUE; a closed handle's value is not given out again until
// its slot's generation has moved on, so a stale handle fails instead of naming a new object.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);

// The object, or null when the handle was never made or has been closed.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

template <class T> std::shared_ptr<T> lookupHandleAs(HANDLE handle, KernelObject::Kind kind) {
    std::shared_ptr<KernelObject> object = lookupHandle(handle);
    if (!object || object->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(object);
}

// Takes the handle out of the table; the object goes when its last user lets go.
std::shared_ptr<KernelObject> removeHandle(HANDLE handle);

// The same for an object of `kind` only; null, and the handle left alone, for any other.
std::shared_ptr<KernelObject> removeHandleOf(HANDLE handle, KernelObject::Kind kind);

} // namespace posix
