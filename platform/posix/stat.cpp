// The C run-time's stat for names with backslash separators.
#include <cerrno>
#include <new>
#include <sys/stat.h>

#include "platform/posix/call_count.h"
#include "platform/posix/name_lookup.h"
#include "platform/posix/recent_lookup.h"
#include "platform/win32.h"

int posixStat(const char* path, struct stat* buffer) {
    posix::beginCall();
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
            name.resolve(path);
            error = name.statErrno();
            if (error == 0) *buffer = name.info();
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
    }
    if (error == 0) return 0;
    errno = error;
    return -1;
}
