// Mechanism: the names in a directory, read straight from the system a buffer at a time: a name
// that is missing or in another letter case costs a directory read on every look, and the C
// library's stream would add its own descriptor checks and a buffer allocated per read. No Win32
// family lives here.
#pragma once

#include <cstddef>

namespace posix_layer {

class ListedMatch;

// Weighs the names that the directory open as `folder` (a descriptor that may be a path one)
// lists, in listing order, into `match` until it says nothing later can change its choice; 0, or
// the errno that kept the directory from being opened or read. The lookup's one way to a
// listing, in a file of its own: the tests take its place to hand the lookup listings no file
// system at hand holds.
int weighListing(int folder, ListedMatch& match);

class DirectoryEntries {
  public:
    // Reads the directory open for reading as `fd`, from its current offset; `fd` stays the
    // caller's.
    explicit DirectoryEntries(int fd);
    ~DirectoryEntries();
    DirectoryEntries(const DirectoryEntries&) = delete;
    DirectoryEntries& operator=(const DirectoryEntries&) = delete;

    // The next name, `.` and `..` included; null at the end, or when the read failed (error()
    // then holds the errno, ENOMEM when there was no room to read into). Good until the next
    // call.
    const char* next();
    int error() const { return failure; }

  private:
    int fd;
    char* buffer;
    bool borrowed; // the thread's buffer, rather than one of this reader's own
    size_t filled = 0;
    size_t offset = 0;
    int failure = 0;
    bool ended = false;
};

} // namespace posix_layer
