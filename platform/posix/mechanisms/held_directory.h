// Mechanism: the current directory as the process holds it, an open descriptor and the name it
// reports, and the full paths made against it. No Win32 family lives here.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "platform/posix/mechanisms/directory_entries.h"

namespace posix_layer {

// One current directory. Names below it are looked up relative to `fd`, so that neither a path
// longer than the kernel takes, nor an ancestor the user may not search, nor a rename of the
// directory (which Windows forbids while it is in use) changes what they name.
struct WorkingDirectory {
    // `readable`: `descriptor` was opened for reading, so that list() can read through it.
    WorkingDirectory(int descriptor, std::string name, int nameError, bool readable = false);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // The descriptor to pass to the *at calls: the directory itself, or the process's own
    // current directory when it could not be opened.
    int at() const;

    // The directory's listing read through `fd` itself, each name given to `take` until it
    // returns true: for when no descriptor is left to open a listing with. One reader at a time.
    // 0, or the errno that kept it from being read (EBADF when `fd` cannot be read).
    template <class Take> int list(Take&& take) const;

    const int fd;           // -1 when the directory could not be opened
    const std::string path; // full name in backslash form, as the layer reports it; may be empty
    const int pathError;    // errno when `path` could not be read, else 0
    const bool pathHasWildcards; // a wildcard, DOS ones included, which no Windows name holds
    const bool readable;

  private:
    mutable std::mutex listing; // the offset of `fd` is shared by every reader
};

template <class Take> int WorkingDirectory::list(Take&& take) const {
    if (!readable) return EBADF;
    std::lock_guard<std::mutex> guard(listing);
    if (::lseek(fd, 0, SEEK_SET) != 0) return errno;
    DirectoryEntries entries(fd);
    while (const char* name = entries.next())
        if (take(name)) break;
    return entries.error();
}

namespace heldDirectory {

// How many uses of the directory (DirectoryUse) this thread is within.
inline thread_local unsigned useDepth = 0;
// Who may touch what this thread keeps of the directory: nobody (0), this thread within a use
// (1), or a thread letting go of it (2); null until the thread first takes it.
inline thread_local std::atomic<int>* ownClaim = nullptr;
// The ways into and out of a use that the inline ones leave to a call: the first use of a thread,
// a claim held by a thread letting go, and a directory replaced during the use.
void beginUse();
void endUse();

// Moves on with every replacement of the directory, under its lock; 0 until the first is open.
inline std::atomic<uint64_t> generation{0};
// The generation of the directory this thread last took, and where its reference is kept.
// Trivial, so that reading them costs no call and nothing runs at the thread's end.
inline thread_local uint64_t seenGeneration = 0;
inline thread_local const std::shared_ptr<const WorkingDirectory>* seenCurrent = nullptr;

// Takes this thread's reference to the directory in force.
const std::shared_ptr<const WorkingDirectory>& takeCurrent();

// Odd while a thread is entering another directory, when the process's own current directory
// and the one published may differ; moves on twice with every attempt.
inline std::atomic<uint64_t> entering{0};

// Read before a call takes the directory in force, for mayNameProcessDirectory() and
// stillEntered().
inline uint64_t enteringStamp() {
    return entering.load(std::memory_order_seq_cst);
}

// Whether that call may make its *at calls name the process's own current directory instead of
// the directory's descriptor: the kernel then looks no descriptor up (which in a process of
// several threads also counts a reference to it) on every look. True unless a thread was
// entering another directory when `stamp` was read; stillEntered(stamp) is then to be checked
// after the *at call. A change completed before the stamp is in force already when the directory
// is taken, and one begun after it fails the check.
inline bool mayNameProcessDirectory(uint64_t stamp) {
    return (stamp & 1) == 0;
}

// After such a call: false when a change of directory may have overlapped it, so that it named
// another directory and must be made again with the descriptor.
inline bool stillEntered(uint64_t stamp) {
    return entering.load(std::memory_order_seq_cst) == stamp;
}

} // namespace heldDirectory

// While one lives on a thread, the directory that thread takes stays open for it. Once none
// does, a directory that another thread has replaced is let go of at once, as Windows closes
// its handle to it, even by a thread that makes no call again: either the thread lets go at the
// end of its use, or the thread that replaced it does, for a thread in no use. Throws bad_alloc.
// Inline, as every look makes two or three.
class DirectoryUse {
  public:
    DirectoryUse() {
        if (heldDirectory::useDepth == 0) {
            std::atomic<int>* claim = heldDirectory::ownClaim;
            int idle = 0;
            if (claim == nullptr ||
                !claim->compare_exchange_strong(idle, 1, std::memory_order_acquire)) [[unlikely]]
                heldDirectory::beginUse();
        }
        ++heldDirectory::useDepth;
    }
    ~DirectoryUse() {
        if (--heldDirectory::useDepth != 0) return;
        // Sequentially consistent, against a thread replacing the directory meanwhile: either it
        // sees this thread in no use, or this thread sees the replacement.
        heldDirectory::ownClaim->store(0);
        if (heldDirectory::generation.load() != heldDirectory::seenGeneration) [[unlikely]]
            heldDirectory::endUse();
    }
    DirectoryUse(const DirectoryUse&) = delete;
    DirectoryUse& operator=(const DirectoryUse&) = delete;
};

// The directory in force; opened when the process starts. Never null. Throws bad_alloc. Asked
// for within a DirectoryUse, for which the reference stays good. Every name the layer is given
// asks for it, so a thread keeps the one it last saw and takes the lock only once the directory
// has been replaced. Inline, as every look asks for it.
inline const std::shared_ptr<const WorkingDirectory>& workingDirectory() {
    const uint64_t generation = heldDirectory::generation.load(std::memory_order_acquire);
    if (generation != 0 && generation == heldDirectory::seenGeneration)
        return *heldDirectory::seenCurrent;
    return heldDirectory::takeCurrent();
}

// Makes the directory open as `fd` the current one, the process's own included, known by `path`
// (by the system's name for it when empty): entered, named and published under one lock, so that
// of two threads changing it at once, the name and the descriptor in force are always the same
// call's. Takes the descriptor over, also when it fails or throws bad_alloc. 0, or the errno
// that kept the directory from being entered.
int enterWorkingDirectory(int fd, std::string path);

// The current directory's full path; false with last-error set when it has none.
bool currentDirectoryPath(std::string& result);

// The full path of a non-empty `name`, in backslash form, exactly as GetFullPathNameA gives it:
// folded against the current directory unless it starts at the root. False, with last-error
// set, when the current directory cannot be read. Throws bad_alloc.
bool fullPathOf(const char* name, std::string& result);

} // namespace posix_layer
