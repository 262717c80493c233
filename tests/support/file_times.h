// Setting a file's modification time to an exact second, so tests never wait for the clock.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// Seconds since 1970-01-01 UTC; negative values are before 1970. False when the system refused.
bool setModTime(const std::string& path, int64_t secondsSinceEpoch);

// A symbolic link at `path` to `target`, the link itself given its own modification time. False
// where the test cannot make one (the Windows build has no POSIX link to make).
bool makeSymbolicLink(const std::string& target, const std::string& path, int64_t linkSeconds);

// A stat of `path` (Win32 form) by the C library itself, outside anything the program's own
// calls may remember, read as the watch reads it: sign-extended, 0 when stat fails.
uint64_t freshModTime(const std::string& path);

} // namespace testing_support
