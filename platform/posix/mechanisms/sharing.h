// Mechanism: Windows' access rights of an open and its sharing rule between the open handles of
// one regular file, kept across processes. No Win32 family lives here.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/win32.h"

namespace posix_layer {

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

// What holds a granted open's claim: the file's stand-in (stand_in.h), or, where this user has
// no directory for stand-ins, the marks on the file's own descriptor. The claim ends when its
// holder is released or destroyed, which must come before the file's descriptor closes.
class SharingClaim {
  public:
    SharingClaim() = default;
    ~SharingClaim() { release(); }
    SharingClaim(SharingClaim&& other) noexcept { *this = static_cast<SharingClaim&&>(other); }
    SharingClaim& operator=(SharingClaim&& other) noexcept;
    SharingClaim(const SharingClaim&) = delete;
    SharingClaim& operator=(const SharingClaim&) = delete;

    void release();

  private:
    friend DWORD claimSharing(int fd, const struct ::stat& file, DWORD kinds, DWORD share,
                              SharingClaim& claim);
    int marks = -1; // the descriptor the marks are on: the stand-in's (owned) or the file's
    bool standIn = false;
    pid_t owner = 0; // the process that placed them
    dev_t device = 0;
    ino_t inode = 0;
};

// Claims the right to open the regular file behind `fd`, which `file` describes, for the `kinds`
// of access, sharing `share` (FILE_SHARE_* bits) with other opens: ERROR_SUCCESS with `claim`
// holding it, ERROR_SHARING_VIOLATION, or the code of what failed on the way (descriptors or
// memory running out). Granted when no granted open of the file, in any process of this user,
// denies one of those kinds or has a kind `share` leaves out; an open that is still deciding never
// refuses another. Where marks cannot be placed at all (no stand-ins, and a file system that keeps
// no open-file-description locks) the open is granted without the rule.
DWORD claimSharing(int fd, const struct ::stat& file, DWORD kinds, DWORD share,
                   SharingClaim& claim);

} // namespace posix_layer
