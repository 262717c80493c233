// Mechanism: a descriptor owned by one scope and closed when it ends, so that an exception thrown
// while it is open (an allocation that fails) cannot leave it behind. No Win32 family lives here.
#pragma once

#include <cerrno>
#include <unistd.h>

namespace posix_layer {

class Descriptor {
  public:
    Descriptor() = default;
    // Takes `fd` over; a negative value holds nothing.
    explicit Descriptor(int taken) : fd(taken) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd; }
    bool valid() const { return fd >= 0; }
    // Closes what it holds and takes `next` over. errno is left as the call that made `next` set
    // it, for the caller to read.
    void reset(int next = -1) {
        if (fd >= 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
        }
        fd = next;
    }
    // Gives the descriptor up to the caller, who closes it.
    int release() {
        const int kept = fd;
        fd = -1;
        return kept;
    }

  private:
    int fd = -1;
};

} // namespace posix_layer
