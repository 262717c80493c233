// The C run-time's stat for names with backslash separators.
#include <cerrno>
#include <new>
#include <sys/stat.h>

#include "platform/posix/name_lookup.h"
#include "platform/posix/recent_lookup.h"
#include "platform/win32.h"

namespace posix {

int statError(const NameLookup& name, NameLookup::Outcome outcome) {
    switch (outcome) {
    case NameLookup::Outcome::found:
        // Windows' C run-time takes no name ending in a separator but a root, a directory's
        // included; and a symbolic link that names nothing has no status to report.
        if (name.endsInSeparator() || S_ISLNK(name.info().st_mode)) return ENOENT;
        return 0;
    case NameLookup::Outcome::failed:
        return name.error();
    default:
        return ENOENT;
    }
}

} // namespace posix

int posixStat(const char* path, struct stat* buffer) {
    if (!path || !buffer) {
        errno = EINVAL; // the C run-time's answer to a null argument
        return -1;
    }
    if (path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    int error = 0;
    try {
        // A file resolved by its search just now is not looked up a second time.
        if (!posix::recallLookup(path, error, *buffer)) {
            posix::NameLookup name;
            error = posix::statError(name, name.resolve(path));
            if (error == 0) *buffer = name.info();
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (error == 0) return 0;
    errno = error;
    return -1;
}
