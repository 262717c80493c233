// Mechanism: what this thread's last layer call read or made, kept for the call that follows it.
// A file's name is resolved with a search and the path it resolved to is then stat'ed at once,
// and both would otherwise walk the same path; a relative name is made a full path and then
// searched for, and the search must still know it was relative. Each record holds only for the
// very next layer call on the thread (the call counter says so) and only while no layer call on
// any thread has changed a file or the current directory (the change count says so). No Win32
// family lives here.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/stat.h>

#include "platform/win32.h"

namespace posix {

// What the C run-time's stat reports: `error` 0 for a status, else the errno it fails with and
// `lastError`, the code that the system call it makes leaves (0 when it fails before making
// one, and last-error stays as it was).
struct StatResult {
    int error;
    DWORD lastError;
};

// After a search (the call this thread is in): a stat of `directoryPart` followed by `leaf`, as
// text, would give `status` (`result.error` 0) or fail with `result`. `status` is what that stat
// reads: the target's for a symbolic link, whose own time is never watched. `changesBefore` is
// the change count read before the search looked. Nothing is kept when the text does not fit.
void rememberLookup(std::string_view directoryPart, std::string_view leaf, StatResult result,
                    const struct stat* status, uint64_t changesBefore);

// Where the search this thread is in may look its name up, so that remembering the status it
// found copies nothing. What it holds is overwritten by the next search's lookup.
struct stat& searchStatusRoom();

// The same as rememberLookup when the text is exactly the full path that madeFromRelative has
// said, in this call, was made of a relative name: the record takes that text over instead of
// copying it.
void rememberLookupOfRelative(StatResult result, const struct stat* status, uint64_t changesBefore);

// Whether `path` is the text remembered by this thread's previous call, which nothing has
// changed since; if so its result is taken (and dropped) into `result` and `status`.
bool recallLookup(const char* path, StatResult& result, struct stat& status);

// The call this thread is in closes the search that the previous one made; it changes nothing a
// stat reads, so what that search remembered holds for the call after it.
void carryLookupPast();

// What is known of a full path that this thread's previous call made of a relative name.
struct MadeFromRelative {
    // The offset past the current directory's own name and its separator, from which the full
    // path holds the name's plain components as typed; npos when they had to be folded.
    size_t plainFrom;
    // Where known, those components in slash form, NUL-terminated: the text a lookup of them
    // below the current directory takes, which is the recognising call's to use (and take apart)
    // for the rest of the call; null otherwise.
    char* slashed;
    size_t slashedLength;
    size_t slashedLeaf; // where the last component starts in `slashed`
    // Whether the full path may hold `*` or `?`: false only when it was seen to hold none.
    bool mayHoldWildcards;
};

// After GetFullPathNameA (the call this thread is in) made `full` from a relative name against
// the current directory; `changesBefore` is the change count read before it read the directory.
// `plainFrom`, where known, is the offset past the current directory's own name and its
// separator, from which `full` holds the name's plain components as typed; else npos.
// `slashed`, where given, is those components in slash form (the typed name itself, when it
// held no backslash), `slashedLeaf` where the last of them starts. `wildcards` is false only
// when `full` was seen to hold no `*` or `?`.
void rememberRelative(std::string_view full, uint64_t changesBefore,
                      size_t plainFrom = std::string_view::npos, std::string_view slashed = {},
                      size_t slashedLeaf = 0, bool wildcards = true);

// Whether `name` (of `length` bytes) is the full path this thread's previous call made from a
// relative name, the current directory unchanged since: it is then looked up relative to that
// directory, as the name it was made from would be. Null when it is not.
const MadeFromRelative* madeFromRelative(const char* name, size_t length);

} // namespace posix
