// Family: GetCurrentDirectoryA and SetCurrentDirectoryA, over the held directory. Win32 calls of
// this family only.
#include <cerrno>
#include <fcntl.h>
#include <string>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/held_directory.h"
#include "platform/posix/mechanisms/name_lookup.h"
#include "platform/posix/mechanisms/refused_characters.h"
#include "platform/posix/mechanisms/system_calls.h"
#include "platform/win32.h"

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    return posix_layer::entry(DWORD(0), [&]() -> DWORD {
        std::string current;
        if (!posix_layer::currentDirectoryPath(current)) return 0;
        return posix_layer::copyOut(current, bufferLength, buffer);
    });
}

BOOL SetCurrentDirectoryA(LPCSTR pathName) {
    return posix_layer::entry(FALSE, [&] {
        if (!pathName || pathName[0] == '\0') return posix_layer::fail(FALSE, ERROR_INVALID_NAME);
        posix_layer::NameLookup name;
        name.resolve(pathName);
        DWORD refusal = name.verdict(posix_layer::NameLookup::Intent::enter);
        // The name as typed, made full and folded: Windows keeps it, letter case and all. Made
        // before the directory is opened, so that running out of memory leaves no descriptor
        // open.
        std::string full;
        if (refusal == ERROR_SUCCESS && !posix_layer::fullPathOf(pathName, full)) full.clear();
        if (full.size() > 1 && full.back() == '\\') full.pop_back();
        int fd = -1;
        if (refusal == ERROR_SUCCESS) {
            fd = posix_layer::openAt(name.directory(), name.path(),
                                     O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) refusal = posix_layer::errorFromErrno(errno);
        }
        if (refusal != ERROR_SUCCESS) {
            // Only here can a directory have a wildcard or another character Windows refuses in
            // its name, and be entered by it; a name holding one that fails is invalid there.
            if (posix_layer::holdsRefusedCharacter(pathName)) refusal = ERROR_INVALID_NAME;
            return posix_layer::fail(FALSE, refusal);
        }
        if (const int error = posix_layer::enterWorkingDirectory(fd, std::move(full))) {
            posix_layer::setLastErrorFromErrno(error);
            return FALSE;
        }
        // Relative names mean something else from here on, on every thread.
        posix_layer::noteChange();
        return TRUE;
    });
}
