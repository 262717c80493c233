// Windows' lexical path rules over POSIX names, shared by the layer's calls that take a name.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

namespace posix {

// Both separators, as Windows accepts either.
inline bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The full path of a non-empty `name`, in backslash form, exactly as GetFullPathNameA gives it.
// False, with last-error set, when the current directory cannot be read. Throws bad_alloc.
bool fullPathOf(const char* name, std::string& result);

// The same, folded against `currentDirectory` (a full path) when `name` is relative.
void foldName(const char* name, std::string_view currentDirectory, std::string& result);

// Copies the `count` bytes at `from` to `to`, every separator written as `separator`, and says
// whether they are plain components as a folded path holds them: none empty, `.` or `..`, and
// no slash unless `slashes` (a folded path has backslashes only). `lastStart` receives the
// offset of the last component. The copy is good only when true; `to` gets no NUL.
bool copyPlainComponents(const char* from, size_t count, char* to, char separator, bool slashes,
                         size_t& lastStart);

} // namespace posix
