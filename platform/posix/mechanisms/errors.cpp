// Mechanism: the one errno-to-Win32 table of the layer. No Win32 family lives here.
#include "platform/posix/mechanisms/errors.h"

#include <cerrno>

#include "platform/posix/mechanisms/thread_error.h"

namespace posix_layer {

DWORD errorFromErrno(int error, DWORD notFound, bool onPipe) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return notFound;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: // symbolic links that lead round in a circle, or too deep
        return ERROR_CANT_RESOLVE_FILENAME;
    case ENXIO: // a FIFO with nobody at the other end, or a device with nothing behind it
        return onPipe ? ERROR_PIPE_NOT_CONNECTED : ERROR_FILE_NOT_FOUND;
    case EPIPE: // a pipe whose reader has gone
        return ERROR_NO_DATA;
    case ETXTBSY: // a running program opened for writing: the system is using it
        return ERROR_SHARING_VIOLATION;
    case EACCES:
        return ERROR_ACCESS_DENIED;
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EAGAIN: // only thread creation meets it: regular files are opened without O_NONBLOCK
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG: // past the largest size the process may give a file
        return ERROR_DISK_FULL;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EFAULT: // memory the call was given that the process cannot reach
        return ERROR_NOACCESS;
    case EIO: // the device or the file system's server failed the transfer
        return ERROR_IO_DEVICE;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

void setLastErrorFromErrno(int error, DWORD notFound, bool onPipe) {
    setThreadError(errorFromErrno(error, notFound, onPipe));
}

} // namespace posix_layer
