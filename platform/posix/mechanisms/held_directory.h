// Mechanism: the current directory as the process holds it, an open descriptor and the name it
// reports, and the full paths made against it. No Win32 family lives here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace posix {

// One current directory. Names below it are looked up relative to `fd`, so that neither a path
// longer than the kernel takes, nor an ancestor the user may not search, nor a rename of the
// directory (which Windows forbids while it is in use) changes what they name.
struct WorkingDirectory {
    WorkingDirectory(int descriptor, std::string name, int nameError);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    // The descriptor to pass to the *at calls: the directory itself, or the process's own
    // current directory when it could not be opened.
    int at() const;

    const int fd;           // -1 when the directory could not be opened
    const std::string path; // full name in backslash form, as the layer reports it; may be empty
    const int pathError;    // errno when `path` could not be read, else 0
    const bool pathHasWildcards; // a `*` or `?` in `path`, which no Windows name holds
};

namespace heldDirectory {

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

// The directory in force; opened when the process starts. Never null. Throws bad_alloc.
// Every name the layer is given asks for it, so a thread keeps the one it last saw and takes
// the lock only once the directory has been replaced: the reference stays good until this
// thread's next call. Inline, as every look asks for it.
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

} // namespace posix
