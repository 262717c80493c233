// Mechanism: the count of this thread's layer calls and the process-wide count of changes, by
// which state one call keeps for the next knows, structurally, whether it still holds. No Win32
// family lives here.
#pragma once

#include <cstdint>

namespace posix {

// Every entry point of the layer calls this first (only the last-error calls, which touch
// nothing but the thread's own code, do not): whatever was kept for "this thread's next call"
// ends by it, without a call of its own to forget it. Returns the new call's number.
uint64_t beginCall();

// The number of the call this thread is in.
uint64_t currentCall();

// A layer call on some thread has written, truncated, created or removed a file, or changed
// the current directory: an answer read before may no longer hold.
void noteChange();

// The count that noteChange moves on: equal across two reads when no such change came between.
uint64_t changeCount();

} // namespace posix
