// Plain POSIX file-system calls for the benchmarks.
#include "bench/bare_fs.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bench {

int64_t bareStatTime(const char* path) {
    struct stat status;
    if (::stat(path, &status) != 0) return 0;
    return int64_t(status.st_mtime);
}

size_t readDirectoryOnce(const char* directory) {
    DIR* stream = ::opendir(directory);
    // An opened directory counts at least its `.` and `..`, so 0 means it could not be opened.
    if (stream == nullptr) return 0;
    size_t count = 0;
    while (::readdir(stream) != nullptr) ++count;
    ::closedir(stream);
    return count;
}

std::string makeTempDirectory(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return std::string();
    return std::string(buffer.data());
}

bool makeDirectory(const std::string& path) {
    // A directory that already exists counts as a failure.
    return ::mkdir(path.c_str(), 0755) == 0;
}

bool makeEmptyFile(const std::string& path) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) return false;
    ::close(descriptor);
    return true;
}

namespace {

// remove unlinks files and deletes empty directories; a nonzero result makes nftw stop, leaving
// the remaining entries in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
}

} // namespace

// An empty path, as a failed makeTempDirectory returns, removes nothing. FTW_PHYS keeps the walk
// from following symbolic links out of the tree.
void removeTree(const std::string& path) {
    // Depth first, so that each directory is empty by the time it is removed.
    if (!path.empty()) ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

} // namespace bench
