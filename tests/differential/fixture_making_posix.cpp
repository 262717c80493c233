// The fixture made with POSIX calls, outside the layer: both sides get the very same tree.
#include "tests/differential/fixture_making_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/differential/fixture.h"

namespace differential {

namespace {

// The result is false in every case, so a caller can fill `error` and leave in one return
// statement; the reason comes from errno as it stands at the call.
bool failed(std::string& error, const std::string& what, const std::string& path) {
    error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

// Access and modification time both become fixtureTime + offset in whole seconds, so an offset of
// 300 gives 1600000300. A link is stamped itself, not followed, so one whose target does not exist
// can be dated too.
bool setTime(const std::string& path, int64_t offset, std::string& error) {
    const struct timespec times[2] = {{time_t(fixtureTime + offset), 0},
                                      {time_t(fixtureTime + offset), 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return failed(error, "cannot set the times of", path);
    return true;
}

} // namespace

bool makeFixture(const std::string& side, uint64_t seed, std::string& error) {
    std::string root = side + "/s" + std::to_string(seed);
    // Collects each directory to make, parents first: side `out` and seed 7 give out/s7, out/s7/p,
    // out/s7/p/q, out/s7/p/q/up and out/s7/p/q/up/root. `side` itself is not made here and must
    // exist.
    std::vector<std::string> levels{root};
    for (const char* level : sandboxLevels) {
        root += std::string("/") + level;
        levels.push_back(root);
    }
    root += "/root";
    levels.push_back(root);
    // Levels that already exist are accepted, but the entries below are not: an entry left from an
    // earlier run makes this one fail.
    for (const std::string& level : levels)
        if (mkdir(level.c_str(), 0755) != 0 && errno != EEXIST)
            return failed(error, "cannot make", level);
    const std::vector<FixtureEntry> entries = describeFixture(seed);
    for (const FixtureEntry& entry : entries) {
        const std::string path = root + "/" + entry.path;
        switch (entry.kind) {
        case FixtureEntry::Kind::directory:
            if (mkdir(path.c_str(), 0755) != 0) return failed(error, "cannot make", path);
            break;
        case FixtureEntry::Kind::link:
            if (symlink(entry.target.c_str(), path.c_str()) != 0)
                return failed(error, "cannot link", path);
            break;
        case FixtureEntry::Kind::file: {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return failed(error, "cannot make", path);
            const ssize_t written = write(fd, entry.contents.data(), entry.contents.size());
            close(fd);
            if (written != ssize_t(entry.contents.size()))
                return failed(error, "cannot write", path);
            // Unlike the mode given to open, this one is not reduced by the umask.
            if (entry.readOnly && chmod(path.c_str(), 0444) != 0)
                return failed(error, "cannot make read-only", path);
            break;
        }
        }
        // Dated only after the contents are written, since writing moves the modification time.
        if (entry.kind != FixtureEntry::Kind::directory && !setTime(path, entry.timeOffset, error))
            return false;
    }
    // Directories last, the deepest first: making their entries moved their times.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (entry->kind == FixtureEntry::Kind::directory &&
            !setTime(root + "/" + entry->path, entry->timeOffset, error))
            return false;
    // The levels were changed by what was made inside them as well; they all get fixtureTime
    // itself.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        if (!setTime(*level, 0, error)) return false;
    return true;
}

} // namespace differential
