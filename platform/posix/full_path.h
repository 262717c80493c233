// Family: the full-path helpers that GetFullPathNameA shares with the current directory's calls
// and the searches that list a folded path. Included by families only.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

namespace posix {

// The full path of a non-empty `name`, in backslash form, exactly as GetFullPathNameA gives it.
// False, with last-error set, when the current directory cannot be read. Throws bad_alloc.
bool fullPathOf(const char* name, std::string& result);

// The current directory's full path; false with last-error set when it has none.
bool currentDirectoryPath(std::string& result);

// What the Win32 size convention asks for: the length without the NUL when `text` fits, the
// size with the NUL (and the buffer untouched) when it does not.
DWORD copyOut(std::string_view text, DWORD bufferLength, LPSTR buffer);

} // namespace posix
