// The C run-time's stat for names with backslash separators.
#include <cerrno>
#include <new>
#include <sys/stat.h>

#include "platform/posix/name_lookup.h"
#include "platform/win32.h"

int posixStat(const char* path, struct stat* buffer) {
    if (!path || !buffer) {
        errno = EINVAL; // the C run-time's answer to a null argument
        return -1;
    }
    if (path[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    try {
        posix::NameLookup name;
        switch (name.resolve(path)) {
        case posix::NameLookup::Outcome::found:
            // Windows' C run-time takes no name ending in a separator but a root, a directory's
            // included; and a symbolic link that names nothing has no status to report.
            if (name.endsInSeparator() || S_ISLNK(name.info().st_mode)) break;
            *buffer = name.info();
            return 0;
        case posix::NameLookup::Outcome::failed:
            errno = name.error();
            return -1;
        default:
            break;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return -1;
    }
    errno = ENOENT;
    return -1;
}
