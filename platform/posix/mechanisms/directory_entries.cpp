// Mechanism: directory reading with getdents64 into a buffer kept by the thread. No Win32
// family lives here.
#include "platform/posix/mechanisms/directory_entries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "platform/posix/mechanisms/descriptor.h"
#include "platform/posix/mechanisms/listed_match.h"
#include "platform/posix/mechanisms/system_calls.h"
#include "platform/posix/mechanisms/thread_slot.h"

namespace posix_layer {
namespace {

// As large as the C library's own, so a big directory takes no more calls than readdir would.
constexpr size_t bufferSize = 32768;

// Allocated on a thread's first read and kept until it ends; a reader started while another is
// still going on the same thread gets its own.
struct ThreadBuffer {
    ThreadBuffer() = default;
    ~ThreadBuffer() { delete[] storage; }
    ThreadBuffer(const ThreadBuffer&) = delete;
    ThreadBuffer& operator=(const ThreadBuffer&) = delete;
    char* storage = nullptr;
    bool inUse = false;
};

} // namespace

DirectoryEntries::DirectoryEntries(int descriptor)
    : fd(descriptor), buffer(nullptr), borrowed(false) {
    ThreadBuffer* mine = ThreadSlot<ThreadBuffer>::get();
    if (mine != nullptr && !mine->inUse) {
        if (mine->storage == nullptr) mine->storage = new (std::nothrow) char[bufferSize];
        if (mine->storage != nullptr) {
            mine->inUse = true;
            borrowed = true;
            buffer = mine->storage;
            return;
        }
    }
    buffer = new (std::nothrow) char[bufferSize];
    // Without room to read into, the read fails as the system's own would: the caller holds a
    // descriptor that a thrown exception would leave open.
    if (buffer == nullptr) {
        failure = ENOMEM;
        ended = true;
    }
}

DirectoryEntries::~DirectoryEntries() {
    if (borrowed) {
        ThreadSlot<ThreadBuffer>::get()->inUse = false;
    } else {
        delete[] buffer;
    }
}

const char* DirectoryEntries::next() {
    while (offset >= filled) {
        if (ended) return nullptr;
        const ssize_t got = retryOnEintr([&] { return ::getdents64(fd, buffer, bufferSize); });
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

int weighListing(int folder, ListedMatch& match) {
    const Descriptor fd(openAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return errno;
    DirectoryEntries entries(fd.get());
    while (const char* name = entries.next())
        if (match.consider(name)) break;
    return entries.error();
}

} // namespace posix_layer
