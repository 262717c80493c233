// Modification times through utimensat.
#include "tests/support/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace testing_support {

bool setModTime(const std::string& path, int64_t secondsSinceEpoch) {
    struct timespec times[2];
    times[0].tv_sec = time_t(secondsSinceEpoch);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

} // namespace testing_support
