// The layer's current directory: a descriptor held open, as Windows holds its handle to it.
#include "platform/posix/current_directory.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace posix {
namespace {

struct State {
    std::mutex lock;
    std::shared_ptr<const WorkingDirectory> current;
};

// Built on first use: other files' static initialisers may ask for full paths.
State& state() {
    static State* instance = new State; // never destroyed: threads may outlive static teardown
    return *instance;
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
    const int fd = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string name;
    const int error = readSystemName(name) ? 0 : errno;
    return std::make_shared<const WorkingDirectory>(fd, std::move(name), error);
}

// Opened before main, so that a rename of the starting directory is seen through.
[[maybe_unused]] const bool openedAtStart = (workingDirectory(), true);

} // namespace

WorkingDirectory::WorkingDirectory(int descriptor, std::string name, int nameError)
    : fd(descriptor), path(std::move(name)), pathError(nameError) {}

WorkingDirectory::~WorkingDirectory() {
    if (fd >= 0) ::close(fd);
}

int WorkingDirectory::at() const {
    return fd >= 0 ? fd : AT_FDCWD;
}

std::shared_ptr<const WorkingDirectory> workingDirectory() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.current) s.current = openProcessDirectory();
    return s.current;
}

void replaceWorkingDirectory(int fd, std::string path) {
    std::shared_ptr<const WorkingDirectory> next;
    try {
        // The system's own name, unless it cannot give one.
        std::string systemName;
        if (readSystemName(systemName)) path = std::move(systemName);
        next = std::make_shared<const WorkingDirectory>(fd, std::move(path), 0);
    } catch (...) {
        ::close(fd);
        throw;
    }
    State& s = state();
    std::shared_ptr<const WorkingDirectory> previous;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        previous = std::move(s.current);
        s.current = std::move(next);
    }
    // The old descriptor closes here, outside the lock, once no lookup still uses it.
}

} // namespace posix
