// Mechanism: Windows' access rights of an open and its sharing rule between the open handles of
// one regular file, kept across processes. No Win32 family lives here.
#pragma once

#include "platform/win32.h"

namespace posix {

// The kinds of access the rule weighs, with the bits FILE_SHARE_* give the same kinds.
enum : DWORD {
    readKind = FILE_SHARE_READ,
    writeKind = FILE_SHARE_WRITE,
    deleteKind = FILE_SHARE_DELETE
};

// What an open's desired access comes to once its generic rights are mapped as a file maps them:
// the one reading of an access mask, for the sharing rule and for the checks of ReadFile and
// WriteFile alike.
struct AccessRights {
    bool readData;   // ReadFile may go ahead
    bool writeData;  // WriteFile may go ahead anywhere
    bool appendData; // WriteFile may add at the end
    DWORD kinds;     // what the sharing rule weighs
    bool writes() const { return writeData || appendData; }
};
AccessRights accessRights(DWORD desiredAccess);

// The kinds an open with `rights` has; `truncates` counts as writing, whatever the access.
DWORD accessKinds(const AccessRights& rights, bool truncates);

// Claims the right to open the regular file behind `fd` for the `kinds` of access, sharing
// `share` (FILE_SHARE_* bits) with other opens. Granted when no granted open of the file, in any
// process, denies one of those kinds or has a kind `share` leaves out; an open that is still
// deciding never refuses another. The claim is held by `fd` itself, whatever it was opened for,
// and lasts until it closes. On a file system that keeps no open-file-description locks nothing
// can be marked, and the open is granted without the rule.
bool claimSharing(int fd, DWORD kinds, DWORD share);

} // namespace posix
