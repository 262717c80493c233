// Modification times through SetFileTime.
#include "tests/support/file_times.h"

#include "platform/win32.h"
#include "tests/support/utf16_win.h"

namespace testing_support {

bool setModTime(const std::string& path, int64_t secondsSinceEpoch) {
    // FILETIME counts 100 ns intervals from 1601-01-01.
    const int64_t epochOffset = 11644473600LL;
    uint64_t ticks = uint64_t(secondsSinceEpoch + epochOffset) * 10000000ULL;
    FILETIME time;
    time.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = DWORD(ticks >> 32);
    HANDLE file = CreateFileW(utf16(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BOOL ok = SetFileTime(file, nullptr, &time, &time);
    CloseHandle(file);
    return ok != FALSE;
}

bool makeSymbolicLink(const std::string&, const std::string&, int64_t) {
    return false;
}

// The C run-time's stat is the program's only reader here; nothing of ours sits in between.
uint64_t freshModTime(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return 0;
    return uint64_t(int64_t(status.st_mtime));
}

} // namespace testing_support
