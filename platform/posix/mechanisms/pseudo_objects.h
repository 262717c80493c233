// Mechanism: the objects the two pseudo-handles stand for. No Win32 family lives here.
#pragma once

#include <memory>

#include "platform/posix/mechanisms/kernel_object.h"

namespace posix_layer {

// What INVALID_HANDLE_VALUE names: a process whose wait never ends while a thread of it waits.
const std::shared_ptr<KernelObject>& currentProcessObject();

// What currentThreadHandle() names: a ThreadRecord that is running and not suspended, which is
// what the calling thread is whichever it is.
const std::shared_ptr<KernelObject>& currentThreadObject();

} // namespace posix_layer
