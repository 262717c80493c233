// Directories and files made with mkdir and open, the calls the Linux layer itself uses.
#include "tests/support/file_making.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Directories, file contents, modes and sizes are set by direct system calls, and a failure ends
// here as a std::runtime_error naming the action, the path and the errno text. Because errno is
// read here, a caller must not let another call change it first.
[[noreturn]] void refused(const char* what, const std::string& path) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

} // namespace

void makeOneDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) refused("cannot make directory", path);
}

void writeWholeFile(const std::string& path, const std::string& contents) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) refused("cannot open", path);
    size_t done = 0;
    // One write may take only part of the data: of 10 bytes with 4 written, done becomes 4 and the
    // next call offers the other 6.
    while (done < contents.size()) {
        ssize_t written = write(fd, contents.data() + done, contents.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // close may overwrite errno, so the error from write is put back for the message.
            int error = errno;
            close(fd);
            errno = error;
            refused("cannot write", path);
        }
        done += size_t(written);
    }
    if (close(fd) != 0) refused("cannot close", path);
}

void setReadOnly(const std::string& path, bool readOnly) {
    if (chmod(path.c_str(), readOnly ? 0444 : 0666) != 0)
        refused("cannot change the mode of", path);
}

void setFileSize(const std::string& path, uint64_t size) {
    if (truncate(path.c_str(), off_t(size)) != 0) refused("cannot set the size of", path);
}

} // namespace testing_support
