// Mechanism: the per-user directory of the sharing rule's stand-ins, and a stand-in's making,
// hold and taking away. No Win32 family lives here.
#include "platform/posix/mechanisms/stand_in.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/mechanisms/byte_locks.h"
#include "platform/posix/mechanisms/system_calls.h"

namespace posix_layer {
namespace {

// Room for the longest path below: the directory and two 64-bit numbers in hexadecimal.
constexpr size_t directoryRoom = 48;
constexpr size_t pathRoom = directoryRoom + 40;

void directoryPath(char (&path)[directoryRoom]) {
    const uid_t user = ::geteuid();
    if (user == 0) {
        std::snprintf(path, sizeof path, "/run/mtimewait-sharing");
    } else {
        std::snprintf(path, sizeof path, "/tmp/mtimewait-sharing-%lu", (unsigned long)user);
    }
}

void standInPath(dev_t device, ino_t inode, char (&path)[pathRoom]) {
    char directory[directoryRoom];
    directoryPath(directory);
    std::snprintf(path, sizeof path, "%s/%llx-%llx", directory, (unsigned long long)device,
                  (unsigned long long)inode);
}

// The user whose directory has been found to be theirs alone, plus one (0: none yet): a process
// that changes its user looks again.
std::atomic<unsigned long> directoryKnownFor{0};

bool lockRange(int fd, int command, short type, off_t start, off_t length) {
    struct ::flock lock;
    return requestLock(fd, command, type, start, length, lock);
}

// Takes the stand-in open as `fd` away when no other open holds it or marks anything on it: a
// whole-file exclusive lock is granted only then, and keeps every later open's hold out until
// `fd` closes. Its link count tells that the name is still this one's.
void takeAwayIfUnheld(int fd, int directory, const char* name) {
    struct ::stat held;
    if (lockRange(fd, F_OFD_SETLK, F_WRLCK, 0, 0) && statOpen(fd, &held) == 0 &&
        S_ISREG(held.st_mode) && held.st_nlink > 0)
        ::unlinkat(directory, name, 0);
}

// Stand-ins are left behind by processes that ended with handles open (a crash, ExitProcess):
// once in each process, the first of them that nothing holds any more are taken away, so that the
// directory does not fill with those of files long gone.
constexpr int sweptAtMost = 256;

void sweep(const char* directory) {
    DIR* listing = ::opendir(directory);
    if (listing == nullptr) return;
    const int folder = ::dirfd(listing);
    int looked = 0;
    while (const struct ::dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        if (++looked > sweptAtMost) break;
        const int fd =
            openAt(folder, entry->d_name, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) continue;
        takeAwayIfUnheld(fd, folder, entry->d_name);
        ::close(fd);
    }
    ::closedir(listing);
}

// Makes the directory where it is missing, and tells whether it may be used: a directory, not a
// link to one, owned by this user and closed to every other. In /tmp another user may have made
// the name first; a directory of theirs is never used, since they could see and take the marks.
bool directoryUsable(bool checkAgain) {
    const unsigned long user = (unsigned long)::geteuid() + 1;
    if (directoryKnownFor.load(std::memory_order_acquire) == user && !checkAgain) return true;
    char directory[directoryRoom];
    directoryPath(directory);
    if (::mkdir(directory, 0700) != 0 && errno != EEXIST) return false;
    struct ::stat info;
    if (::lstat(directory, &info) != 0) return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return false;
    // Made under a umask that left its owner out, it is opened to them again.
    if ((info.st_mode & 0700) != 0700 && ::chmod(directory, 0700) != 0) return false;
    if (directoryKnownFor.exchange(user, std::memory_order_acq_rel) != user) sweep(directory);
    return true;
}

// How long a hold waits for the open that is taking the stand-in away, which holds it only for
// an unlink and a close: long only where that process was stopped half-way.
constexpr int holdTries = 2000;

// The hold is a shared lock on byte 0, which the open taking the stand-in away would have to
// share: taken only while no open is taking it away.
bool takeHold(int fd) {
    for (int tries = 0; tries < holdTries; ++tries) {
        if (lockRange(fd, F_OFD_SETLK, F_RDLCK, 0, 1)) return true;
        if (errno != EAGAIN && errno != EACCES) return false;
        struct timespec wait = {0, 1000000};
        nanosleep(&wait, nullptr);
    }
    errno = EAGAIN;
    return false;
}

} // namespace

StandIn holdStandIn(const struct ::stat& file, int& fd) {
    fd = -1;
    char path[pathRoom];
    standInPath(file.st_dev, file.st_ino, path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!directoryUsable(attempt > 0)) return StandIn::absent;
        const int opened =
            openAt(AT_FDCWD, path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (opened < 0) {
            // The directory went away (a cleaner of /tmp): made again on the next attempt.
            if (errno == ENOENT) continue;
            if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ELOOP)
                return StandIn::absent;
            return StandIn::failed;
        }
        if (!takeHold(opened)) {
            const int error = errno;
            ::close(opened);
            // A file system that keeps no such locks cannot hold stand-ins.
            if (error == EINVAL || error == ENOLCK || error == EOPNOTSUPP) return StandIn::absent;
            errno = error;
            return StandIn::failed;
        }
        // Between its open and its hold the stand-in may have been taken away by the last open
        // that held it: that one is no longer the file's, and the name gets a new one.
        struct ::stat held;
        if (statOpen(opened, &held) != 0) {
            const int error = errno;
            ::close(opened);
            errno = error;
            return StandIn::failed;
        }
        if (held.st_nlink > 0) {
            // Made under a umask that left its owner out: every later open must be able to open
            // it too.
            if ((held.st_mode & 0600) != 0600) ::fchmod(opened, 0600);
            fd = opened;
            return StandIn::held;
        }
        ::close(opened);
    }
    errno = EAGAIN;
    return StandIn::failed;
}

void releaseStandIn(int fd, dev_t device, ino_t inode) {
    char path[pathRoom];
    standInPath(device, inode, path);
    takeAwayIfUnheld(fd, AT_FDCWD, path);
    // Explicitly, not by the close: a child made by fork holds the same marks through its copy.
    lockRange(fd, F_OFD_SETLK, F_UNLCK, 0, 0);
    ::close(fd);
}

} // namespace posix_layer
