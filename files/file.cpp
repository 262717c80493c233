// Name resolution for File.
#include "files/file.h"

#include <cstring>

namespace {

// The full path of `name` (backslash separators). Returns a block the caller frees, or null when
// the call failed and left the buffer undefined; `fullLength` receives the length the call
// reported, and `fileOffset` the offset of the last component, or -1 when the path ends in a
// separator.
char* fullPathOf(const char* name, int32_t& fullLength, int32_t& fileOffset) {
    // Most paths fit in MAX_PATH; a longer one is asked for again with the size the call
    // reported, so that a deep path is watched like any other.
    uint32_t size = MAX_PATH;
    for (int attempt = 0; attempt < 4; ++attempt) {
        char* buffer = static_cast<char*>(allocBlock(size));
        char* filePart = nullptr;
        DWORD result = GetFullPathNameA(name, size, buffer, &filePart);
        if (result != 0 && result < size) {
            fullLength = int32_t(result);
            fileOffset = filePart != nullptr ? int32_t(filePart - buffer) : -1;
            return buffer;
        }
        freeBlock(buffer);
        if (result == 0) return nullptr;
        size = result; // the size needed, NUL included
    }
    return nullptr;
}

} // namespace

File::File(const char* name) {
    int32_t nameLength = int32_t(std::strlen(name));
    char* copy = static_cast<char*>(allocBlock(uint32_t(nameLength) + 1));
    std::memcpy(copy, name, size_t(nameLength) + 1);
    replaceChar(copy, nameLength, '/', '\\');

    int32_t fullLength = 0;
    int32_t fileOffset = -1;
    char* full = fullPathOf(copy, fullLength, fileOffset);
    if (full == nullptr) {
        // Nothing defined came back: keep the name as typed, with backslash separators.
        path = new String(copy, 0, nameLength);
        freeBlock(copy);
        return;
    }
    freeBlock(copy);

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(full, &found);
    if (search == INVALID_HANDLE_VALUE || fileOffset < 0) {
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        path = new String(full, 0, fullLength);
    } else {
        FindClose(search);
        // The directory part as typed, the last component as stored.
        auto* resolved = new StringBuffer(full, 0, fullLength);
        resolved->truncate(fileOffset);
        resolved->insert(resolved->getLength(), found.cFileName,
                         int32_t(std::strlen(found.cFileName)));
        path = resolved;
    }
    freeBlock(full);
}

File::~File() {
    if (path != nullptr) delete path;
}
