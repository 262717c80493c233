// Family: the C run-time's stat for names with backslash separators. Calls of this family only.
#include <cerrno>
#include <new>
#include <sys/stat.h>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/name_lookup.h"
#include "platform/posix/mechanisms/refused_characters.h"
#include "platform/posix/mechanisms/search_record.h"
#include "platform/win32.h"

namespace {

// A failed stat's report, apart from the way of every look that finds its file.
[[gnu::cold, gnu::noinline]] int failStat(const char* path, posix::StatResult result) {
    // A wildcard or another character Windows refuses is no part of a Windows name; only here
    // can a file have one in its name, and be found by it.
    if (result.lastError != ERROR_SUCCESS && posix::holdsRefusedCharacter(path))
        result.lastError = ERROR_INVALID_NAME;
    if (result.lastError != ERROR_SUCCESS) SetLastError(result.lastError);
    errno = result.error;
    return -1;
}

} // namespace

int posixStat(const char* path, struct stat* buffer) {
    return posix::runtimeEntry([&] {
        if (!path || !buffer) [[unlikely]] {
            errno = EINVAL; // the C run-time's answer to a null argument
            return -1;
        }
        // The C run-time asks the system for the name's attributes, which leaves its last-error:
        // an empty name is a path that is not there.
        posix::StatResult result{ENOENT, ERROR_PATH_NOT_FOUND};
        // A file resolved by its search just now is not looked up a second time.
        if (path[0] != '\0' && !posix::recallLookup(path, result, *buffer)) [[unlikely]] {
            posix::NameLookup name;
            name.resolve(path);
            result = posix::statResult(name);
            if (result.error == 0) *buffer = name.info();
        }
        if (result.error == 0) return 0;
        return failStat(path, result);
    });
}
