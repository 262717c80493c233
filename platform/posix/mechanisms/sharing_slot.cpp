// Mechanism: the slots of the sharing rule's marks, picked from the clock, the process and a
// count. No Win32 family lives here.
#include "platform/posix/mechanisms/sharing_slot.h"

#include <atomic>
#include <cstdint>
#include <time.h>
#include <unistd.h>

namespace posix_layer {

off_t pickSharingSlot() {
    static std::atomic<uint64_t> sequence{0};
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x = uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 32) ^
                 (sequence.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u);
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 32;
    return off_t(x % uint64_t(sharingSlots));
}

} // namespace posix_layer
