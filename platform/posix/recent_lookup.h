// What this thread's last name search read, kept for the stat that follows it: a file's name is
// resolved with a search and the path it resolved to is then stat'ed at once, and both would
// otherwise walk the same path.
#pragma once

#include <string_view>
#include <sys/stat.h>

#include "platform/posix/name_lookup.h"

namespace posix {

// What the C run-time's stat reports: `error` 0 for a status, else the errno it fails with and
// `lastError`, the code that the system call it makes leaves (0 when it fails before making
// one, and last-error stays as it was).
struct StatResult {
    int error;
    DWORD lastError;
};

// The result for a name that looked up as `outcome`, the status being `name.info()`.
StatResult statResult(const NameLookup& name, NameLookup::Outcome outcome);

// After a search: a stat of `directoryPart` followed by `leaf`, as text, would give `status`
// (`result.error` 0) or fail with `result`. `status` is what that stat reads: the target's for a
// symbolic link, whose own time is never watched. Forgets instead when the text does not fit.
void rememberLookup(std::string_view directoryPart, std::string_view leaf, StatResult result,
                    const struct stat* status);

// Whatever was remembered no longer holds: the thread is about to change what a search read,
// or to ask for something else first.
void forgetLookup();

// Whether `path` is the remembered text; if so its result is taken (and forgotten) into
// `result` and `status`.
bool recallLookup(const char* path, StatResult& result, struct stat& status);

} // namespace posix
