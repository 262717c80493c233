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
        // The name as typed, made full and folded: Windows keeps it, letter case and all. Made
        // before the directory is opened, so that running out of memory leaves no descriptor
        // open.
        std::string full;
        if (refusal == ERROR_SUCCESS && !posix::fullPathOf(pathName, full)) full.clear();
        if (full.size() > 1 && full.back() == '\\') full.pop_back();
        int fd = -1;
        if (refusal == ERROR_SUCCESS) {
            fd = posix::openAt(name.directory(), name.path(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) refusal = posix::errorFromErrno(errno);
        }
        if (refusal != ERROR_SUCCESS) {
            // Only here can a directory have a wildcard or another character Windows refuses in
            // its name, and be entered by it; a name holding one that fails is invalid there.
            if (posix::holdsRefusedCharacter(pathName)) refusal = ERROR_INVALID_NAME;
            return posix::fail(FALSE, refusal);
        }
        if (const int error = posix::enterWorkingDirectory(fd, std::move(full))) {
            posix::setLastErrorFromErrno(error);
            return FALSE;
        }
        // Relative names mean something else from here on, on every thread.
        posix::noteChange();
        return TRUE;
    });
}
