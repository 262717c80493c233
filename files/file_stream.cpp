// File as an input and an output stream over one Win32 handle.
#include "files/file.h"
#include "runtime/exceptions.h"

// Carries out File's stream operations with Win32 calls on the single handle both directions
// share. An open stores the handle, reads and writes use it at its current position, and close
// gives it up. Failed calls go to throwIOException.
Stream::~Stream() = default;
InputStream::~InputStream() = default;
OutputStream::~OutputStream() = default;
InOutStream::~InOutStream() = default;

namespace {

HANDLE openHandle(const char* path, DWORD access, DWORD share, DWORD disposition) {
    HANDLE opened =
        CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Turns the failure value into null, so that null alone means "not open" here and in close().
    return opened == INVALID_HANDLE_VALUE ? nullptr : opened;
}

} // namespace

void File::openForReading() {
    // A second open without close replaces the stored handle without closing the old one.
    handle = openHandle(path->getData(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (handle == nullptr) throwIOException();
}

void File::openForWriting() {
    // CREATE_ALWAYS empties an existing file, and the share mode of 0 keeps other opens out
    // meanwhile.
    handle = openHandle(path->getData(), GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (handle == nullptr) throwIOException();
}

int32_t File::bufferSize() {
    return 32768;
}

bool File::queryFlag() {
    return true;
}

int32_t File::read(char* buffer, int32_t offset, int32_t count) {
    DWORD done = 0;
    if (!ReadFile(handle, buffer + offset, DWORD(count), &done, nullptr)) throwIOException();
    return int32_t(done);
}

int32_t File::write(const char* buffer, int32_t offset, int32_t count) {
    DWORD done = 0;
    if (!WriteFile(handle, buffer + offset, DWORD(count), &done, nullptr)) throwIOException();
    return int32_t(done);
}

void File::close() {
    if (handle == nullptr) return;
    HANDLE closing = handle;
    // Cleared before CloseHandle, so a failed close is not tried again on the same handle.
    handle = nullptr;
    if (!CloseHandle(closing)) throwIOException();
}
