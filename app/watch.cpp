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

// Memory that runs out during a look ends the process, as a failed block does, because a look
// skipped for want of memory would miss a change for good.
[[noreturn]] void outOfMemory() {
    ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
}

// Set by a look that failed for want of a file descriptor (too many open files, in the process or
// the system).
bool lookShortOfDescriptors = false;

// A stat that failed for another reason than a missing name: the look did not work.
[[gnu::cold, gnu::noinline]] std::optional<uint64_t> failedLook(int error) {
    if (error == ENOMEM) outOfMemory();
    if (error == EMFILE || error == ENFILE) lookShortOfDescriptors = true;
    return std::nullopt;
}

// The first name whose last look failed for want of a descriptor; null when there is none.
const String* shortOfDescriptors = nullptr;

// A name whose look needs a descriptor where none is to be had twice in a row would fail so for
// good, and the wait could never end: the program ends as Windows reports it. Once is only a
// look that did not work.
[[gnu::cold, gnu::noinline]] void noteShortOfDescriptors(const String* name) {
    if (shortOfDescriptors == name) ExitProcess(ERROR_TOO_MANY_OPEN_FILES);
    if (shortOfDescriptors == nullptr) shortOfDescriptors = name;
}

// A failed stat either says that nothing is there or only that the look did not work.
std::optional<uint64_t> missingOrFailed(int error) {
    if (error == ENOENT || error == ENOTDIR) return 0;
    return failedLook(error);
}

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
    if (reportsMissing(code)) return true;
    const bool pattern = std::strpbrk(name->getData(), "*?<>\"") != nullptr;
    if (pattern && code == ERROR_TOO_MANY_OPEN_FILES) lookShortOfDescriptors = true;
    return !pattern;
}

// A name's recorded time, once a look at it has worked. The records live in a block, which on
// 32-bit Windows is 4 bytes past the heap's 8-byte alignment, so the time is kept as two 32-bit
// halves: a record needs no more alignment than a block has anywhere.
struct Recorded {
    uint32_t low;
    uint32_t high;
    bool known;

    static Recorded of(uint64_t time, bool known) {
        return {uint32_t(time), uint32_t(time >> 32), known};
    }
    uint64_t time() const { return uint64_t(high) << 32 | low; }
};
static_assert(alignof(Recorded) <= 4, "a record must fit a block's alignment");

} // namespace

std::optional<uint64_t> modTime(const char* path) {
    return modTime(path, std::strlen(path));
}

std::optional<uint64_t> modTime(const char* path, size_t length) {
    // A directory typed with a trailing separator (as shell completion gives it) is watched as
    // that directory: Windows' C run-time refuses such a name, so the separators go first, all
    // but a root's (`\`, `C:\`), and what is left counts only if it is a directory.
    size_t kept = length;
    while (kept > 1 && isSeparator(path[kept - 1]) && path[kept - 2] != ':') --kept;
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
}

// Each look resolves the name anew: a pattern stands for whichever file matches it now.
std::optional<uint64_t> currentModTime(const String* name) {
    File* file = new File(name->getData());
    const DWORD resolveError = file->getResolveError();
    std::optional<uint64_t> time;
    lookShortOfDescriptors = false;
    if (resolveError == ERROR_SUCCESS || looksAfterFailedSearch(resolveError, name)) {
        const String* path = file->getPath();
        time = modTime(path->getData(), size_t(path->getLength()));
    }
    delete file;
    if (lookShortOfDescriptors) [[unlikely]]
        noteShortOfDescriptors(name);
    else if (shortOfDescriptors == name) [[unlikely]]
        shortOfDescriptors = nullptr;
    return time;
}

void watchForChange() {
    uint32_t count = argumentCount();
    auto* baseline = static_cast<Recorded*>(allocBlock(count * uint32_t(sizeof(Recorded))));
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<uint64_t> time = currentModTime(argumentNames[i]);
        baseline[i] = Recorded::of(time.value_or(0), time.has_value());
    }
    for (;;) {
        for (uint32_t i = 0; i < count; ++i) {
            const std::optional<uint64_t> time = currentModTime(argumentNames[i]);
            // A failed look is neither a change nor a new time.
            if (!time) continue;
            if (!baseline[i].known) {
                baseline[i] = Recorded::of(*time, true);
            } else if (baseline[i].time() < *time) {
                freeBlock(baseline);
                return;
            }
        }
        Sleep(100);
    }
}
