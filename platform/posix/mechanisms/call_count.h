// Mechanism: the count of this thread's layer calls and the process-wide count of changes, by
// which state one call keeps for the next knows, structurally, whether it still holds. No Win32
// family lives here. Inline, as every call and every look reads them.
#pragma once

#include <atomic>
#include <cstdint>

namespace posix_layer {
namespace callCounts {

inline thread_local uint64_t onThisThread = 0; // trivial: nothing runs at thread exit
inline std::atomic<uint64_t> changes{0};

} // namespace callCounts

// The entry road (entry.h) calls this first for every entry point of the layer (only the
// last-error calls, which touch nothing but the thread's own code, do not): whatever was kept
// for "this thread's next call" ends by it, without a call of its own to forget it. Returns the
// new call's number.
inline uint64_t beginCall() {
    return ++callCounts::onThisThread;
}

// The number of the call this thread is in.
inline uint64_t currentCall() {
    return callCounts::onThisThread;
}

// A layer call on some thread has written, truncated, created or removed a file, or changed
// the current directory: an answer read before may no longer hold.
inline void noteChange() {
    callCounts::changes.fetch_add(1, std::memory_order_acq_rel);
}

// The count that noteChange moves on: equal across two reads when no such change came between.
inline uint64_t changeCount() {
    return callCounts::changes.load(std::memory_order_acquire);
}

} // namespace posix_layer
