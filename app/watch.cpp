// The names from the command line and the polling watch over them.
#include "app/watch.h"

#include <cerrno>
#include <cstring>

#include "files/file.h"

String** argumentNames = nullptr;

void buildArgumentNames(int argc, char** argv) {
    uint32_t count = argc > 1 ? uint32_t(argc - 1) : 0;
    auto** names = static_cast<String**>(allocBlock(count * uint32_t(sizeof(String*))));
    for (uint32_t i = 0; i < count; ++i) {
        const char* argument = argv[i + 1];
        names[i] = new String(argument, 0, int32_t(std::strlen(argument)));
    }
    argumentNames = names;
}

uint32_t argumentCount() {
    return blockSize(argumentNames) / uint32_t(sizeof(String*));
}

// Times before 1970 and after 2038 must survive: the build selects the 64-bit stat.
static_assert(sizeof(((struct stat*)nullptr)->st_mtime) == 8, "stat needs a 64-bit time");

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Memory that runs out during a look ends the process as a block of its own that cannot be had
// does: skipped instead, every look that needs memory would fail, and a change be missed for
// good.
[[noreturn]] void outOfMemory() {
    ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
}

#ifndef _WIN32
// A stat that failed for another reason than a missing name: the look did not work.
[[gnu::cold, gnu::noinline]] std::optional<uint64_t> failedLook(int error) {
    if (error == ENOMEM) outOfMemory();
    return std::nullopt;
}

// A failed stat either says that nothing is there or only that the look did not work.
std::optional<uint64_t> missingOrFailed(int error) {
    if (error == ENOENT || error == ENOTDIR) return 0;
    return failedLook(error);
}
#endif

// A search's codes for a name that is not there: no such entry, a directory on the way missing,
// or a name that cannot name an entry (a wildcard in a directory part, a file used as one).
bool reportsMissing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_NAME;
}

// Whether `name`, whose resolution failed with `code`, is still looked at: a path kept as typed
// after a failed search still names the same entry for stat, but a pattern has only its search
// to find a file by.
bool looksAfterFailedSearch(DWORD code, const String* name) {
    if (code == ERROR_NOT_ENOUGH_MEMORY) outOfMemory();
    return reportsMissing(code) || std::strpbrk(name->getData(), "*?") == nullptr;
}

// A name's recorded time, once a look at it has worked.
struct Recorded {
    uint64_t time;
    bool known;
};

} // namespace

std::optional<uint64_t> modTime(const char* path) {
    return modTime(path, std::strlen(path));
}

#ifdef _WIN32
namespace {

// The codes the C run-time's stat calls a missing name (ENOENT), as a search's: nothing is there.
bool attributesReportMissing(DWORD code) {
    switch (code) {
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return true;
    default:
        return reportsMissing(code);
    }
}

// Seconds since 1970 of a time in 100-nanosecond ticks since 1601, rounded down.
int64_t secondsOf(const FILETIME& time) {
    constexpr int64_t ticksPerSecond = 10000000;
    constexpr int64_t ticksFrom1601To1970 = 116444736000000000;
    const int64_t ticks =
        int64_t((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime) - ticksFrom1601To1970;
    return ticks / ticksPerSecond - (ticks % ticksPerSecond < 0 ? 1 : 0);
}

} // namespace
#endif

std::optional<uint64_t> modTime(const char* path, size_t length) {
    // A directory typed with a trailing separator (as shell completion gives it) is watched as
    // that directory: Windows' C run-time refuses such a name, so the separators go first, all
    // but a root's (`\`, `C:\`), and what is left counts only if it is a directory.
    size_t kept = length;
    while (kept > 1 && isSeparator(path[kept - 1]) && path[kept - 2] != ':') --kept;
#ifdef _WIN32
    // The time as the file system keeps it: Wine's C run-time takes the seconds through 32 bits,
    // and from 2106-02-07 on gives whatever its stack held, which would make changes of its own.
    const char* name = path;
    char* trimmed = nullptr;
    if (kept != length) {
        trimmed = static_cast<char*>(allocBlock(uint32_t(kept) + 1));
        std::memcpy(trimmed, path, kept);
        trimmed[kept] = '\0';
        name = trimmed;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    const BOOL found = GetFileAttributesExA(name, GetFileExInfoStandard, &data);
    const DWORD error = found ? DWORD(ERROR_SUCCESS) : GetLastError();
    if (trimmed != nullptr) freeBlock(trimmed);
    if (!found) {
        if (error == ERROR_NOT_ENOUGH_MEMORY) outOfMemory();
        if (attributesReportMissing(error)) return 0;
        return std::nullopt; // the look did not work
    }
    if (kept != length && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return 0;
    return uint64_t(secondsOf(data.ftLastWriteTime));
#else
    struct stat status;
    if (kept == length) {
        if (stat(path, &status) != 0) return missingOrFailed(errno);
    } else {
        char* trimmed = static_cast<char*>(allocBlock(uint32_t(kept) + 1));
        std::memcpy(trimmed, path, kept);
        trimmed[kept] = '\0';
        const int result = stat(trimmed, &status);
        const int error = errno;
        freeBlock(trimmed);
        if (result != 0) return missingOrFailed(error);
        if (!S_ISDIR(status.st_mode)) return 0;
    }
    return uint64_t(int64_t(status.st_mtime));
#endif
}

// Each look resolves the name anew: a pattern stands for whichever file matches it now.
std::optional<uint64_t> currentModTime(const String* name) {
    File* file = new File(name->getData());
    const DWORD resolveError = file->getResolveError();
    std::optional<uint64_t> time;
    if (resolveError == ERROR_SUCCESS || looksAfterFailedSearch(resolveError, name)) {
        const String* path = file->getPath();
        time = modTime(path->getData(), size_t(path->getLength()));
    }
    delete file;
    return time;
}

void watchForChange() {
    uint32_t count = argumentCount();
    auto* baseline = static_cast<Recorded*>(allocBlock(count * uint32_t(sizeof(Recorded))));
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<uint64_t> time = currentModTime(argumentNames[i]);
        baseline[i] = {time.value_or(0), time.has_value()};
    }
    for (;;) {
        for (uint32_t i = 0; i < count; ++i) {
            const std::optional<uint64_t> time = currentModTime(argumentNames[i]);
            // A failed look is neither a change nor a new time.
            if (!time) continue;
            if (!baseline[i].known) {
                baseline[i] = {*time, true};
            } else if (baseline[i].time < *time) {
                freeBlock(baseline);
                return;
            }
        }
        Sleep(100);
    }
}
