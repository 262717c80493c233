// Family: GetFullPathNameA in backslash form. Win32 calls of this family only; the full paths
// other families report come from the held directory.
#include <cstring>
#include <string_view>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/held_directory.h"
#include "platform/posix/mechanisms/path_rules.h"
#include "platform/posix/mechanisms/search_record.h"
#include "platform/posix/mechanisms/short_bytes.h"

namespace posix_layer {
namespace {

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

// The full path of a relative name is remembered, so that a lookup of it by the next call means
// what the relative name meant, even where the directory's name no longer leads to it.
DWORD giveFullPathOfRelative(std::string_view full, DWORD bufferLength, LPSTR buffer,
                             LPSTR* filePart, uint64_t changesBefore) {
    const DWORD written = giveFullPath(full, bufferLength, buffer, filePart);
    if (written == full.size()) rememberRelative(full, changesBefore);
    return written;
}

} // namespace
} // namespace posix_layer

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    return posix_layer::entry(DWORD(0), [&]() -> DWORD {
        // Windows fails a missing or empty name without saying why: last-error keeps its value.
        if (!fileName || fileName[0] == '\0') [[unlikely]]
            return 0;
        const uint64_t changesBefore = posix_layer::changeCount();
        const posix_layer::DirectoryUse use;
        const std::shared_ptr<const posix_layer::WorkingDirectory>& current =
            posix_layer::workingDirectory();
        if (!posix_layer::isSeparator(fileName[0]) && current->path.empty()) [[unlikely]] {
            posix_layer::setLastErrorFromErrno(current->pathError, ERROR_PATH_NOT_FOUND);
            return 0;
        }
        char local[1024];
        // Most names need no folding: their components are copied after the directory's.
        const bool absolute = posix_layer::isSeparator(fileName[0]);
        const std::string_view prefix = absolute ? std::string_view("\\") : current->path;
        const size_t skip = absolute ? 1 : 0;
        const size_t nameLength = std::strlen(fileName);
        const size_t at = prefix.size() + (prefix.size() > 1 ? 1 : 0); // a root's own separator
        size_t lastStart = 0;
        const size_t plainLength = at + nameLength - skip;
        if (plainLength < sizeof local) [[likely]] {
            // Straight into the caller's buffer where it has room and holds no byte of the name:
            // a folded name is never longer than its plain copy, so a name that turns out not to
            // be plain is written there all the same.
            const bool direct =
                buffer && plainLength < bufferLength &&
                (fileName + nameLength < buffer || buffer + bufferLength < fileName);
            char* out = direct ? buffer : local;
            posix_layer::copyBytes(out, prefix.data(), prefix.size());
            out[at - 1] = '\\';
            // Below a directory other than the root, the lookup of this very text takes the
            // components as they stand: typed with slashes alone, they are its text already.
            const bool below = !absolute && prefix.size() > 1;
            posix_layer::NotedInName noted{true, true};
            const bool plain =
                below ? posix_layer::copyPlainComponentsNoting(fileName, nameLength, out + at,
                                                               lastStart, noted)
                      : posix_layer::copyPlainComponents(fileName + skip, nameLength - skip,
                                                         out + at, '\\', true, lastStart);
            if (plain) [[likely]] {
                const std::string_view full(out, plainLength);
                const size_t plainFrom = below ? at : std::string_view::npos;
                // A wildcard anywhere in the full path makes it a pattern.
                const bool wildcards = noted.wildcard || current->pathHasWildcards;
                const std::string_view slashed = below && !noted.backslash
                                                     ? std::string_view(fileName, nameLength)
                                                     : std::string_view();
                DWORD written = DWORD(plainLength);
                if (direct) {
                    // The last component is plain, so the path ends in none of the separators.
                    out[plainLength] = '\0';
                    if (filePart) *filePart = out + at + lastStart;
                } else {
                    written = posix_layer::giveFullPath(full, bufferLength, buffer, filePart,
                                                        at + lastStart);
                }
                if (!absolute && written == plainLength)
                    posix_layer::rememberRelative(full, changesBefore, plainFrom, slashed,
                                                  lastStart, wildcards);
                return written;
            }
        }
        posix_layer::FixedText folded(local, sizeof local);
        posix_layer::foldInto(fileName, current->path, folded);
        std::string spilled;
        std::string_view full(local, folded.size());
        if (folded.overflowed()) {
            posix_layer::foldName(fileName, current->path, spilled);
            full = spilled;
        }
        if (absolute) return posix_layer::giveFullPath(full, bufferLength, buffer, filePart);
        return posix_layer::giveFullPathOfRelative(full, bufferLength, buffer, filePart,
                                                   changesBefore);
    });
}
