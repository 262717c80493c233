// Mechanism: Windows' access rights and sharing rule over open-file-description locks on bytes
// of a file's stand-in. No Win32 family lives here.
#include "platform/posix/mechanisms/sharing.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <initializer_list>
#include <time.h>
#include <unistd.h>

#include "platform/posix/mechanisms/byte_locks.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/sharing_slot.h"
#include "platform/posix/mechanisms/stand_in.h"

namespace posix_layer {
namespace {

// Rows of bytes far past any real data, on the file's stand-in, or on the file itself where this
// user has no stand-ins (there others' whole-file locks meet them). An open takes one byte of each
// row as its slot: it holds the slot of the reservation row for as long as it is open, and marks
// what it does on the same slot of the rows below, one row per kind it has and one per kind it
// denies (leaves out of its share mode): first among the pending rows while it looks for conflicts,
// then among the granted rows once admitted. A lock's type must be one its descriptor allows, so an
// open that may read marks with shared locks and one that may only write with exclusive ones; a
// byte of its own keeps the two apart, and a probe over a whole row shows a mark of either type. An
// open-file-description lock belongs to that open alone, not to the process, so an open never
// sees its own marks.
constexpr off_t rowSpan = sharingSlots;
enum : int {
    reservationRow = 0,
    pendingAccess = 1,
    pendingDeny = 4,
    grantedAccess = 7,
    grantedDeny = 10,
    rowCount = 13
};
constexpr off_t firstRow = INT64_MAX - rowCount * rowSpan;
constexpr DWORD everyKind[] = {readKind, writeKind, deleteKind};
constexpr DWORD allKinds = readKind | writeKind | deleteKind;

off_t rowStart(int row) {
    return firstRow + off_t(row) * rowSpan;
}

enum class Placed { yes, taken, unsupported };

Placed lockAt(int fd, short type, off_t at) {
    struct ::flock lock;
    if (requestLock(fd, F_OFD_SETLK, type, at, 1, lock)) return Placed::yes;
    if (errno == EAGAIN || errno == EACCES) return Placed::taken;
    return Placed::unsupported; // ENOLCK, EINVAL, EOPNOTSUPP: the file system keeps no such locks
}

void unlockRows(int fd, int fromRow, int toRow) {
    struct ::flock lock;
    requestLock(fd, F_OFD_SETLK, F_UNLCK, rowStart(fromRow), rowStart(toRow) - rowStart(fromRow),
                lock);
}

// True when another open holds a mark on a byte of [at, at + length).
bool markedByOthers(int fd, off_t at, off_t length) {
    if (length <= 0) return false;
    struct ::flock lock;
    if (!requestLock(fd, F_OFD_GETLK, F_WRLCK, at, length, lock)) return false;
    return lock.l_type != F_UNLCK;
}

void pause(long nanoseconds) {
    struct timespec wait = {0, nanoseconds};
    nanosleep(&wait, nullptr);
}

long long monotonicMicroseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

enum class Seen { nothing, laterOnly, earlier };

struct Claim {
    int fd;
    short type;
    DWORD kinds;
    DWORD denied;
    off_t slot = 0;

    // Marks every row of one stage that this open has a kind or a denial in.
    Placed mark(int accessBase, int denyBase) const {
        for (int i = 0; i < 3; ++i) {
            for (int row : {(kinds & everyKind[i]) ? accessBase + i : -1,
                            (denied & everyKind[i]) ? denyBase + i : -1}) {
                if (row < 0) continue;
                const Placed placed = lockAt(fd, type, rowStart(row) + slot);
                if (placed != Placed::yes) return placed;
            }
        }
        return Placed::yes;
    }

    // Another open's marks of one stage that this one conflicts with: a denial of a kind it has,
    // or a kind it denies. With `ranked`, whether any lies on a slot at or before this one's
    // (which yields) or only after it (which waits for this one to go first).
    Seen conflicts(int accessBase, int denyBase, bool ranked) const {
        Seen seen = Seen::nothing;
        for (int i = 0; i < 3; ++i) {
            for (int row : {(kinds & everyKind[i]) ? denyBase + i : -1,
                            (denied & everyKind[i]) ? accessBase + i : -1}) {
                if (row < 0) continue;
                const off_t start = rowStart(row);
                if (!ranked) {
                    if (markedByOthers(fd, start, rowSpan)) return Seen::earlier;
                    continue;
                }
                if (markedByOthers(fd, start, slot + 1)) return Seen::earlier;
                if (markedByOthers(fd, start + slot + 1, rowSpan - slot - 1))
                    seen = Seen::laterOnly;
            }
        }
        return seen;
    }
};

// How long an open keeps trying while other opens of the file are deciding: only one stopped
// half-way through its claim holds it up that long.
constexpr long long patience = 2000000;

} // namespace

AccessRights accessRights(DWORD desiredAccess) {
    DWORD rights = desiredAccess;
    if (desiredAccess & GENERIC_READ) rights |= FILE_READ_DATA;
    if (desiredAccess & GENERIC_WRITE) rights |= FILE_WRITE_DATA | FILE_APPEND_DATA;
    if (desiredAccess & GENERIC_EXECUTE) rights |= FILE_EXECUTE;
    if (desiredAccess & GENERIC_ALL)
        rights |= FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_EXECUTE | DELETE;
    AccessRights result{};
    result.readData = (rights & FILE_READ_DATA) != 0;
    result.writeData = (rights & FILE_WRITE_DATA) != 0;
    result.appendData = (rights & FILE_APPEND_DATA) != 0;
    // The kinds as Windows' file systems weigh them: executing is reading, appending is writing.
    if (rights & (FILE_READ_DATA | FILE_EXECUTE)) result.kinds |= readKind;
    if (rights & (FILE_WRITE_DATA | FILE_APPEND_DATA)) result.kinds |= writeKind;
    if (rights & DELETE) result.kinds |= deleteKind;
    return result;
}

DWORD accessKinds(const AccessRights& rights, bool truncates) {
    // Windows' file systems count an overwrite as writing in the sharing check.
    return rights.kinds | (truncates ? DWORD(writeKind) : DWORD(0));
}

namespace {

enum class Verdict { granted, refused, unmarkable };

// Each open marks as pending before it looks, so that of two conflicting opens the later to look
// always sees the other; it looks at the pending marks before the granted ones, so that one
// promoted in between (granted marks placed before its pending ones go) is seen as one or the
// other. A conflict with a granted open refuses; one with an open still deciding only delays:
// the open on the earlier slot goes on and the other withdraws and tries again, so an open that
// is about to be refused never refuses one that is compatible with every granted open.
Verdict decide(int fd, short type, DWORD kinds, DWORD share) {
    Claim claim{fd, type, kinds, ~share & allKinds};
    const long long giveUp = monotonicMicroseconds() + patience;
    for (;;) {
        Placed reserved = Placed::taken;
        for (int tries = 0; tries < 64 && reserved == Placed::taken; ++tries) {
            claim.slot = pickSharingSlot();
            reserved = lockAt(fd, claim.type, rowStart(reservationRow) + claim.slot);
        }
        if (reserved == Placed::unsupported) return Verdict::unmarkable;
        if (reserved == Placed::yes) {
            const Placed placed = claim.mark(pendingAccess, pendingDeny);
            if (placed == Placed::unsupported) {
                unlockRows(fd, reservationRow, rowCount);
                return Verdict::unmarkable;
            }
            while (placed == Placed::yes) {
                const Seen deciding = claim.conflicts(pendingAccess, pendingDeny, true);
                if (deciding == Seen::earlier) break;
                if (claim.conflicts(grantedAccess, grantedDeny, false) != Seen::nothing) {
                    unlockRows(fd, reservationRow, rowCount);
                    return Verdict::refused;
                }
                if (deciding == Seen::nothing) {
                    if (claim.mark(grantedAccess, grantedDeny) == Placed::yes) {
                        unlockRows(fd, pendingAccess, grantedAccess);
                        return Verdict::granted;
                    }
                    break;
                }
                if (monotonicMicroseconds() > giveUp) break;
                pause(2000);
            }
            unlockRows(fd, reservationRow, rowCount);
        }
        if (monotonicMicroseconds() > giveUp) return Verdict::refused;
        pause(5000 + long(pickSharingSlot() % 50000));
    }
}

} // namespace

SharingClaim& SharingClaim::operator=(SharingClaim&& other) noexcept {
    if (this != &other) {
        release();
        marks = other.marks;
        standIn = other.standIn;
        owner = other.owner;
        device = other.device;
        inode = other.inode;
        other.marks = -1;
    }
    return *this;
}

void SharingClaim::release() {
    if (marks < 0) return;
    if (::getpid() != owner) {
        // A child made by fork: its copies are its own, the marks its parent's.
        if (standIn) ::close(marks);
    } else if (standIn) {
        releaseStandIn(marks, device, inode);
    } else {
        // Before the file's descriptor closes, for the same reason.
        unlockRows(marks, reservationRow, rowCount);
    }
    marks = -1;
}

DWORD claimSharing(int fd, const struct ::stat& file, DWORD kinds, DWORD share,
                   SharingClaim& claim) {
    claim.release();
    // Windows checks no sharing for an open that neither reads, writes nor deletes.
    if (kinds == 0) return ERROR_SUCCESS;
    int standIn = -1;
    switch (holdStandIn(file, standIn)) {
    case StandIn::failed:
        // Held up as long as a claim waits for an open deciding, by one stopped half-way.
        return errno == EAGAIN ? ERROR_SHARING_VIOLATION : errorFromErrno(errno);
    case StandIn::held: {
        const Verdict verdict = decide(standIn, F_WRLCK, kinds, share);
        if (verdict != Verdict::granted) {
            releaseStandIn(standIn, file.st_dev, file.st_ino);
            return verdict == Verdict::refused ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
        }
        claim.marks = standIn;
        claim.standIn = true;
        break;
    }
    case StandIn::absent: {
        // The marks on the file itself, whose lock types are those its descriptor allows: an
        // open that may read marks with shared locks, one that may only write with exclusive
        // ones.
        const bool readable = (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY;
        const Verdict verdict = decide(fd, short(readable ? F_RDLCK : F_WRLCK), kinds, share);
        if (verdict == Verdict::refused) return ERROR_SHARING_VIOLATION;
        if (verdict == Verdict::unmarkable) return ERROR_SUCCESS;
        claim.marks = fd;
        claim.standIn = false;
        break;
    }
    }
    claim.owner = ::getpid();
    claim.device = file.st_dev;
    claim.inode = file.st_ino;
    return ERROR_SUCCESS;
}

} // namespace posix_layer
