// Directories deeper than PATH_MAX, through mkdirat, openat and unlinkat.
#include "tests/support/deep_directory_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {
namespace {

// The chain is handled through descriptors: the constructor steps down one component at a time and
// keeps only the bottom open, and the destructor reopens the parent and deletes from the first
// component downwards. Each openat takes one short name, so the total depth never meets the
// kernel's path limit.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Removes `name` below `parent` with everything in it, at any depth.
void removeTree(int parent, const char* name) {
    const int fd = openat(parent, name, folderFlags | O_NOFOLLOW);
    if (fd < 0) {
        // The open fails for a plain file (O_DIRECTORY) and for a symbolic link (O_NOFOLLOW), so
        // the entry itself is unlinked and a link's target stays untouched.
        unlinkat(parent, name, 0);
        return;
    }
    if (DIR* stream = fdopendir(fd)) {
        while (const dirent* entry = readdir(stream)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..") removeTree(fd, child.c_str());
        }
        // The stream owns fd after fdopendir, so closedir closes it too.
        closedir(stream);
    } else {
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

} // namespace

DeepDirectory::DeepDirectory(const std::string& parent, const std::string& component, int count)
    : parentPath(parent), first(component), full(parent) {
    int folder = open(parent.c_str(), folderFlags);
    // A failed step sets folder to -1, which ends the loop and is what bottom() then returns.
    for (int i = 0; i < count && folder >= 0; ++i) {
        const int next = mkdirat(folder, component.c_str(), 0755) == 0
                             ? openat(folder, component.c_str(), folderFlags)
                             : -1;
        close(folder);
        folder = next;
        full += "/" + component;
    }
    fd = folder;
}

DeepDirectory::~DeepDirectory() {
    if (fd >= 0) close(fd);
    const int parent = open(parentPath.c_str(), folderFlags);
    if (parent < 0) return;
    removeTree(parent, first.c_str());
    close(parent);
}

bool DeepDirectory::makeFile(const char* name) const {
    const int file = openat(fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return false;
    close(file);
    return true;
}

} // namespace testing_support
