// Mechanism: what this thread's last layer call read or made, kept for the call that follows it.
// A file's name is resolved with a search and the path it resolved to is then stat'ed at once,
// and both would otherwise walk the same path; a relative name is made a full path and then
// searched for, and the search must still know it was relative. Each record holds only for the
// very next layer call on the thread (the call counter says so) and only while no layer call on
// any thread has changed a file or the current directory (the change count says so). No Win32
// family lives here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

#include "platform/posix/mechanisms/call_count.h"
#include "platform/posix/mechanisms/held_directory.h"
#include "platform/posix/mechanisms/short_bytes.h"
#include "platform/win32.h"

namespace posix_layer {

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
inline struct stat& searchStatusRoom();

// The same as rememberLookup when the text is exactly the full path that madeFromRelative has
// said, in this call, was made of a relative name: the record takes that text over instead of
// copying it.
inline void rememberLookupOfRelative(StatResult result, const struct stat* status,
                                     uint64_t changesBefore);

// Whether `path` is the text remembered by this thread's previous call, which nothing has
// changed since; if so its result is taken (and dropped) into `result` and `status`.
inline bool recallLookup(const char* path, StatResult& result, struct stat& status);

// The call this thread is in closes the search that the previous one made; it changes nothing a
// stat reads, so what that search remembered holds for the call after it.
inline void carryLookupPast();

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
    // Whether the full path may hold a wildcard (`*`, `?` or a DOS one, `<`, `>`, `"`): false
    // only when it was seen to hold none.
    bool mayHoldWildcards;
    // The current directory it was made against (its heldDirectory::generation): the components
    // name what they did only below that one, and another thread may enter another meanwhile.
    uint64_t directoryGeneration;
};

// After GetFullPathNameA (the call this thread is in) made `full` from a relative name against
// the current directory that workingDirectory() last gave this thread; `changesBefore` is the
// change count read before it read the directory. `plainFrom`, where known, is the offset past the
// current directory's own name and its separator, from which `full` holds the name's plain
// components as typed; else npos. `slashed`, where given, is those components in slash form (the
// typed name itself, when it held no backslash), `slashedLeaf` where the last of them starts.
// `wildcards` is false only when `full` was seen to hold no wildcard, DOS ones included.
inline void rememberRelative(std::string_view full, uint64_t changesBefore,
                             size_t plainFrom = std::string_view::npos,
                             std::string_view slashed = {}, size_t slashedLeaf = 0,
                             bool wildcards = true);

// Whether `name` (of `length` bytes) is the full path this thread's previous call made from a
// relative name, the current directory unchanged since: it is then looked up relative to that
// directory, as the name it was made from would be. Null when it is not.
inline const MadeFromRelative* madeFromRelative(const char* name, size_t length);

// The same for a name whose length is not known yet; `length` receives it when it is that path.
inline const MadeFromRelative* madeFromRelativeText(const char* name, size_t& length);

// The records themselves, here so that the calls every look makes are inline; no other file
// touches them.
namespace searchRecord {

// Fixed room, so that remembering allocates nothing; a longer path is simply looked up again.
struct Remembered {
    uint64_t answers; // the call it answers, the one after the call that made it; 0 for none
    uint64_t changes; // the change count before it looked
    StatResult result;
    size_t length;
    // The rest of a power of two, so that finding a record by its index takes one shift.
    char path[1024 - 2 * sizeof(uint64_t) - sizeof(StatResult) - sizeof(size_t)];
};
static_assert(sizeof(Remembered) == 1024);

// The two records, trivial so that nothing runs at thread exit. Which one is the search's can
// change: a search of the very text the relative record holds takes that record over, text and
// all, instead of copying it.
inline thread_local Remembered records[2];
inline thread_local unsigned searchedIndex = 0;
// The search record's status, apart from the records so that a search can look its name up
// straight into it.
inline thread_local struct stat searchedStatus;
// What the relative record knows of its text beyond the text; apart from the records, as only
// the relative one has it.
inline thread_local MadeFromRelative relativeText;
inline thread_local char relativeSlashed[1024];

inline Remembered& searched() {
    return records[searchedIndex];
}

inline Remembered& relative() {
    return records[searchedIndex ^ 1];
}

inline bool keep(Remembered& r, std::string_view first, std::string_view second, uint64_t changes) {
    const size_t length = first.size() + second.size();
    if (length >= sizeof r.path) {
        r.answers = 0;
        return false;
    }
    if (!first.empty()) std::memcpy(r.path, first.data(), first.size());
    if (!second.empty()) std::memcpy(r.path + first.size(), second.data(), second.size());
    r.path[length] = '\0';
    r.length = length;
    r.changes = changes;
    r.answers = currentCall() + 1;
    return true;
}

// Whether `r` was made by the previous call and nothing has changed since. A call's number is
// never 0, so a record that answers none never holds.
inline bool holds(const Remembered& r) {
    return r.answers == currentCall() && r.changes == changeCount();
}

inline void keepResult(Remembered& r, StatResult result, const struct stat* status) {
    r.result = result;
    if (result.error == 0 && status != &searchedStatus) searchedStatus = *status;
}

} // namespace searchRecord

inline struct stat& searchStatusRoom() {
    return searchRecord::searchedStatus;
}

inline void rememberLookupOfRelative(StatResult result, const struct stat* status,
                                     uint64_t changesBefore) {
    using namespace searchRecord;
    // madeFromRelative has just said, in this call, that the relative record holds.
    searchedIndex ^= 1;
    relative().answers = 0; // the search's old record, which no text of its own now names
    Remembered& r = searched();
    r.changes = changesBefore;
    r.answers = currentCall() + 1;
    keepResult(r, result, status);
}

inline bool recallLookup(const char* path, StatResult& result, struct stat& status) {
    using namespace searchRecord;
    Remembered& r = searched();
    if (!holds(r)) return false;
    r.answers = 0; // one stat only: the next look must read the disk again
    if (std::strcmp(path, r.path) != 0) return false;
    result = r.result;
    if (result.error == 0) status = searchedStatus;
    return true;
}

inline void carryLookupPast() {
    using namespace searchRecord;
    Remembered& r = searched();
    if (r.answers == currentCall()) r.answers = currentCall() + 1;
}

inline void rememberRelative(std::string_view full, uint64_t changesBefore, size_t plainFrom,
                             std::string_view slashed, size_t slashedLeaf, bool wildcards) {
    using namespace searchRecord;
    if (!keep(relative(), full, {}, changesBefore)) return;
    if (slashed.empty() || slashed.size() >= sizeof relativeSlashed) {
        relativeText = {plainFrom, nullptr, 0, 0, wildcards, heldDirectory::seenGeneration};
        return;
    }
    copyBytes(relativeSlashed, slashed.data(), slashed.size());
    relativeSlashed[slashed.size()] = '\0';
    relativeText = {plainFrom,   relativeSlashed, slashed.size(),
                    slashedLeaf, wildcards,       heldDirectory::seenGeneration};
}

inline const MadeFromRelative* madeFromRelative(const char* name, size_t length) {
    using namespace searchRecord;
    const Remembered& r = relative();
    if (!holds(r) || r.length != length || !sameBytes(name, r.path, length)) return nullptr;
    return &relativeText;
}

inline const MadeFromRelative* madeFromRelativeText(const char* name, size_t& length) {
    using namespace searchRecord;
    const Remembered& r = relative();
    // Compared up to the first terminator: no byte past the name's own is read, and a name of
    // another length differs at the shorter one's. The record's length bounds it already, so no
    // count is needed.
    if (!holds(r) || std::strcmp(name, r.path) != 0) return nullptr;
    length = r.length;
    return &relativeText;
}

} // namespace posix_layer
