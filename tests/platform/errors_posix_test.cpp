// The layer's one errno table: each errno it handles gives the code Windows reports for it.
#include "platform/posix/mechanisms/errors.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// Runs each row through both entry points, the one that returns the code and the one that stores
// it as the last error, so the two cannot drift apart.
TEST(ErrnoTable, EachErrnoGivesItsWindowsCode) {
    struct Case {
        const char* label;
        int error;
        DWORD code;
        // Passed for every row, but it decides only some: ENOENT gives 2 or 3 with it, while
        // ENOTDIR gives 3 although 2 is passed.
        DWORD notFound = 2;
        // Turns ENXIO from 2 into 233; rows that leave it out pass false.
        bool onPipe = false;
    } cases[] = {
        {"none", 0, 0},
        {"ENOENT for a file", ENOENT, 2},
        {"ENOENT for a directory on the way", ENOENT, 3, 3},
        {"ENOTDIR", ENOTDIR, 3},
        {"ENAMETOOLONG", ENAMETOOLONG, 206},
        {"ELOOP", ELOOP, 1921},
        {"ENXIO on a device", ENXIO, 2},
        {"ENXIO on a FIFO", ENXIO, 233, 2, true},
        {"EPIPE", EPIPE, 232},
        {"ETXTBSY", ETXTBSY, 32},
        {"EACCES", EACCES, 5},
        {"EPERM", EPERM, 5},
        {"EISDIR", EISDIR, 5},
        {"EROFS", EROFS, 19},
        {"EEXIST", EEXIST, 80},
        {"EBADF", EBADF, 6},
        {"ENOMEM", ENOMEM, 8},
        {"EAGAIN", EAGAIN, 8},
        {"EMFILE", EMFILE, 4},
        {"ENFILE", ENFILE, 4},
        {"ENOSPC", ENOSPC, 112},
        {"EDQUOT", EDQUOT, 112},
        {"EFBIG", EFBIG, 112},
        {"EINVAL", EINVAL, 87},
        {"EIO", EIO, 1117},
        {"one the table does not name", EXDEV, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(posix_layer::errorFromErrno(c.error, c.notFound, c.onPipe), c.code) << c.label;
        // 12345 is no row's code, so a setter that stored nothing would fail, even for errno 0,
        // which must overwrite it with 0.
        SetLastError(12345);
        posix_layer::setLastErrorFromErrno(c.error, c.notFound, c.onPipe);
        EXPECT_EQ(GetLastError(), c.code) << c.label;
    }
}

} // namespace
