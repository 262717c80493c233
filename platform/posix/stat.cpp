// The C run-time's stat for names with backslash separators.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

#include "platform/win32.h"

int posixStat(const char* path, struct stat* buffer) {
    if (!path || !buffer) {
        errno = EINVAL; // the C run-time's answer to a null argument
        return -1;
    }
    // The program stats the files it watches in a loop: short names convert on the stack.
    char local[512];
    std::string longName;
    char* converted = local;
    const size_t length = std::strlen(path);
    if (length >= sizeof local) {
        try {
            longName.resize(length);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return -1;
        }
        converted = longName.data();
    }
    for (size_t i = 0; i < length; ++i) converted[i] = path[i] == '\\' ? '/' : path[i];
    converted[length] = '\0';
    // Parenthesised so that the `stat` macro does not turn this back into posixStat.
    return (::stat)(converted, buffer);
}
