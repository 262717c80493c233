// Mechanism: the characters Windows refuses in every name, looked for in a name as Windows looks
// for them. Text alone; no Win32 family lives here.
#pragma once

namespace posix_layer {

// Whether `name`, once its `.` and `..` are folded, holds a character that Windows refuses in
// every name: a wildcard, one of `<>"|`, or a control character. A component that folding takes
// away (`a*\..\x`) does not count, as Windows folds a name before it looks at its components.
// Throws bad_alloc.
bool holdsRefusedCharacter(const char* name);

} // namespace posix_layer
