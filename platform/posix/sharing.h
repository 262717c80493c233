// Windows' sharing rule between the open handles of one regular file, kept across processes.
#pragma once

#include "platform/win32.h"

namespace posix {

// The kinds of access the rule weighs, with the bits FILE_SHARE_* give the same kinds.
enum : DWORD {
    readKind = FILE_SHARE_READ,
    writeKind = FILE_SHARE_WRITE,
    deleteKind = FILE_SHARE_DELETE
};

// The kinds an open with `desiredAccess` has; `truncates` counts as writing, whatever the access.
DWORD accessKinds(DWORD desiredAccess, bool truncates);

// Claims the right to open the regular file behind `fd` for the `kinds` of access, sharing
// `share` (FILE_SHARE_* bits) with other opens. Granted when no earlier open of the file, in
// any process, denies one of those kinds or has a kind `share` leaves out. The claim is held by
// `fd` itself when it is open for reading, otherwise by a descriptor made for it and returned in
// `holder` (-1 when none was made); it lasts until that descriptor closes.
bool claimSharing(int fd, DWORD kinds, DWORD share, int& holder);

} // namespace posix
