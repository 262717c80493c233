// How long the end-to-end tests give the real program: it prints nothing, so the only sign that
// it has taken its baseline is that it is still running a while after it started.
#pragma once

#include <chrono>

#include "tests/support/platform.h"

namespace testing_support {

// Generous, since a change made before the baseline would go unseen: Wine starts processes far
// more slowly, and a small machine running the sanitizer suite in parallel slows every start.
inline constexpr std::chrono::milliseconds settle{onWindows ? 3000 : 1500};
// Long enough for several 100 ms passes after a change that must not end the watch.
inline constexpr std::chrono::milliseconds pollWindow{onWindows ? 1500 : 500};
// A change the program must see ends it within this; a prompt program returns long before.
inline constexpr std::chrono::milliseconds prompt{onWindows ? 8000 : 5000};

} // namespace testing_support
