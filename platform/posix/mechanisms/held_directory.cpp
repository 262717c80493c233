// Mechanism: the held current directory, a descriptor kept open as Windows keeps its handle to
// it. No Win32 family lives here.
#include "platform/posix/mechanisms/held_directory.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <unistd.h>
#include <vector>

#include "platform/posix/mechanisms/allocation_failure.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/path_rules.h"
#include "platform/posix/mechanisms/process_object.h"
#include "platform/posix/mechanisms/system_calls.h"
#include "platform/posix/mechanisms/thread_slot.h"
#include "platform/win32.h"

namespace posix {
namespace {

struct State {
    std::mutex lock;
    std::shared_ptr<const WorkingDirectory> current;
};

// The directory this thread last took from `State`; its generation is the thread's
// `seenGeneration`, which stops answering once the thread lets go of it at its end.
struct Seen {
    Seen() = default;
    ~Seen() { heldDirectory::seenGeneration = 0; }
    Seen(const Seen&) = delete;
    Seen& operator=(const Seen&) = delete;
    std::shared_ptr<const WorkingDirectory> current;
};

Seen& seenByThisThread() {
    Seen* seen = ThreadSlot<Seen>::get();
    if (seen == nullptr) throw std::bad_alloc();
    return *seen;
}

// Built on first use: other files' static initialisers may ask for full paths.
State& state() {
    static NeverDestroyed<State> instance; // threads may outlive static teardown
    return instance.get();
}

// The system's name of the directory, in backslash form; errno is set when it has none
// (removed since it was entered).
bool readSystemName(std::string& result) {
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    result = buffer.data();
    for (char& c : result)
        if (c == '/') c = '\\';
    return true;
}

std::shared_ptr<const WorkingDirectory> openProcessDirectory() {
    const int fd = openAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string name;
    const int error = readSystemName(name) ? 0 : errno;
    return std::make_shared<const WorkingDirectory>(fd, std::move(name), error);
}

// Opened before main, so that a rename of the starting directory is seen through. A process
// without memory for that much ends as it would for want of memory anywhere at start.
bool openAtStart() {
    unlessOutOfMemory([] { workingDirectory(); }, [] { ExitProcess(ERROR_NOT_ENOUGH_MEMORY); });
    return true;
}
[[maybe_unused]] const bool openedAtStart = openAtStart();

} // namespace

WorkingDirectory::WorkingDirectory(int descriptor, std::string name, int nameError)
    : fd(descriptor), path(std::move(name)), pathError(nameError),
      pathHasWildcards(path.find_first_of("*?") != std::string::npos) {}

WorkingDirectory::~WorkingDirectory() {
    if (fd >= 0) ::close(fd);
}

int WorkingDirectory::at() const {
    return fd >= 0 ? fd : AT_FDCWD;
}

namespace heldDirectory {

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
    return seen.current;
}

} // namespace heldDirectory

int enterWorkingDirectory(int fd, std::string path) {
    Seen* seenHere = ThreadSlot<Seen>::get();
    if (seenHere == nullptr) {
        ::close(fd);
        throw std::bad_alloc();
    }
    Seen& seen = *seenHere;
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
            heldDirectory::generation.fetch_add(1, std::memory_order_release) + 1;
    }
    // The old descriptor closes here, outside the lock, unless another thread still holds it:
    // each lets go at its next call.
    return 0;
}

bool currentDirectoryPath(std::string& result) {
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

} // namespace posix
