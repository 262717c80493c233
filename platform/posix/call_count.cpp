// The per-thread call counter and the process-wide change count.
#include "platform/posix/call_count.h"

#include <atomic>

namespace posix {
namespace {

thread_local uint64_t callsOnThisThread = 0; // trivial: no destructor runs at thread exit
std::atomic<uint64_t> changes{0};

} // namespace

uint64_t beginCall() {
    return ++callsOnThisThread;
}

uint64_t currentCall() {
    return callsOnThisThread;
}

void noteChange() {
    changes.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t changeCount() {
    return changes.load(std::memory_order_acquire);
}

} // namespace posix
