// Mechanism: the slot an open takes in each row of the sharing rule's marks. No Win32 family
// lives here.
#pragma once

#include <sys/types.h>

namespace posix_layer {

// How many slots each row of marks has: an open takes the same one in every row.
constexpr off_t sharingSlots = off_t(1) << 16;

// A slot to try, from 0 to sharingSlots - 1: spread over the row, differing between racing opens
// and between attempts. A call of its own, so that the tests can hand an open either end of the
// row.
off_t pickSharingSlot();

} // namespace posix_layer
