// Directory reading with getdents64 into a buffer kept by the thread.
#include "platform/posix/directory_entries.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <unistd.h>

namespace posix {
namespace {

// As large as the C library's own, so a big directory takes no more calls than readdir would.
constexpr size_t bufferSize = 32768;

// Allocated on a thread's first read and kept until it ends; a reader started while another is
// still going on the same thread gets its own.
struct ThreadBuffer {
    std::unique_ptr<char[]> storage;
    bool inUse = false;
};
thread_local ThreadBuffer threadBuffer;

} // namespace

DirectoryEntries::DirectoryEntries(int descriptor) : fd(descriptor) {
    ThreadBuffer& mine = threadBuffer;
    borrowed = !mine.inUse;
    if (borrowed) {
        if (!mine.storage) mine.storage.reset(new char[bufferSize]);
        mine.inUse = true;
        buffer = mine.storage.get();
    } else {
        buffer = new char[bufferSize];
    }
}

DirectoryEntries::~DirectoryEntries() {
    if (borrowed) {
        threadBuffer.inUse = false;
    } else {
        delete[] buffer;
    }
}

const char* DirectoryEntries::next() {
    while (offset >= filled) {
        if (ended) return nullptr;
        const ssize_t got = ::getdents64(fd, buffer, bufferSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) failure = errno;
            ended = true;
            return nullptr;
        }
        filled = size_t(got);
        offset = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
    offset += entry->d_reclen;
    return entry->d_name;
}

} // namespace posix
