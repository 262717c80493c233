// Mechanism: what a handle names, and what of it a wait weighs. No Win32 family lives here.
#pragma once

namespace posix_layer {

// A kernel object lives as long as a handle or a user (a running thread, a waiter) holds it.
// Search handles and device contexts are kept in the handle table too, though Windows does not
// make them kernel objects.
struct KernelObject {
    enum class Kind { Event, Thread, File, Process, Find, DeviceContext };
    explicit KernelObject(Kind k) : kind(k) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    const Kind kind;
};

// The kinds of objects WaitForSingleObject and WaitForMultipleObjects accept (waitable.h).
struct WaitableObject : KernelObject {
    using KernelObject::KernelObject;

    // Both are called with waitLock() held.
    virtual bool isSignalled() const = 0;
    // The side effect of satisfying a wait: an auto-reset event clears itself here.
    virtual void consume() {}
};

} // namespace posix_layer
