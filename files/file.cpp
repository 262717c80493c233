// Name resolution for File.
#include "files/file.h"

#include <cstdint>
#include <cstring>

namespace {

// Room after the full path for a stored last component of up to MAX_PATH - 1 bytes, so that the
// resolved path is composed in the same buffer and copied once, into the path's String.
constexpr uint32_t composeRoom = MAX_PATH;

// A byte buffer on the stack for the common short path, in a block of its own for a longer one.
class PathBuffer {
  public:
    PathBuffer() = default;
    ~PathBuffer() {
        if (block != nullptr) freeBlock(block);
    }
    PathBuffer(const PathBuffer&) = delete;
    PathBuffer& operator=(const PathBuffer&) = delete;

    // At least `size` bytes; what was held before is dropped.
    char* reserve(uint32_t size) {
        if (size <= sizeof local) return local;
        freeBlock(block);
        block = static_cast<char*>(allocBlock(size));
        return block;
    }

  private:
    char local[MAX_PATH + composeRoom];
    char* block = nullptr;
};

// The full path of `name` (backslash separators) in `storage`, with `composeRoom` bytes to spare
// after it; null when the call failed and left the buffer undefined. `fullLength` receives the
// length the call reported, and `fileOffset` the offset of the last component, or -1 when the
// path ends in a separator.
char* fullPathOf(const char* name, PathBuffer& storage, int32_t& fullLength, int32_t& fileOffset) {
    // Most paths fit in MAX_PATH; a longer one is asked for again with the size the call
    // reported, so that a deep path is watched like any other.
    uint32_t size = MAX_PATH;
    for (int attempt = 0; attempt < 4; ++attempt) {
        char* buffer = storage.reserve(size + composeRoom);
        char* filePart = nullptr;
        DWORD result = GetFullPathNameA(name, size, buffer, &filePart);
        if (result != 0 && result < size) {
            fullLength = int32_t(result);
            fileOffset = filePart != nullptr ? int32_t(filePart - buffer) : -1;
            return buffer;
        }
        if (result == 0) return nullptr; // last-error says why, if the call set it
        size = result;                   // the size needed, NUL included
    }
    return nullptr;
}

// `name` with backslash separators: itself when it holds no slash, else a copy in `storage`.
// `length` receives its length.
const char* backslashed(const char* name, PathBuffer& storage, int32_t& length) {
    length = int32_t(std::strlen(name));
    const void* slash = std::memchr(name, '/', size_t(length));
    if (slash == nullptr) return name;
    char* copy = storage.reserve(uint32_t(length) + 1);
    std::memcpy(copy, name, size_t(length) + 1);
    const int32_t first = int32_t(static_cast<const char*>(slash) - name);
    replaceChar(copy + first, length - first, '/', '\\');
    return copy;
}

// A stored name is most often 8 to 16 bytes long: moved as two words that may overlap, without
// the call or the string instruction a copy of any length takes.
void copyName(char* to, const char* from, size_t count) {
    if (count >= 8 && count <= 16) [[likely]] {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
        return;
    }
    std::memcpy(to, from, count);
}

} // namespace

// Branches marked unlikely are those an idle watch's look never takes, so that the compiler lays
// the look's road out as one run of code.
File::File(const char* name) {
    PathBuffer fullStorage;
    int32_t fullLength = 0;
    int32_t fileOffset = -1;
    // Windows fails some names (an empty one) without setting last-error at all.
    SetLastError(ERROR_SUCCESS);
    // The call takes either separator and gives backslashes, except in a name that opens with
    // two separators (a device or share), where the kind may matter: that one goes in with
    // backslashes, as the name it keeps would be.
    PathBuffer copyStorage;
    const char* typed = name;
    int32_t nameLength = -1;
    const bool twoSeparators =
        (name[0] == '/' || name[0] == '\\') && (name[1] == '/' || name[1] == '\\');
    if (twoSeparators) [[unlikely]]
        typed = backslashed(name, copyStorage, nameLength);
    char* full = fullPathOf(typed, fullStorage, fullLength, fileOffset);
    if (full == nullptr) [[unlikely]] {
        // Nothing defined came back: keep the name as typed, with backslash separators.
        resolveError = GetLastError();
        if (nameLength < 0) typed = backslashed(name, copyStorage, nameLength);
        path = new String(typed, 0, nameLength);
        return;
    }

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(full, &found);
    if (search == INVALID_HANDLE_VALUE) [[unlikely]] {
        resolveError = GetLastError();
        path = new String(full, 0, fullLength);
        return;
    }
    FindClose(search);
    if (fileOffset < 0) [[unlikely]] {
        path = new String(full, 0, fullLength);
        return;
    }
    // The directory part as typed, the last component as stored: the stored name replaces the
    // typed one in place, and the buffer keeps room for any name the search can report.
    const size_t storedLength = std::strlen(found.cFileName);
    copyName(full + fileOffset, found.cFileName, storedLength);
    path = new StringBuffer(full, 0, fileOffset + int32_t(storedLength));
}

File::~File() {
    if (path != nullptr) delete path;
}
