// Modification times through utimensat, and stat straight from the C library.
#include "tests/support/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Both the access and the modification time are set to the same whole second. With flags 0 a
// symbolic link is followed to its target; AT_SYMLINK_NOFOLLOW dates the link itself.
bool setTimes(const std::string& path, int64_t secondsSinceEpoch, int flags) {
    struct timespec times[2];
    times[0].tv_sec = time_t(secondsSinceEpoch);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, flags) == 0;
}

} // namespace

bool setModTime(const std::string& path, int64_t secondsSinceEpoch) {
    return setTimes(path, secondsSinceEpoch, 0);
}

bool makeSymbolicLink(const std::string& target, const std::string& path, int64_t linkSeconds) {
    // When symlink fails, as it does if path exists, setTimes is skipped and the existing entry
    // keeps its times.
    return symlink(target.c_str(), path.c_str()) == 0 &&
           setTimes(path, linkSeconds, AT_SYMLINK_NOFOLLOW);
}

uint64_t freshModTime(const std::string& path) {
    std::string system = path;
    for (char& c : system)
        if (c == '\\') c = '/';
    struct stat status;
    if (::stat(system.c_str(), &status) != 0) return 0;
    // Widening through int64_t keeps the sign: a time of -1 becomes 0xFFFFFFFFFFFFFFFF.
    return uint64_t(int64_t(status.st_mtime));
}

} // namespace testing_support
