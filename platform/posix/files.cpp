// CreateFileA, ReadFile and WriteFile of the POSIX layer, with Windows' sharing rules.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/errors.h"
#include "platform/posix/handles.h"
#include "platform/posix/name_lookup.h"
#include "platform/posix/recent_lookup.h"

namespace posix {
namespace {

struct File : KernelObject {
    File(int descriptor, bool read, bool write)
        : KernelObject(Kind::File), fd(descriptor), canRead(read), canWrite(write) {}
    ~File() override { ::close(fd); }
    const int fd;
    // What the caller asked for, not what the descriptor allows: CREATE_ALWAYS opens it for
    // writing to empty the file even for a reader, and Windows still refuses that reader's writes.
    const bool canRead;
    const bool canWrite;
    // Windows completes one synchronous call on a handle before the next starts, so a read or
    // write loop here never interleaves with another thread's on the same handle.
    std::mutex io;
};

std::shared_ptr<File> lookupFile(HANDLE handle) {
    return lookupHandleAs<File>(handle, KernelObject::Kind::File);
}

// The name lookup has found the directory, so ENOENT from the open means the file alone is gone.
HANDLE failFromErrno(int error) {
    SetLastError(errorFromErrno(error));
    return INVALID_HANDLE_VALUE;
}

// Where the name lies, or false with last-error set as Windows sets it for a name that cannot be
// opened with `disposition`.
bool resolveForOpen(LPCSTR fileName, DWORD disposition, NameLookup& name) {
    NameLookup::Outcome outcome = name.resolve(fileName);
    DWORD refusal = ERROR_SUCCESS;
    switch (outcome) {
    case NameLookup::Outcome::found:
        // A name ending in a separator is taken for a directory: an existing one cannot be
        // opened as a file, and nothing can be created under that name.
        if (name.endsInSeparator()) {
            if (disposition == CREATE_NEW)
                refusal = ERROR_FILE_EXISTS;
            else if (!S_ISDIR(name.info().st_mode))
                refusal = ERROR_INVALID_NAME;
        }
        break;
    case NameLookup::Outcome::missingLeaf: {
        const bool mayCreate =
            disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
        // Nothing can be made under a name ending in a separator.
        if (!mayCreate)
            refusal = ERROR_FILE_NOT_FOUND;
        else if (name.endsInSeparator())
            refusal = ERROR_INVALID_NAME;
        break;
    }
    default:
        refusal = name.missCode();
        break;
    }
    if (refusal == ERROR_SUCCESS) return true;
    SetLastError(refusal);
    return false;
}

// Sharing is one open-file-description lock on the file's highest byte, which no data reaches.
// Such a lock belongs to this open alone (not to the process), so it separates two handles of
// one process exactly as it separates two processes, and it goes when the descriptor closes.
//
// An open that may write takes the lock exclusively, one that only reads takes it shared, and one
// that does neither takes none (Windows checks no sharing for it either). For the two opens the
// program makes (write sharing nothing, read sharing reading) that is Windows' rule exactly.
// Otherwise a writer is refused beside any open that reads or writes, even where each shares what
// the other does, which Windows admits; and a reader that shares no reading keeps writers out but
// not other readers, because the system grants an exclusive lock only to a descriptor open for
// writing, and reads cannot disturb one another.
enum class Lock { None, Shared, Exclusive };

Lock lockFor(bool read, bool write) {
    if (write) return Lock::Exclusive;
    return read ? Lock::Shared : Lock::None;
}

// True when granted, or when the file system keeps no such locks: the file is then opened
// without sharing rules rather than not at all. False on a conflict.
bool takeLock(int fd, Lock lock) {
    if (lock == Lock::None) return true;
    struct ::flock request;
    std::memset(&request, 0, sizeof request);
    request.l_type = lock == Lock::Exclusive ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = INT64_MAX;
    request.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &request) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
}

struct Opened {
    int fd = -1;
    bool created = false;
};

// Opens without O_TRUNC: emptying waits until the sharing check has admitted this open.
bool openPath(const NameLookup& name, int flags, DWORD disposition, Opened& result) {
    const bool mayCreate =
        disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    if (!mayCreate) {
        result.fd = ::openat(name.directory(), name.path(), flags);
        return result.fd >= 0;
    }
    // Exclusive creation tells whether this call made the file, which the last-error reported
    // depends on. Between the two opens the file may vanish again; after a second such race, or
    // for a dangling symbolic link (which exists and yet cannot be opened), create it plainly.
    for (int attempt = 0; attempt < 3; ++attempt) {
        result.fd = ::openat(name.directory(), name.path(),
                             flags | O_CREAT | (attempt < 2 ? O_EXCL : 0), 0666);
        if (result.fd >= 0) {
            result.created = true;
            return true;
        }
        if (errno != EEXIST || disposition == CREATE_NEW) return false;
        result.fd = ::openat(name.directory(), name.path(), flags);
        if (result.fd >= 0) return true;
        if (errno != ENOENT) return false;
    }
    return false;
}

HANDLE createFile(LPCSTR fileName, DWORD access, DWORD disposition) {
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    // Windows empties a file through TRUNCATE_EXISTING only for a handle that may write it.
    if (disposition == TRUNCATE_EXISTING && !write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!fileName || fileName[0] == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Windows refuses these in a name; POSIX would take them literally.
    if (std::strpbrk(fileName, "*?")) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    NameLookup name;
    try {
        if (!resolveForOpen(fileName, disposition, name)) return INVALID_HANDLE_VALUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }

    // CREATE_ALWAYS empties an existing file whatever access the handle gets.
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const bool writable = write || truncates;
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK; // O_NONBLOCK: a FIFO must not hang the open
    flags |= writable ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    Opened opened;
    if (!openPath(name, flags, disposition, opened)) return failFromErrno(errno);
    const int fd = opened.fd;
    auto fail = [fd](DWORD code) {
        ::close(fd);
        SetLastError(code);
        return INVALID_HANDLE_VALUE;
    };

    struct ::stat info;
    if (::fstat(fd, &info) != 0) return fail(errorFromErrno(errno));
    if (S_ISDIR(info.st_mode)) return fail(ERROR_ACCESS_DENIED);
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return fail(errorFromErrno(errno));
    // A refused open removes nothing, not even a file it created itself: whoever holds the lock
    // has that very file open.
    if (!takeLock(fd, lockFor(read, write))) return fail(ERROR_SHARING_VIOLATION);
    if (truncates && !opened.created && ::ftruncate(fd, 0) != 0) return fail(errorFromErrno(errno));

    std::shared_ptr<File> object;
    try {
        object = std::make_shared<File>(fd, read, write);
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // From here on the object owns the descriptor and closes it if it is not kept.
    HANDLE handle = nullptr;
    DWORD failure = ERROR_TOO_MANY_OPEN_FILES; // the table is full
    try {
        handle = insertHandle(object);
    } catch (const std::bad_alloc&) {
        failure = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (!handle) {
        SetLastError(failure);
        return INVALID_HANDLE_VALUE;
    }
    const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    SetLastError(reportsExisting && !opened.created ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// The open file behind `handle` when a transfer the caller asks for may go ahead; otherwise
// null, with last-error set as Windows sets it.
std::shared_ptr<File> fileForTransfer(HANDLE handle, LPOVERLAPPED overlapped, bool writing) {
    std::shared_ptr<File> object = lookupFile(handle);
    DWORD refusal = ERROR_SUCCESS;
    if (!object)
        refusal = ERROR_INVALID_HANDLE;
    else if (overlapped) // asynchronous files are never opened by this layer
        refusal = ERROR_INVALID_PARAMETER;
    else if (!(writing ? object->canWrite : object->canRead))
        refusal = ERROR_ACCESS_DENIED;
    if (refusal == ERROR_SUCCESS) return object;
    SetLastError(refusal);
    return nullptr;
}

} // namespace
} // namespace posix

// The share mode is not consulted: the access alone picks the lock, as explained at lockFor.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
    // What a search read before may be about to change: opening creates, truncates, reads and
    // writes, and a stat after it must see that.
    posix::forgetLookup();
    return posix::createFile(fileName, desiredAccess, creationDisposition);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    posix::forgetLookup(); // a read moves the access time
    if (bytesRead) *bytesRead = 0;
    std::shared_ptr<posix::File> object = posix::fileForTransfer(file, overlapped, false);
    if (!object) return FALSE;
    std::lock_guard<std::mutex> guard(object->io);
    char* into = static_cast<char*>(buffer);
    DWORD done = 0;
    while (done < bytesToRead) {
        size_t chunk = bytesToRead - done;
        if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
        ssize_t got = ::read(object->fd, into + done, chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            if (bytesRead) *bytesRead = done;
            posix::setLastErrorFromErrno(errno);
            return FALSE;
        }
        if (got == 0) break; // the end of the file, which is no failure
        done += DWORD(got);
    }
    if (bytesRead) *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    posix::forgetLookup();
    if (bytesWritten) *bytesWritten = 0;
    std::shared_ptr<posix::File> object = posix::fileForTransfer(file, overlapped, true);
    if (!object) return FALSE;
    std::lock_guard<std::mutex> guard(object->io);
    const char* from = static_cast<const char*>(buffer);
    DWORD done = 0;
    while (done < bytesToWrite) {
        size_t chunk = bytesToWrite - done;
        if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
        ssize_t put = ::write(object->fd, from + done, chunk);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (bytesWritten) *bytesWritten = done;
            posix::setLastErrorFromErrno(put < 0 ? errno : ENOSPC);
            return FALSE;
        }
        done += DWORD(put);
    }
    if (bytesWritten) *bytesWritten = done;
    return TRUE;
}
