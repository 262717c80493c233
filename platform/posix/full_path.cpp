// GetFullPathNameA and the current directory of the POSIX layer, in backslash form.
#include "platform/posix/full_path.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/errors.h"

namespace posix {
namespace {

// Windows keeps the current directory as process state rather than asking the system each time;
// so does the layer, which is the only one to change it (through SetCurrentDirectoryA).
struct CurrentDirectory {
    std::mutex lock;
    std::string path; // backslash form; valid when `known`
    bool known = false;
};

// Built on first use: other files' static initialisers may ask for full paths.
CurrentDirectory& currentDirectory() {
    static CurrentDirectory* instance = new CurrentDirectory; // never destroyed
    return *instance;
}

// The system's current directory in backslash form; errno is set when it is unreadable (removed,
// or a parent is not searchable).
bool readSystemDirectory(std::string& result) {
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

// Caller holds state.lock. Last-error is set on failure.
bool refresh(CurrentDirectory& state) {
    state.known = readSystemDirectory(state.path);
    if (!state.known) setLastErrorFromErrno(errno, ERROR_PATH_NOT_FOUND);
    return state.known;
}

bool currentDirectoryPath(std::string& result) {
    CurrentDirectory& state = currentDirectory();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.known && !refresh(state)) return false;
    result = state.path;
    return true;
}

// Appends one component to a folded path, resolving `.` and `..` as it goes; the root (a single
// backslash) is never climbed above.
void appendComponent(std::string& folded, const char* begin, size_t length) {
    if (length == 1 && begin[0] == '.') return;
    if (length == 2 && begin[0] == '.' && begin[1] == '.') {
        size_t last = folded.find_last_of('\\');
        folded.resize(last == 0 ? 1 : last);
        return;
    }
    if (folded.back() != '\\') folded += '\\';
    folded.append(begin, length);
}

void appendComponents(std::string& folded, const char* text, size_t length) {
    size_t start = 0;
    while (start < length) {
        if (isSeparator(text[start])) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < length && !isSeparator(text[end])) ++end;
        appendComponent(folded, text + start, end - start);
        start = end;
    }
}

// Returns what the Win32 size convention asks for: the length without the NUL when `text` fits,
// the size with the NUL (and the buffer untouched) when it does not.
DWORD copyOut(const std::string& text, DWORD bufferLength, LPSTR buffer) {
    if (!buffer || text.size() >= bufferLength) return DWORD(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return DWORD(text.size());
}

} // namespace

bool fullPathOf(const char* name, std::string& result) {
    std::string folded;
    if (isSeparator(name[0])) {
        folded = "\\";
    } else if (!currentDirectoryPath(folded)) {
        return false; // the current directory is kept folded already
    }
    const size_t length = std::strlen(name);
    appendComponents(folded, name, length);
    // A name ending in a separator names a directory, and the full path says so.
    if (isSeparator(name[length - 1]) && folded.back() != '\\') folded += '\\';
    result = std::move(folded);
    return true;
}

bool isFolded(const char* name) {
    if (name[0] != '\\') return false;
    const char* component = name + 1;
    for (const char* at = component;; ++at) {
        if (*at == '/') return false;
        if (*at == '\\' || *at == '\0') {
            const size_t length = size_t(at - component);
            if (length == 0) return *at == '\0' && at == name + 1; // only the root may be empty
            if (component[0] == '.' && (length == 1 || (length == 2 && component[1] == '.')))
                return false;
            if (*at == '\0') return true;
            component = at + 1;
        }
    }
}

std::string systemPath(std::string_view path) {
    std::string converted(path);
    for (char& c : converted)
        if (c == '\\') c = '/';
    return converted;
}

} // namespace posix

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    // Windows fails a missing or empty name without saying why: last-error keeps its value.
    if (!fileName || fileName[0] == '\0') return 0;
    std::string full;
    try {
        if (!posix::fullPathOf(fileName, full)) return 0;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    // No MAX_PATH limit, unlike Windows' A version: the caller can always ask again with the
    // size returned, as with the W version.
    DWORD written = posix::copyOut(full, bufferLength, buffer);
    if (written == full.size() && filePart) {
        // Purely textual, as on Windows: a name ending in a separator has no file part.
        *filePart = full.back() == '\\' ? nullptr : buffer + full.find_last_of('\\') + 1;
    }
    return written;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::string current;
    try {
        if (!posix::currentDirectoryPath(current)) return 0;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return posix::copyOut(current, bufferLength, buffer);
}

BOOL SetCurrentDirectoryA(LPCSTR pathName) {
    if (!pathName || pathName[0] == '\0') {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    try {
        std::string full;
        if (!posix::fullPathOf(pathName, full)) return FALSE;
        std::string target = posix::systemPath(full);
        const bool trailingSeparator = target.size() > 1 && target.back() == '/';
        if (trailingSeparator) target.pop_back();
        posix::CurrentDirectory& state = posix::currentDirectory();
        // Held across the change, so that no reader sees the old directory after chdir.
        std::lock_guard<std::mutex> guard(state.lock);
        if (::chdir(target.c_str()) != 0) {
            const int error = errno;
            struct stat info;
            if (error == ENOTDIR && ::lstat(target.c_str(), &info) == 0) {
                // The name is there, but not a directory; as a directory name (with a trailing
                // separator) Windows calls it invalid.
                SetLastError(trailingSeparator ? ERROR_INVALID_NAME : ERROR_DIRECTORY);
            } else if (error == ENOENT || error == ENOTDIR) {
                size_t slash = target.find_last_of('/');
                std::string parent = slash == 0 ? std::string("/") : target.substr(0, slash);
                bool parentIsDirectory =
                    (::stat)(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
                SetLastError(parentIsDirectory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
            } else {
                posix::setLastErrorFromErrno(error);
            }
            return FALSE;
        }
        // The system's own name for the new directory; the lexical one is kept only when the
        // system cannot give its own. Unknown meanwhile, in case the refresh runs out of memory.
        state.known = false;
        std::string refreshed;
        state.path = posix::readSystemDirectory(refreshed) ? refreshed : full;
        if (state.path.size() > 1 && state.path.back() == '\\') state.path.pop_back();
        state.known = true;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
