// Family: the C run-time's stat for names with backslash separators. Calls of this family only.
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/name_lookup.h"
#include "platform/posix/mechanisms/refused_characters.h"
#include "platform/posix/mechanisms/search_record.h"
#include "platform/win32.h"

namespace {

// A failed stat's report, apart from the way of every look that finds its file.
[[gnu::cold, gnu::noinline]] int failStat(const char* path, posix_layer::StatResult result) {
    // A wildcard or another character Windows refuses is no part of a Windows name; only here
    // can a file have one in its name, and be found by it.
    if (result.lastError != ERROR_SUCCESS && posix_layer::holdsRefusedCharacter(path))
        result.lastError = ERROR_INVALID_NAME;
    if (result.lastError != ERROR_SUCCESS) SetLastError(result.lastError);
    errno = result.error;
    return -1;
}

// Whether the name's extension, as Windows' C run-time reads it (from the last dot of the whole
// name on), is one of a program's or a command script's.
bool namesAProgram(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strlen(dot) != 4) return false;
    char extension[4];
    for (int i = 0; i < 3; ++i) {
        const char c = dot[i + 1];
        extension[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    extension[3] = '\0';
    for (const char* program : {"exe", "com", "bat", "cmd"})
        if (std::strcmp(extension, program) == 0) return true;
    return false;
}

// The drive Windows' C run-time numbers the entry's device by (0 for A:). Linux has no drives:
// every name is on Z:, where Wine puts the Linux root.
constexpr dev_t driveNumber = 'Z' - 'A';

// Windows' C run-time reports no POSIX permissions: a directory, or a file that may be read and
// executed when its name says it is a program, and written unless it is read-only, for its
// owner, group and others alike; and both device numbers are the drive's. A directory has no
// size there, and one link however many directories it holds.
void reportAsWindowsDoes(const char* path, struct stat& status) {
    const bool directory = S_ISDIR(status.st_mode);
    if (directory) {
        status.st_size = 0;
        status.st_nlink = 1;
    }
    const bool readOnly = (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // A device or a FIFO keeps its kind, as Windows reports a character device or a pipe.
    mode_t mode = directory || S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)
                      ? status.st_mode & S_IFMT
                      : S_IFREG;
    mode |= readOnly ? 0444 : 0666;
    if (directory || namesAProgram(path)) mode |= 0111;
    status.st_mode = mode;
    status.st_dev = status.st_rdev = driveNumber;
}

} // namespace

int posixStat(const char* path, struct stat* buffer) {
    return posix_layer::runtimeEntry([&] {
        if (!path || !buffer) [[unlikely]] {
            errno = EINVAL; // the C run-time's answer to a null argument
            return -1;
        }
        // The C run-time asks the system for the name's attributes, which leaves its last-error:
        // an empty name is a path that is not there.
        posix_layer::StatResult result{ENOENT, ERROR_PATH_NOT_FOUND};
        // A file resolved by its search just now is not looked up a second time.
        if (path[0] != '\0' && !posix_layer::recallLookup(path, result, *buffer)) [[unlikely]] {
            posix_layer::NameLookup name;
            name.resolve(path);
            result = posix_layer::statResult(name);
            if (result.error == 0) *buffer = name.info();
        }
        if (result.error != 0) return failStat(path, result);
        reportAsWindowsDoes(path, *buffer);
        return 0;
    });
}
