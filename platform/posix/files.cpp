// Family: CreateFileA, ReadFile and WriteFile. Win32 calls of this family only; names, sharing
// and errors come from the mechanisms.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/handle_table.h"
#include "platform/posix/mechanisms/name_lookup.h"
#include "platform/posix/mechanisms/refused_characters.h"
#include "platform/posix/mechanisms/search_record.h"
#include "platform/posix/mechanisms/sharing.h"
#include "platform/posix/mechanisms/waitable.h"

namespace posix_layer {
namespace {

// An open file is waitable, and always signalled: Windows signals a file handle when an I/O on it
// completes, and every I/O here completes before its call returns.
struct OpenFile : WaitableObject {
    OpenFile(int descriptor, bool read, bool write, bool isRegular, SharingClaim& granted,
             bool isDirectory = false)
        : WaitableObject(Kind::File), fd(descriptor), canRead(read), canWrite(write),
          regular(isRegular), directory(isDirectory), claim(static_cast<SharingClaim&&>(granted)) {}
    bool isSignalled() const override { return true; }
    ~OpenFile() override {
        claim.release();
        ::close(fd);
    }
    const int fd;
    // What the caller asked for, not what the descriptor allows: CREATE_ALWAYS opens it for
    // writing to empty the file even for a reader, and Windows still refuses that reader's writes.
    const bool canRead;
    const bool canWrite;
    // A regular file is read until the count or its end; a pipe, terminal or socket gives what
    // it has.
    const bool regular;
    // A directory's handle, which Windows opens only for calls that treat it as a whole (a wait,
    // a close): it holds no data to read or write.
    const bool directory;
    // Let go of before the descriptor closes: once it has, the inode may be another file's.
    SharingClaim claim;
    // Windows completes one synchronous call on a handle before the next starts, so a read or
    // write loop here never interleaves with another thread's on the same handle.
    std::mutex io;
};

// The name lookup has found the directory, so ENOENT from the open means the file alone is gone.
HANDLE failFromErrno(int error, bool onPipe) {
    return fail(INVALID_HANDLE_VALUE, errorFromErrno(error, ERROR_FILE_NOT_FOUND, onPipe));
}

// What the sharing rule is asked to admit.
struct SharingRequest {
    DWORD kinds;
    DWORD share;
};

struct Opened {
    int fd = -1;
    bool created = false;
    bool claimed = false; // the sharing rule has admitted it already, with `claim`
    bool fifo = false;    // known before the open for real, for what its failure means
    SharingClaim claim;
    DWORD failure = ERROR_SUCCESS; // what failed, where no errno tells it
};

// `failed`: the file is not made, and the call fails with `Opened::failure`.
enum class Made { made, exists, cannot, failed };

// `viaProc(name)` with the name under which /proc reaches the file that `fd` is open on; where
// there is no /proc to give one, `without()` instead. Either returns a negative value with
// errno set when it fails.
template <class ViaProc, class Without>
int throughOwnDescriptor(int fd, ViaProc&& viaProc, Without&& without) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int result = viaProc(self);
    if (result < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return without();
    return result;
}

// The first claim of a file this call has just made, which no other open can see yet:
// `made`, or `failed` with what failed on the way.
Made claimMade(int made, const SharingRequest& sharing, Opened& result) {
    struct ::stat info;
    result.failure = statOpen(made, &info) == 0
                         ? claimSharing(made, info, sharing.kinds, sharing.share, result.claim)
                         : errorFromErrno(errno);
    return result.failure == ERROR_SUCCESS ? Made::made : Made::failed;
}

// A name for a file being made, unused in its directory and different between racing calls.
void temporaryLeaf(char (&leaf)[40]) {
    static std::atomic<uint64_t> sequence{0};
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t x = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^ (uint64_t(getpid()) << 40) ^
                 (sequence.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 29;
    std::snprintf(leaf, sizeof leaf, ".mtimewait-new-%016llx", (unsigned long long)x);
}

// Where the file system makes no unnamed file (FUSE, NFS, CIFS, vfat): the file is made under a
// temporary name of its own beside its name, claimed, and only then moved to its name by a rename
// that replaces nothing or, where the file system renames only plainly (NFS), by a hard link and
// the temporary name's removal. Either fails where the name has been taken meanwhile, and
// nothing is left. `cannot` where the file system has neither: the caller makes the file
// plainly.
Made makeUnderTemporaryName(const NameLookup& name, const std::string_view folder, int flags,
                            const SharingRequest& sharing, Opened& result) {
    const int directory = name.directory();
    std::string temporary(folder);
    const size_t leafAt = temporary.size();
    int made = -1;
    for (int attempt = 0; attempt < 4 && made < 0; ++attempt) {
        char leaf[40];
        temporaryLeaf(leaf);
        temporary.resize(leafAt);
        temporary += leaf;
        made = openAt(directory, temporary.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (made < 0 && errno != EEXIST) return Made::cannot;
    }
    if (made < 0) return Made::cannot;
    auto discard = [&](Made outcome) {
        const int error = errno;
        result.claim.release();
        ::unlinkat(directory, temporary.c_str(), 0);
        ::close(made);
        errno = error;
        return outcome;
    };
    if (claimMade(made, sharing, result) != Made::made) return discard(Made::failed);
    if (renameAt(directory, temporary.c_str(), directory, name.path(), RENAME_NOREPLACE) == 0) {
        result.fd = made;
        return Made::made;
    }
    if (errno == EEXIST) return discard(Made::exists);
    if (errno != EINVAL && errno != ENOSYS) return discard(Made::cannot);
    if (linkAt(directory, temporary.c_str(), directory, name.path(), 0) != 0)
        return discard(errno == EEXIST ? Made::exists : Made::cannot);
    ::unlinkat(directory, temporary.c_str(), 0);
    result.fd = made;
    return Made::made;
}

// Makes the file without a name, claims it, and only then links it under its name, so that no
// other open can see the file before this one holds its claim: a CREATE_NEW that makes the file
// always gets its handle. Where the file system makes no unnamed files, the same through a
// temporary name. `cannot` (nothing made, errno set) where it can do neither, or cannot link
// the unnamed file, and the caller makes the file plainly.
Made makeClaimed(const NameLookup& name, int flags, const SharingRequest& sharing, Opened& result) {
    const std::string_view path(name.path());
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string_view::npos ? std::string(".")
                               : slash == 0                    ? std::string("/")
                                                               : std::string(path.substr(0, slash));
    // An unnamed file can only be made writable; the handle's own rights still decide its calls.
    const int access = (flags & O_ACCMODE) == O_WRONLY ? O_WRONLY : O_RDWR;
    const int made =
        openAt(name.directory(), folder.c_str(), O_TMPFILE | access | (flags & ~O_ACCMODE), 0666);
    if (made < 0) {
        // What a file system without unnamed files answers, or a kernel that has none.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Made::cannot;
        return makeUnderTemporaryName(
            name, slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1),
            flags, sharing, result);
    }
    // Nobody else can have it open: the claim is the file's first.
    if (claimMade(made, sharing, result) != Made::made) {
        ::close(made);
        return Made::failed;
    }
    const int linked = throughOwnDescriptor(
        made,
        [&](const char* self) {
            return linkAt(AT_FDCWD, self, name.directory(), name.path(), AT_SYMLINK_FOLLOW);
        },
        [&] { return linkAt(made, "", name.directory(), name.path(), AT_EMPTY_PATH); });
    if (linked == 0) {
        result.fd = made;
        return Made::made;
    }
    const int error = errno;
    result.claim.release();
    ::close(made);
    errno = error;
    return error == EEXIST ? Made::exists : Made::cannot;
}

// Opens an existing file through a descriptor that only names it, so that the file's type is
// known before it is opened for real: Windows never waits in CreateFileA, and a FIFO opened
// plainly waits for its other end, while a regular file opened without waiting is refused with
// EWOULDBLOCK whenever another program holds a lease on it. Only FIFOs and devices are opened
// with O_NONBLOCK, and the flag is taken off again once they are open.
int openExisting(const NameLookup& name, int flags, Opened& result) {
    const int named = openAt(name.directory(), name.path(), O_PATH | O_CLOEXEC);
    if (named < 0) return -1;
    struct ::stat info;
    int fd = -1;
    if (statOpen(named, &info) == 0) {
        result.fifo = S_ISFIFO(info.st_mode);
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) flags |= O_NONBLOCK;
        // Without /proc the name is opened again, as close to the look as can be.
        fd = throughOwnDescriptor(
            named, [&](const char* self) { return openAt(AT_FDCWD, self, flags); },
            [&] { return openAt(name.directory(), name.path(), flags); });
    }
    const int error = errno;
    ::close(named);
    errno = error;
    return fd;
}

// Opens without O_TRUNC: emptying waits until the sharing check has admitted this open.
bool openPath(const NameLookup& name, int flags, DWORD disposition, const SharingRequest& sharing,
              Opened& result) {
    if (!mayCreate(disposition)) {
        result.fd = openExisting(name, flags, result);
        return result.fd >= 0;
    }
    if (name.outcome() == NameLookup::Outcome::missingLeaf) {
        switch (makeClaimed(name, flags, sharing, result)) {
        case Made::made:
            result.created = result.claimed = true;
            return true;
        case Made::exists:
            if (disposition == CREATE_NEW) return false;
            break;
        case Made::cannot:
            break;
        case Made::failed:
            return false;
        }
    }
    // Exclusive creation tells whether this call made the file, which the last-error reported
    // depends on; what it makes is a new regular file, which nothing can make it wait for.
    // Between the two opens the file may vanish again; after a second such race, or for a
    // dangling symbolic link (which exists and yet cannot be opened), create it plainly. Here
    // another open may see the file before this one claims it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        result.fd = openAt(name.directory(), name.path(),
                           flags | O_CREAT | (attempt < 2 ? O_EXCL : 0), 0666);
        if (result.fd >= 0) {
            result.created = true;
            return true;
        }
        if (errno != EEXIST || disposition == CREATE_NEW) return false;
        result.fd = openExisting(name, flags, result);
        if (result.fd >= 0) return true;
        if (errno != ENOENT) return false;
    }
    return false;
}

// Takes away the file this call made under `name` and has open as `fd`, for a call that fails
// after all; a file another has put under the name meanwhile stays.
[[gnu::cold]] void removeMade(const NameLookup& name, int fd) {
    struct ::stat made, named;
    if (statOpen(fd, &made) != 0 ||
        statAt(name.directory(), name.path(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        made.st_dev != named.st_dev || made.st_ino != named.st_ino)
        return;
    if (::unlinkat(name.directory(), name.path(), 0) == 0) noteChange();
}

// A handle for `object`, or null with `refusal` set to why: memory ran out, or the table is full.
HANDLE handleFor(const std::shared_ptr<OpenFile>& object, DWORD& refusal) {
    refusal = ERROR_TOO_MANY_OPEN_FILES;
    return unlessOutOfMemory([&] { return insertHandle(object); },
                             [&] {
                                 refusal = ERROR_NOT_ENOUGH_MEMORY;
                                 return HANDLE(nullptr);
                             });
}

// An existing directory, which Windows opens only as a directory (with backup semantics),
// and then only where the disposition takes what exists: every other call refuses it as
// something a file cannot be made of or opened as.
[[gnu::cold, gnu::noinline]] HANDLE openDirectory(const NameLookup& name,
                                                  const AccessRights& rights, DWORD disposition,
                                                  bool backupSemantics) {
    const HANDLE failed = INVALID_HANDLE_VALUE;
    if (!backupSemantics) return fail(failed, ERROR_ACCESS_DENIED);
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS)
        return fail(failed, ERROR_FILE_EXISTS);
    const int fd =
        openAt(name.directory(), name.path(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail(failed, errorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    // No sharing rule: it weighs what is read and written, and nothing is through this handle.
    SharingClaim none;
    std::shared_ptr<OpenFile> object = unlessOutOfMemory(
        [&] {
            return std::make_shared<OpenFile>(fd, rights.readData, rights.writes(), false, none,
                                              true);
        },
        [] { return std::shared_ptr<OpenFile>(); });
    if (!object) {
        ::close(fd);
        return fail(failed, ERROR_NOT_ENOUGH_MEMORY);
    }
    DWORD refusal = ERROR_SUCCESS;
    const HANDLE handle = handleFor(object, refusal);
    if (!handle) return fail(failed, refusal);
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE createFile(LPCSTR fileName, DWORD access, DWORD share, DWORD disposition,
                  DWORD flagsAndAttributes) {
    const HANDLE failed = INVALID_HANDLE_VALUE;
    // No name at all is refused before the arguments are weighed.
    if (!fileName || fileName[0] == '\0') return fail(failed, ERROR_PATH_NOT_FOUND);
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
        return fail(failed, ERROR_INVALID_PARAMETER);
    const AccessRights rights = accessRights(access);
    // Windows empties a file through TRUNCATE_EXISTING only for a handle asked for with
    // GENERIC_WRITE itself: a specific right such as FILE_WRITE_DATA, or GENERIC_ALL, does not do.
    if (disposition == TRUNCATE_EXISTING && (access & GENERIC_WRITE) == 0)
        return fail(failed, ERROR_INVALID_PARAMETER);
    // Windows refuses these in a name once it is folded; POSIX would take them literally.
    if (holdsRefusedCharacter(fileName)) return fail(failed, ERROR_INVALID_NAME);
    NameLookup name;
    name.resolve(fileName);
    if (name.outcome() == NameLookup::Outcome::found && S_ISDIR(name.info().st_mode))
        return openDirectory(name, rights, disposition,
                             (flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) != 0);
    if (const DWORD refusal = name.verdict(NameLookup::Intent::open, disposition))
        return fail(failed, refusal);

    // CREATE_ALWAYS empties an existing file whatever access the handle gets.
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const bool writable = rights.writes() || truncates;
    int flags = O_CLOEXEC | O_NOCTTY;
    flags |= writable ? (rights.readData ? O_RDWR : O_WRONLY) : O_RDONLY;
    // A handle that may only append writes at the end, wherever its position is.
    if (rights.appendData && !rights.writeData) flags |= O_APPEND;
    const SharingRequest sharing{accessKinds(rights, truncates), share};
    Opened opened;
    const bool isOpen = openPath(name, flags, disposition, sharing, opened);
    if (opened.created) noteChange();
    if (!isOpen) {
        if (opened.failure != ERROR_SUCCESS) return fail(failed, opened.failure);
        return failFromErrno(errno, opened.fifo);
    }
    const int fd = opened.fd;
    // Until the object owns the descriptor, a failure closes it, and takes away the file this
    // call made: a CreateFileA that fails leaves no file behind.
    auto refuse = [&name, &opened, fd, failed](DWORD code) {
        opened.claim.release();
        if (opened.created) removeMade(name, fd);
        ::close(fd);
        return fail(failed, code);
    };

    struct ::stat info;
    if (statOpen(fd, &info) != 0) return refuse(errorFromErrno(errno));
    if (S_ISDIR(info.st_mode)) return refuse(ERROR_ACCESS_DENIED);
    // Windows refuses to write or empty a read-only file whoever asks; POSIX lets root through.
    if (S_ISREG(info.st_mode) && !opened.created && writable &&
        (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return refuse(ERROR_ACCESS_DENIED);
    const int status = ::fcntl(fd, F_GETFL);
    if ((status & O_NONBLOCK) && ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        return refuse(errorFromErrno(errno));
    // Sharing and emptying are for regular files: a device or FIFO is shared by every program
    // that opens it, and there is nothing in it to empty. A refused open removes nothing, not
    // even a file it created itself: whoever holds the claim has that very file open.
    const bool regular = S_ISREG(info.st_mode);
    if (regular && !opened.claimed) {
        const DWORD verdict = claimSharing(fd, info, sharing.kinds, sharing.share, opened.claim);
        if (verdict == ERROR_SHARING_VIOLATION) {
            ::close(fd);
            return fail(failed, ERROR_SHARING_VIOLATION);
        }
        if (verdict != ERROR_SUCCESS) return refuse(verdict);
    }

    std::shared_ptr<OpenFile> object = unlessOutOfMemory(
        [&] {
            return std::make_shared<OpenFile>(fd, rights.readData, rights.writes(), regular,
                                              opened.claim);
        },
        [] { return std::shared_ptr<OpenFile>(); });
    if (!object) return refuse(ERROR_NOT_ENOUGH_MEMORY);
    // From here on the object owns the descriptor. The handle is made before the file is
    // emptied, so that once it is emptied nothing is left that can fail.
    DWORD refusal = ERROR_SUCCESS;
    const HANDLE handle = handleFor(object, refusal);
    if (!handle) {
        if (opened.created) removeMade(name, fd);
        return fail(failed, refusal);
    }
    if (regular && truncates && !opened.created) {
        if (retryOnEintr([fd] { return ::ftruncate(fd, 0); }) != 0) {
            const DWORD code = errorFromErrno(errno);
            removeHandle(handle);
            return fail(failed, code);
        }
        noteChange();
    }
    // A file made takes the attributes asked for; read-only is the one a POSIX file can keep.
    // Its handle may still write it, as on Windows. An existing file keeps its own.
    if (opened.created && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY))
        ::fchmod(fd, info.st_mode & 07555);
    const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    SetLastError(reportsExisting && !opened.created ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// The open file behind `handle` when a transfer the caller asks for may go ahead; otherwise
// null, with last-error set as Windows sets it.
std::shared_ptr<OpenFile> fileForTransfer(HANDLE handle, LPOVERLAPPED overlapped, bool writing) {
    // Asynchronous files are never opened by this layer.
    std::shared_ptr<OpenFile> object =
        handleArgument<OpenFile>(handle, KernelObject::Kind::File, overlapped == nullptr);
    if (object && !(writing ? object->canWrite : object->canRead))
        return fail(std::shared_ptr<OpenFile>(), ERROR_ACCESS_DENIED);
    if (object && object->directory)
        return fail(std::shared_ptr<OpenFile>(), ERROR_INVALID_FUNCTION);
    return object;
}

// Windows reports a write to a pipe whose reader has gone, or past the largest size the process
// may give a file, as that write's failure; POSIX also sends SIGPIPE or SIGXFSZ, whose default
// action ends the process. Both are blocked on the writing thread for the length of the write,
// and the ones it raised are taken back before they are unblocked; one that was already pending
// is left alone.
class WriteSignalsHeld {
  public:
    WriteSignalsHeld() {
        sigemptyset(&raisable);
        sigaddset(&raisable, SIGPIPE);
        sigaddset(&raisable, SIGXFSZ);
        pthread_sigmask(SIG_BLOCK, &raisable, &previous);
        sigset_t pending;
        if (sigpending(&pending) != 0) sigemptyset(&pending);
        for (int signal : {SIGPIPE, SIGXFSZ})
            if (sigismember(&pending, signal)) sigdelset(&raisable, signal);
    }
    ~WriteSignalsHeld() {
        sigset_t pending;
        if (sigpending(&pending) == 0) {
            const struct timespec now = {0, 0};
            for (int signal : {SIGPIPE, SIGXFSZ}) {
                if (!sigismember(&raisable, signal) || !sigismember(&pending, signal)) continue;
                sigset_t only;
                sigemptyset(&only);
                sigaddset(&only, signal);
                sigtimedwait(&only, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    WriteSignalsHeld(const WriteSignalsHeld&) = delete;
    WriteSignalsHeld& operator=(const WriteSignalsHeld&) = delete;

  private:
    sigset_t raisable; // those not pending before the write
    sigset_t previous;
};

} // namespace
} // namespace posix_layer

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    return posix_layer::entry(INVALID_HANDLE_VALUE, [&] {
        return posix_layer::createFile(fileName, desiredAccess, shareMode, creationDisposition,
                                       flagsAndAttributes);
    });
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    return posix_layer::entry(FALSE, [&] {
        if (bytesRead) *bytesRead = 0;
        std::shared_ptr<posix_layer::OpenFile> object =
            posix_layer::fileForTransfer(file, overlapped, false);
        if (!object) return FALSE;
        std::lock_guard<std::mutex> guard(object->io);
        char* into = static_cast<char*>(buffer);
        DWORD done = 0;
        while (done < bytesToRead) {
            size_t chunk = bytesToRead - done;
            if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
            const ssize_t got =
                posix_layer::retryOnEintr([&] { return ::read(object->fd, into + done, chunk); });
            if (got < 0) {
                if (bytesRead) *bytesRead = done;
                posix_layer::setLastErrorFromErrno(errno);
                return FALSE;
            }
            if (got == 0) break; // the end of the file, which is no failure
            done += DWORD(got);
            if (!object->regular) break; // what a pipe has now is what Windows returns
        }
        if (bytesRead) *bytesRead = done;
        return TRUE;
    });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    return posix_layer::entry(FALSE, [&] {
        if (bytesWritten) *bytesWritten = 0;
        std::shared_ptr<posix_layer::OpenFile> object =
            posix_layer::fileForTransfer(file, overlapped, true);
        if (!object) return FALSE;
        std::lock_guard<std::mutex> guard(object->io);
        posix_layer::WriteSignalsHeld held;
        const char* from = static_cast<const char*>(buffer);
        DWORD done = 0;
        while (done < bytesToWrite) {
            size_t chunk = bytesToWrite - done;
            if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
            const ssize_t put =
                posix_layer::retryOnEintr([&] { return ::write(object->fd, from + done, chunk); });
            if (put <= 0) {
                if (bytesWritten) *bytesWritten = done;
                if (done != 0) posix_layer::noteChange();
                // Windows tells a buffer it cannot read apart from other unreachable memory.
                if (put < 0 && errno == EFAULT)
                    return posix_layer::fail(FALSE, ERROR_INVALID_USER_BUFFER);
                posix_layer::setLastErrorFromErrno(put < 0 ? errno : ENOSPC);
                return FALSE;
            }
            done += DWORD(put);
        }
        if (bytesWritten) *bytesWritten = done;
        if (done != 0) posix_layer::noteChange();
        return TRUE;
    });
}
