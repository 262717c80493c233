// Which platform a test runs on, for expectations that differ by platform.
#pragma once

namespace testing_support {

#ifdef _WIN32
inline constexpr bool onWindows = true;
#else
inline constexpr bool onWindows = false;
#endif

} // namespace testing_support
