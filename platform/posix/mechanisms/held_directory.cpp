// Mechanism: the held current directory, a descriptor kept open as Windows keeps its handle to
// it. No Win32 family lives here.
#include "platform/posix/mechanisms/held_directory.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/mechanisms/allocation_failure.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/path_rules.h"
#include "platform/posix/mechanisms/process_end.h"
#include "platform/posix/mechanisms/process_object.h"
#include "platform/posix/mechanisms/system_calls.h"
#include "platform/posix/mechanisms/thread_slot.h"
#include "platform/win32.h"

namespace posix_layer {
namespace {

struct State {
    std::mutex lock;
    std::shared_ptr<const WorkingDirectory> current;
};

// Who may touch a thread's `Seen`: nobody, the thread itself (within a use), or a thread that
// has replaced the directory and lets go of the one this thread took.
enum : int { idle, inUse, lettingGo };

struct Seen;

// Every thread's `Seen`, so that a thread replacing the directory can let go of the old one for
// threads that make no call again.
struct Registry {
    std::mutex lock;
    Seen* first = nullptr;
};

Registry& registry() {
    static NeverDestroyed<Registry> instance; // threads may outlive static teardown
    return instance.get();
}

// The directory this thread last took from `State`; its generation is the thread's
// `seenGeneration`, which stops answering once the thread lets go of it at its end. `current`
// and `generation` are touched only by whoever holds `claim`.
struct Seen {
    Seen() {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        next = r.first;
        if (next != nullptr) next->previous = this;
        r.first = this;
    }
    ~Seen() {
        heldDirectory::seenGeneration = 0;
        heldDirectory::ownClaim = nullptr;
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        if (previous != nullptr) previous->next = next;
        if (next != nullptr) next->previous = previous;
        if (r.first == this) r.first = next;
    }
    Seen(const Seen&) = delete;
    Seen& operator=(const Seen&) = delete;
    std::shared_ptr<const WorkingDirectory> current;
    uint64_t generation = 0;
    std::atomic<int> claim{idle};
    Seen* previous = nullptr;
    Seen* next = nullptr;
};

// Within a use, this thread's `Seen` exists.
Seen& seenByThisThread() {
    return *ThreadSlot<Seen>::get();
}

// Lets go of `seen`'s directory when it is no longer the one in force, then of the claim on
// `seen` that the caller holds.
void letGoIfReplaced(Seen& seen) {
    std::shared_ptr<const WorkingDirectory> replaced;
    if (seen.current && seen.generation != heldDirectory::generation.load()) {
        replaced = std::move(seen.current);
        seen.current.reset();
    }
    seen.claim.store(idle);
}

// For every other thread in no use, the directory it took is let go of once replaced; a thread in
// a use lets go at its end, which sees the replacement (both sides are sequentially consistent).
void letOthersGo(const Seen* self) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (Seen* other = r.first; other != nullptr; other = other->next) {
        int expected = idle;
        if (other == self || !other->claim.compare_exchange_strong(expected, lettingGo)) continue;
        letGoIfReplaced(*other);
    }
}

// Built on first use: other files' static initialisers may ask for full paths.
State& state() {
    static NeverDestroyed<State> instance; // threads may outlive static teardown
    return instance.get();
}

// The system's name of the directory, in backslash form; errno is set when it has none
// (removed since it was entered), or none that can be read: ENAMETOOLONG for a name longer than
// the kernel gives, also where the C library's own walk up to the root is then refused, as
// Windows too fails a directory's name for its length alone.
bool readSystemName(std::string& result) {
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno == EACCES) errno = ENAMETOOLONG;
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    result = buffer.data();
    for (char& c : result)
        if (c == '/') c = '\\';
    return true;
}

std::shared_ptr<const WorkingDirectory> openProcessDirectory() {
    // Open for reading where it may be read, so that it can still be listed once no descriptor
    // is left to open a listing with; else only to look names up below it.
    int fd = openAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool readable = fd >= 0;
    if (!readable) fd = openAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string name;
    const int error = readSystemName(name) ? 0 : errno;
    return std::make_shared<const WorkingDirectory>(fd, std::move(name), error, readable);
}

// Opened before main, so that a rename of the starting directory is seen through. A process
// without memory for that much ends as it would for want of memory anywhere at start.
bool openAtStart() {
    unlessOutOfMemory(
        [] {
            const DirectoryUse use;
            workingDirectory();
        },
        [] { endProcess(ERROR_NOT_ENOUGH_MEMORY); });
    return true;
}
[[maybe_unused]] const bool openedAtStart = openAtStart();

} // namespace

WorkingDirectory::WorkingDirectory(int descriptor, std::string name, int nameError, bool isReadable)
    : fd(descriptor), path(std::move(name)), pathError(nameError),
      pathHasWildcards(path.find_first_of("*?<>\"") != std::string::npos),
      readable(isReadable && descriptor >= 0) {}

WorkingDirectory::~WorkingDirectory() {
    if (fd >= 0) ::close(fd);
}

int WorkingDirectory::at() const {
    return fd >= 0 ? fd : AT_FDCWD;
}

namespace heldDirectory {

void beginUse() {
    Seen* seen = ThreadSlot<Seen>::get();
    if (seen == nullptr) throw std::bad_alloc();
    // Only a thread letting go of this one's directory holds it otherwise, and only briefly.
    for (int expected = idle; !seen->claim.compare_exchange_weak(expected, inUse); expected = idle)
        ::sched_yield();
    ownClaim = &seen->claim;
}

// Replaced during the use, which has ended: let go now, unless the replacing thread is doing so.
void endUse() {
    Seen& seen = seenByThisThread();
    int expected = idle;
    if (seen.claim.compare_exchange_strong(expected, inUse)) letGoIfReplaced(seen);
}

const std::shared_ptr<const WorkingDirectory>& takeCurrent() {
    Seen& seen = seenByThisThread();
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.current) {
        s.current = openProcessDirectory();
        generation.fetch_add(1, std::memory_order_release);
    }
    seen.current = s.current;
    seenCurrent = &seen.current;
    seenGeneration = generation.load(std::memory_order_relaxed);
    seen.generation = seenGeneration;
    return seen.current;
}

} // namespace heldDirectory

int enterWorkingDirectory(int fd, std::string path) {
    if (ThreadSlot<Seen>::get() == nullptr) {
        ::close(fd);
        throw std::bad_alloc();
    }
    const DirectoryUse use;
    Seen& seen = seenByThisThread();
    State& s = state();
    std::shared_ptr<const WorkingDirectory> next;
    std::shared_ptr<const WorkingDirectory> previous;
    {
        // The process's directory, the name read from it and the one published change together:
        // another thread's change between them would pair one call's name with the other's
        // descriptor.
        std::lock_guard<std::mutex> guard(s.lock);
        // Odd from before the process's directory changes until the new one is published.
        struct Entering {
            Entering() { heldDirectory::entering.fetch_add(1, std::memory_order_seq_cst); }
            ~Entering() { heldDirectory::entering.fetch_add(1, std::memory_order_seq_cst); }
            Entering(const Entering&) = delete;
            Entering& operator=(const Entering&) = delete;
        } entering;
        if (::fchdir(fd) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        next = unlessOutOfMemory(
            [&] {
                // Windows reports the directory by the name it was entered by, letter case and
                // all; the system's own name is for when there is none.
                int error = 0;
                if (path.empty() && !readSystemName(path)) error = errno;
                return std::make_shared<const WorkingDirectory>(fd, std::move(path), error);
            },
            [] { return std::shared_ptr<const WorkingDirectory>(); });
        if (!next) {
            // Back to the directory still in force, so that the process and the layer agree.
            if (s.current && s.current->fd >= 0) {
                [[maybe_unused]] const int restored = ::fchdir(s.current->fd);
            }
            ::close(fd);
            throw std::bad_alloc();
        }
        previous = std::move(seen.current);
        seen.current = next;
        std::swap(s.current, next);
        heldDirectory::seenCurrent = &seen.current;
        heldDirectory::seenGeneration =
            heldDirectory::generation.fetch_add(1, std::memory_order_seq_cst) + 1;
        seen.generation = heldDirectory::seenGeneration;
    }
    // The old descriptor closes outside the lock, once no thread holds it: those in no use let
    // go here, the others at the end of their use.
    letOthersGo(&seen);
    return 0;
}

bool currentDirectoryPath(std::string& result) {
    const DirectoryUse use;
    const WorkingDirectory& current = *workingDirectory();
    if (current.path.empty()) {
        setLastErrorFromErrno(current.pathError, ERROR_PATH_NOT_FOUND);
        return false;
    }
    result = current.path;
    return true;
}

bool fullPathOf(const char* name, std::string& result) {
    std::string current;
    if (!isSeparator(name[0]) && !currentDirectoryPath(current)) return false;
    foldName(name, current, result);
    return true;
}

} // namespace posix_layer
