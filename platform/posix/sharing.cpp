// Windows' sharing rule over open-file-description locks on bytes no data reaches.
#include "platform/posix/sharing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace posix {
namespace {

// Each open marks what it does with shared locks on two rows of bytes far past any real data:
// one byte per kind of access it has, one per kind it denies (leaves out of its share mode).
// An open-file-description lock belongs to that open alone, not to the process, so the marks
// separate two handles of one process exactly as they separate two processes, and they go when
// the open's descriptor closes.
constexpr off_t accessRow = INT64_MAX - 8;
constexpr off_t denyRow = INT64_MAX - 4;
constexpr DWORD everyKind[] = {readKind, writeKind, deleteKind};

off_t byteOf(off_t row, DWORD kind) {
    return row + (kind == readKind ? 0 : kind == writeKind ? 1 : 2);
}

bool lockByte(int fd, short type, off_t at, off_t length = 1) {
    struct ::flock request;
    std::memset(&request, 0, sizeof request);
    request.l_type = type;
    request.l_whence = SEEK_SET;
    request.l_start = at;
    request.l_len = length;
    return ::fcntl(fd, F_OFD_SETLK, &request) == 0;
}

// True when another open holds a mark on the byte; an open's own marks never conflict with it.
bool markedByOthers(int fd, off_t at) {
    struct ::flock probe;
    std::memset(&probe, 0, sizeof probe);
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = at;
    probe.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

// Marks first, then looks for a conflict, so that of two opens that would conflict, the later
// to mark always sees the other: the two can never both be granted. Both may see each other when
// they mark at the same time; the retry below sorts that out.
bool markAndCheck(int fd, DWORD kinds, DWORD share) {
    const DWORD denied = ~share & (readKind | writeKind | deleteKind);
    for (DWORD kind : everyKind) {
        // A file system that keeps no such locks gets no sharing rules rather than no file.
        if ((kinds & kind) && !lockByte(fd, F_RDLCK, byteOf(accessRow, kind))) return true;
        if ((denied & kind) && !lockByte(fd, F_RDLCK, byteOf(denyRow, kind))) return true;
    }
    for (DWORD kind : everyKind) {
        if ((kinds & kind) && markedByOthers(fd, byteOf(denyRow, kind))) return false;
        if ((denied & kind) && markedByOthers(fd, byteOf(accessRow, kind))) return false;
    }
    return true;
}

} // namespace

DWORD accessKinds(DWORD desiredAccess, bool truncates) {
    DWORD result = 0;
    if (desiredAccess & (GENERIC_READ | GENERIC_ALL)) result |= readKind;
    if (desiredAccess & (GENERIC_WRITE | GENERIC_ALL)) result |= writeKind;
    if (desiredAccess & (DELETE | GENERIC_ALL)) result |= deleteKind;
    // Windows' file systems count an overwrite as writing in the sharing check.
    if (truncates) result |= writeKind;
    return result;
}

bool claimSharing(int fd, DWORD kinds, DWORD share, int& holder) {
    holder = -1;
    // Windows checks no sharing for an open that neither reads, writes nor deletes.
    if (kinds == 0) return true;
    // Shared locks need a descriptor open for reading: the open's own, or one made beside it on
    // the same file. Without either the file is opened without sharing rules.
    int marker = fd;
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        holder = ::open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (holder < 0) return true;
        marker = holder;
    }
    for (int attempt = 0;; ++attempt) {
        if (markAndCheck(marker, kinds, share)) return true;
        lockByte(marker, F_UNLCK, accessRow, 8);
        if (attempt == 2) break;
        // Apart for a short while that differs between racing opens, so one of them goes first.
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        struct timespec pause = {0, 20000 + (now.tv_nsec ^ getpid()) % 100000};
        nanosleep(&pause, nullptr);
    }
    if (holder >= 0) ::close(holder);
    holder = -1;
    return false;
}

} // namespace posix
