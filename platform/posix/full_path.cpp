// GetFullPathNameA and the current directory of the POSIX layer, in backslash form.
#include "platform/posix/full_path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/current_directory.h"
#include "platform/posix/errors.h"
#include "platform/posix/name_lookup.h"

namespace posix {
namespace {

bool currentDirectoryPath(std::string& result) {
    std::shared_ptr<const WorkingDirectory> current = workingDirectory();
    if (current->path.empty()) {
        setLastErrorFromErrno(current->pathError, ERROR_PATH_NOT_FOUND);
        return false;
    }
    result = current->path;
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

void foldName(const char* name, std::string_view currentDirectory, std::string& result) {
    std::string folded(isSeparator(name[0]) ? std::string_view("\\") : currentDirectory);
    const size_t length = std::strlen(name);
    appendComponents(folded, name, length);
    // A name ending in a separator names a directory, and the full path says so.
    if (isSeparator(name[length - 1]) && folded.back() != '\\') folded += '\\';
    result = std::move(folded);
}

bool fullPathOf(const char* name, std::string& result) {
    std::string current;
    if (!isSeparator(name[0]) && !currentDirectoryPath(current)) return false;
    foldName(name, current, result);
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
        posix::NameLookup name;
        DWORD refusal = ERROR_SUCCESS;
        switch (name.resolve(pathName)) {
        case posix::NameLookup::Outcome::found:
            // The name is there, but not a directory; as a directory name (with a trailing
            // separator) Windows calls it invalid.
            if (!S_ISDIR(name.info().st_mode))
                refusal = name.endsInSeparator() ? ERROR_INVALID_NAME : ERROR_DIRECTORY;
            break;
        default:
            refusal = name.missCode();
            break;
        }
        int fd = -1;
        if (refusal == ERROR_SUCCESS) {
            fd = ::openat(name.directory(), name.path(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            // The process's own directory follows, for what the layer does not cover.
            if (fd < 0 || ::fchdir(fd) != 0) refusal = posix::errorFromErrno(errno);
        }
        if (refusal != ERROR_SUCCESS) {
            if (fd >= 0) ::close(fd);
            SetLastError(refusal);
            return FALSE;
        }
        // The lexical name, should the system be unable to give its own.
        std::string full;
        if (!posix::fullPathOf(pathName, full)) full.clear();
        if (full.size() > 1 && full.back() == '\\') full.pop_back();
        posix::replaceWorkingDirectory(fd, std::move(full));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}
