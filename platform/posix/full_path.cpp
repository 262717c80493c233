// GetFullPathNameA and the current directory of the POSIX layer, in backslash form.
#include "platform/posix/full_path.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/posix/current_directory.h"
#include "platform/posix/errors.h"
#include "platform/posix/mechanisms/entry.h"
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

namespace {

bool plainComponent(const char* from, size_t start, size_t end) {
    const size_t size = end - start;
    return size != 0 &&
           !(from[start] == '.' && (size == 1 || (size == 2 && from[start + 1] == '.')));
}

} // namespace

bool copyPlainComponents(const char* from, size_t count, char* to, char separator, bool slashes,
                         size_t& lastStart) {
    size_t start = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, most of them holding one separator or none: past the last whole
    // block, the last sixteen bytes are taken again with the ones already seen masked off, so
    // that no byte outside the name is read. A name shorter than a block takes the loop below.
    if (count >= 16) {
        const __m128i backslashes = _mm_set1_epi8('\\');
        const __m128i forwardSlashes = _mm_set1_epi8('/');
        const __m128i separators = _mm_set1_epi8(separator);
        for (size_t at = 0; at < count;) {
            const size_t block = at + 16 <= count ? at : count - 16;
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + block));
            const __m128i slashed = _mm_cmpeq_epi8(bytes, forwardSlashes);
            if (!slashes && _mm_movemask_epi8(slashed) != 0) return false;
            const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, backslashes), slashed);
            const unsigned all = unsigned(_mm_movemask_epi8(found));
            // The bytes seen already are rewritten as well, with the same separators.
            if (all != 0)
                bytes =
                    _mm_or_si128(_mm_andnot_si128(found, bytes), _mm_and_si128(found, separators));
            for (unsigned bits = all & (0xFFFFu << (at - block)); bits != 0; bits &= bits - 1) {
                const size_t end = block + size_t(std::countr_zero(bits));
                if (!plainComponent(from, start, end)) return false;
                start = end + 1;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + block), bytes);
            at = block + 16;
        }
        lastStart = start;
        return plainComponent(from, start, count);
    }
#endif
    for (size_t at = 0; at < count; ++at) {
        const char c = from[at];
        if (!isSeparator(c)) {
            to[at] = c;
            continue;
        }
        if (c == '/' && !slashes) return false;
        if (!plainComponent(from, start, at)) return false;
        to[at] = separator;
        start = at + 1;
    }
    lastStart = start;
    return plainComponent(from, start, count);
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
    return posix::entry(DWORD(0), [&]() -> DWORD {
        // Windows fails a missing or empty name without saying why: last-error keeps its value.
        if (!fileName || fileName[0] == '\0') return 0;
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
                                           true, lastStart)) {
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
    });
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    return posix::entry(DWORD(0), [&]() -> DWORD {
        std::string current;
        if (!posix::currentDirectoryPath(current)) return 0;
        return posix::copyOut(current, bufferLength, buffer);
    });
}

BOOL SetCurrentDirectoryA(LPCSTR pathName) {
    return posix::entry(FALSE, [&] {
        if (!pathName || pathName[0] == '\0') return posix::fail(FALSE, ERROR_INVALID_NAME);
        posix::NameLookup name;
        name.resolve(pathName);
        DWORD refusal = name.verdict(posix::NameLookup::Intent::enter);
        int fd = -1;
        if (refusal == ERROR_SUCCESS) {
            fd = ::openat(name.directory(), name.path(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) refusal = posix::errorFromErrno(errno);
        }
        if (refusal != ERROR_SUCCESS) return posix::fail(FALSE, refusal);
        // The name as typed, made full and folded: Windows keeps it, letter case and all.
        std::string full;
        if (!posix::fullPathOf(pathName, full)) full.clear();
        if (full.size() > 1 && full.back() == '\\') full.pop_back();
        if (const int error = posix::enterWorkingDirectory(fd, std::move(full))) {
            posix::setLastErrorFromErrno(error);
            return FALSE;
        }
        // Relative names mean something else from here on, on every thread.
        posix::noteChange();
        return TRUE;
    });
}
