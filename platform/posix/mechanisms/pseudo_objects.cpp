// Mechanism: the pseudo-handles' objects, each in static storage, never destroyed and owning
// nothing: making one allocates nothing, so it cannot fail, before main or after. No Win32
// family lives here.
#include "platform/posix/mechanisms/pseudo_objects.h"

#include "platform/posix/mechanisms/process_object.h"
#include "platform/posix/mechanisms/thread_record.h"

namespace posix_layer {
namespace {

// A process does not end while one of its threads waits on it.
struct Process : WaitableObject {
    Process() : WaitableObject(Kind::Process) {}
    bool isSignalled() const override { return false; }
};

// Made before main, so that a look at a pseudo-handle never allocates.
[[maybe_unused]] const bool madeAtStart = (currentProcessObject(), currentThreadObject(), true);

} // namespace

const std::shared_ptr<KernelObject>& currentProcessObject() {
    static NeverDestroyed<Process> process;
    static NeverDestroyed<std::shared_ptr<KernelObject>> instance(std::shared_ptr<KernelObject>(),
                                                                  &process.get());
    return instance.get();
}

const std::shared_ptr<KernelObject>& currentThreadObject() {
    // The one asking runs, is not suspended and has not ended, from whichever thread.
    static NeverDestroyed<ThreadRecord> thread(nullptr, nullptr, 0);
    static NeverDestroyed<std::shared_ptr<KernelObject>> instance(std::shared_ptr<KernelObject>(),
                                                                  &thread.get());
    return instance.get();
}

} // namespace posix_layer
