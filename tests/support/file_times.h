// Setting a file's modification time to an exact second, so tests never wait for the clock.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// Seconds since 1970-01-01 UTC; negative values are before 1970. False when the system refused.
bool setModTime(const std::string& path, int64_t secondsSinceEpoch);

} // namespace testing_support
