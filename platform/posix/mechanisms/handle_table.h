// Mechanism: the handle table; every HANDLE the layer gives out names one kernel object here.
// No Win32 family lives here.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/posix/mechanisms/kernel_object.h"
#include "platform/win32.h"

namespace posix_layer {

// Never NULL, never INVALID_HANDLE_VALUE; a closed handle's value is not given out again until
// its slot's generation has moved on, so a stale handle fails instead of naming a new object.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);

// What GetCurrentThread returns; INVALID_HANDLE_VALUE is the current process's.
inline HANDLE currentThreadHandle() {
    return reinterpret_cast<HANDLE>(intptr_t(-2));
}

// True for the two pseudo-handles, which name an object without being in the table.
bool isPseudoHandle(HANDLE handle);

// The one decoding of a handle value, behind every call that takes one: the object, or null
// when the handle was never made or has been closed. A pseudo-handle gives its object
// (pseudo_objects.h).
// Windows ignores the low two bits of a kernel handle, which programs may use as tags; they
// are ignored here too, but a search handle or device context is only its exact value.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

template <class T> std::shared_ptr<T> lookupHandleAs(HANDLE handle, KernelObject::Kind kind) {
    std::shared_ptr<KernelObject> object = lookupHandle(handle);
    if (!object || object->kind != kind) return nullptr;
    return std::static_pointer_cast<T>(object);
}

// Handles of objects that hold nothing of their own (a search for one name, which has nothing
// more to give): a few fixed slots, each claimed and released with one atomic operation, so
// that such a handle costs no lock and no reference count. Their values lie past the table's,
// so the table's own calls refuse them; a closed one's value is not given out again until its
// slot's generation has moved on. Null when every slot is in use: the caller then takes a
// table entry instead.
HANDLE claimPlainHandle(KernelObject::Kind kind);

// Whether `handle` is an open plain handle of `kind`.
bool isPlainHandle(HANDLE handle, KernelObject::Kind kind);

// Closes it; false, and nothing changed, when it is no open plain handle of `kind`.
bool releasePlainHandle(HANDLE handle, KernelObject::Kind kind);

// Takes the handle out of the table; the object goes when its last user lets go.
std::shared_ptr<KernelObject> removeHandle(HANDLE handle);

// The same for an object of `kind` only; null, and the handle left alone, for any other.
std::shared_ptr<KernelObject> removeHandleOf(HANDLE handle, KernelObject::Kind kind);

// The same for a kernel object: not a search, which FindClose alone closes, nor a device
// context (no kernel object on Windows), which ReleaseDC alone releases.
std::shared_ptr<KernelObject> removeKernelHandle(HANDLE handle);

} // namespace posix_layer
