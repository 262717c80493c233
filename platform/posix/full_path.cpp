// GetFullPathNameA and the current directory of the POSIX layer, in backslash form.
#include "platform/posix/full_path.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/call_count.h"
#include "platform/posix/current_directory.h"
#include "platform/posix/errors.h"
#include "platform/posix/name_lookup.h"
#include "platform/posix/recent_lookup.h"

namespace posix {
namespace {

bool currentDirectoryPath(std::string& result) {
    const WorkingDirectory& current = *workingDirectory();
    if (current.path.empty()) {
        setLastErrorFromErrno(current.pathError, ERROR_PATH_NOT_FOUND);
        return false;
    }
    result = current.path;
    return true;
}

// A folded path being built in a caller's fixed buffer: every name the watch looks at is
// folded on every pass, and most fit a few hundred bytes without a heap string.
class FixedText {
  public:
    FixedText(char* storage, size_t room) : data(storage), capacity(room) {}
    size_t size() const { return length; }
    char back() const { return data[length - 1]; }
    bool overflowed() const { return overflow; }
    size_t find_last_of(char c) const {
        const void* found = memrchr(data, c, length);
        return found ? size_t(static_cast<const char*>(found) - data) : std::string::npos;
    }
    void resize(size_t shorter) { length = shorter; }
    void append(const char* text, size_t count) {
        if (overflow || count > capacity - length) {
            overflow = true;
            return;
        }
        std::memcpy(data + length, text, count);
        length += count;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    FixedText& operator+=(char c) {
        append(&c, 1);
        return *this;
    }

  private:
    char* data;
    size_t capacity;
    size_t length = 0;
    bool overflow = false;
};

// Appends one component to a folded path, resolving `.` and `..` as it goes; the root (a single
// backslash) is never climbed above.
template <class Text> void appendComponent(Text& folded, const char* begin, size_t length) {
    if (length == 1 && begin[0] == '.') return;
    if (length == 2 && begin[0] == '.' && begin[1] == '.') {
        size_t last = folded.find_last_of('\\');
        folded.resize(last == 0 ? 1 : last);
        return;
    }
    if (folded.back() != '\\') folded += '\\';
    folded.append(begin, length);
}

template <class Text> void appendComponents(Text& folded, const char* text, size_t length) {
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

// `folded` is empty on entry.
template <class Text>
void foldInto(const char* name, std::string_view currentDirectory, Text& folded) {
    folded.append(isSeparator(name[0]) ? std::string_view("\\") : currentDirectory);
    if (folded.size() == 0) return; // no room even for that
    const size_t length = std::strlen(name);
    appendComponents(folded, name, length);
    // A name ending in a separator names a directory, and the full path says so.
    if (isSeparator(name[length - 1]) && folded.back() != '\\') folded += '\\';
}

// Returns what the Win32 size convention asks for: the length without the NUL when `text` fits,
// the size with the NUL (and the buffer untouched) when it does not.
DWORD copyOut(std::string_view text, DWORD bufferLength, LPSTR buffer) {
    if (!buffer || text.size() >= bufferLength) return DWORD(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return DWORD(text.size());
}

// GetFullPathNameA's result once the full path is known, its last component at `leafAt` when
// the caller knows where.
DWORD giveFullPath(std::string_view full, DWORD bufferLength, LPSTR buffer, LPSTR* filePart,
                   size_t leafAt = std::string_view::npos) {
    // No MAX_PATH limit, unlike Windows' A version: the caller can always ask again with the
    // size returned, as with the W version.
    DWORD written = copyOut(full, bufferLength, buffer);
    if (written == full.size() && filePart) {
        // Purely textual, as on Windows: a name ending in a separator has no file part.
        if (leafAt == std::string_view::npos) leafAt = full.rfind('\\') + 1;
        *filePart = full.back() == '\\' ? nullptr : buffer + leafAt;
    }
    return written;
}

} // namespace

void foldName(const char* name, std::string_view currentDirectory, std::string& result) {
    result.clear();
    foldInto(name, currentDirectory, result);
}

bool copyPlainComponents(const char* from, size_t count, char* to, char separator,
                         size_t& lastStart) {
    // Whole, then the separators rewritten: the library's copy and search take a vector at a
    // time where a loop takes a byte. Names come with backslashes by the time they are looked
    // at; slashes take the loop.
    std::memcpy(to, from, count);
    auto plain = [from](size_t start, size_t end) {
        const size_t size = end - start;
        return size != 0 &&
               !(from[start] == '.' && (size == 1 || (size == 2 && from[start + 1] == '.')));
    };
    const char* const end = from + count;
    size_t start = 0;
    if (!std::memchr(from, '/', count)) {
        while (const char* found =
                   static_cast<const char*>(std::memchr(from + start, '\\', count - start))) {
            const size_t at = size_t(found - from);
            if (!plain(start, at)) return false;
            to[at] = separator;
            start = at + 1;
        }
    } else {
        for (const char* at = from; at < end; ++at) {
            if (!isSeparator(*at)) continue;
            if (!plain(start, size_t(at - from))) return false;
            to[at - from] = separator;
            start = size_t(at - from) + 1;
        }
    }
    lastStart = start;
    return plain(start, count);
}

bool fullPathOf(const char* name, std::string& result) {
    std::string current;
    if (!isSeparator(name[0]) && !currentDirectoryPath(current)) return false;
    foldName(name, current, result);
    return true;
}

} // namespace posix

namespace posix {
namespace {

// The full path of a relative name is remembered, so that a lookup of it by the next call means
// what the relative name meant, even where the directory's name no longer leads to it.
DWORD giveFullPathOfRelative(std::string_view full, DWORD bufferLength, LPSTR buffer,
                             LPSTR* filePart, uint64_t changesBefore,
                             size_t leafAt = std::string_view::npos) {
    const DWORD written = giveFullPath(full, bufferLength, buffer, filePart, leafAt);
    if (written == full.size()) rememberRelative(full, changesBefore);
    return written;
}

} // namespace
} // namespace posix

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    posix::beginCall();
    // Windows fails a missing or empty name without saying why: last-error keeps its value.
    if (!fileName || fileName[0] == '\0') return 0;
    try {
        const uint64_t changesBefore = posix::changeCount();
        const std::shared_ptr<const posix::WorkingDirectory>& current = posix::workingDirectory();
        if (!posix::isSeparator(fileName[0]) && current->path.empty()) {
            posix::setLastErrorFromErrno(current->pathError, ERROR_PATH_NOT_FOUND);
            return 0;
        }
        char local[1024];
        // Most names need no folding: their components are copied after the directory's.
        const bool absolute = posix::isSeparator(fileName[0]);
        const std::string_view prefix = absolute ? std::string_view("\\") : current->path;
        const size_t skip = absolute ? 1 : 0;
        const size_t nameLength = std::strlen(fileName);
        const size_t at = prefix.size() + (prefix.size() > 1 ? 1 : 0); // a root's own separator
        size_t lastStart = 0;
        if (at + nameLength - skip < sizeof local) {
            std::memcpy(local, prefix.data(), prefix.size());
            local[at - 1] = '\\';
            if (posix::copyPlainComponents(fileName + skip, nameLength - skip, local + at, '\\',
                                           lastStart)) {
                const std::string_view full(local, at + nameLength - skip);
                if (absolute)
                    return posix::giveFullPath(full, bufferLength, buffer, filePart,
                                               at + lastStart);
                return posix::giveFullPathOfRelative(full, bufferLength, buffer, filePart,
                                                     changesBefore, at + lastStart);
            }
        }
        posix::FixedText folded(local, sizeof local);
        posix::foldInto(fileName, current->path, folded);
        std::string spilled;
        std::string_view full(local, folded.size());
        if (folded.overflowed()) {
            posix::foldName(fileName, current->path, spilled);
            full = spilled;
        }
        if (absolute) return posix::giveFullPath(full, bufferLength, buffer, filePart);
        return posix::giveFullPathOfRelative(full, bufferLength, buffer, filePart, changesBefore);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    posix::beginCall();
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
    posix::beginCall();
    if (!pathName || pathName[0] == '\0') {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    try {
        posix::NameLookup name;
        name.resolve(pathName);
        DWORD refusal = name.verdict(posix::NameLookup::Intent::enter);
        int fd = -1;
        if (refusal == ERROR_SUCCESS) {
            fd = ::openat(name.directory(), name.path(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) refusal = posix::errorFromErrno(errno);
        }
        if (refusal != ERROR_SUCCESS) {
            SetLastError(refusal);
            return FALSE;
        }
        // The name as typed, made full and folded: Windows keeps it, letter case and all.
        std::string full;
        if (!posix::fullPathOf(pathName, full)) full.clear();
        if (full.size() > 1 && full.back() == '\\') full.pop_back();
        if (const int error = posix::enterWorkingDirectory(fd, std::move(full))) {
            posix::setLastErrorFromErrno(error);
            return FALSE;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Relative names mean something else from here on, on every thread.
    posix::noteChange();
    return TRUE;
}
