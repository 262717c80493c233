// Mechanism: the search record, the last search's result and the last full path made from a
// relative name, per thread. No Win32 family lives here.
#include "platform/posix/mechanisms/search_record.h"

#include <cstdint>
#include <cstring>

#include "platform/posix/mechanisms/call_count.h"
#include "platform/posix/mechanisms/short_bytes.h"

namespace posix {
namespace {

// Fixed room, so that remembering allocates nothing; a longer path is simply looked up again.
struct Remembered {
    uint64_t answers; // the call it answers, the one after the call that made it; 0 for none
    uint64_t changes; // the change count before it looked
    StatResult result;
    size_t length;
    char path[1024];
};
// The two records, trivial so that nothing runs at thread exit. Which one is the search's can
// change: a search of the very text the relative record holds takes that record over, text and
// all, instead of copying it.
thread_local Remembered records[2];
thread_local unsigned searchedIndex = 0;
// The search record's status, apart from the records so that a search can look its name up
// straight into it.
thread_local struct stat searchedStatus;
// What the relative record knows of its text beyond the text; apart from the records, as only
// the relative one has it.
thread_local MadeFromRelative relativeText;
thread_local char relativeSlashed[1024];

Remembered& searchedRecord() {
    return records[searchedIndex];
}

Remembered& relativeRecord() {
    return records[searchedIndex ^ 1];
}

bool keep(Remembered& r, std::string_view first, std::string_view second, uint64_t changes) {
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
bool holds(const Remembered& r) {
    return r.answers == currentCall() && r.changes == changeCount();
}

void keepResult(Remembered& r, StatResult result, const struct stat* status) {
    r.result = result;
    if (result.error == 0 && status != &searchedStatus) searchedStatus = *status;
}

} // namespace

void rememberLookup(std::string_view directoryPart, std::string_view leaf, StatResult result,
                    const struct stat* status, uint64_t changesBefore) {
    Remembered& r = searchedRecord();
    if (keep(r, directoryPart, leaf, changesBefore)) keepResult(r, result, status);
}

struct stat& searchStatusRoom() {
    return searchedStatus;
}

void rememberLookupOfRelative(StatResult result, const struct stat* status,
                              uint64_t changesBefore) {
    // madeFromRelative has just said, in this call, that the relative record holds.
    searchedIndex ^= 1;
    relativeRecord().answers = 0; // the search's old record, which no text of its own now names
    Remembered& r = searchedRecord();
    r.changes = changesBefore;
    r.answers = currentCall() + 1;
    keepResult(r, result, status);
}

bool recallLookup(const char* path, StatResult& result, struct stat& status) {
    Remembered& r = searchedRecord();
    if (!holds(r)) return false;
    r.answers = 0; // one stat only: the next look must read the disk again
    if (std::strcmp(path, r.path) != 0) return false;
    result = r.result;
    if (result.error == 0) status = searchedStatus;
    return true;
}

void carryLookupPast() {
    Remembered& searched = searchedRecord();
    if (searched.answers == currentCall()) searched.answers = currentCall() + 1;
}

void rememberRelative(std::string_view full, uint64_t changesBefore, size_t plainFrom,
                      std::string_view slashed, size_t slashedLeaf, bool wildcards) {
    if (!keep(relativeRecord(), full, {}, changesBefore)) return;
    if (slashed.empty() || slashed.size() >= sizeof relativeSlashed) {
        relativeText = {plainFrom, nullptr, 0, 0, wildcards};
        return;
    }
    std::memcpy(relativeSlashed, slashed.data(), slashed.size());
    relativeSlashed[slashed.size()] = '\0';
    relativeText = {plainFrom, relativeSlashed, slashed.size(), slashedLeaf, wildcards};
}

const MadeFromRelative* madeFromRelative(const char* name, size_t length) {
    const Remembered& r = relativeRecord();
    if (!holds(r) || r.length != length || !sameBytes(name, r.path, length)) return nullptr;
    return &relativeText;
}

} // namespace posix
