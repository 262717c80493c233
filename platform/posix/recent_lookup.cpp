// The last search's result, per thread, for the stat that follows it.
#include "platform/posix/recent_lookup.h"

#include <cstring>

namespace posix {
namespace {

// Fixed room, so that remembering allocates nothing; a longer path is simply looked up again.
struct Remembered {
    bool valid;
    StatResult result;
    size_t length;
    struct stat status;
    char path[1024];
};
thread_local Remembered remembered;

} // namespace

void rememberLookup(std::string_view directoryPart, std::string_view leaf, StatResult result,
                    const struct stat* status) {
    Remembered& r = remembered;
    r.valid = false;
    const size_t length = directoryPart.size() + leaf.size();
    if (length >= sizeof r.path) return;
    std::memcpy(r.path, directoryPart.data(), directoryPart.size());
    std::memcpy(r.path + directoryPart.size(), leaf.data(), leaf.size());
    r.path[length] = '\0';
    r.length = length;
    r.result = result;
    if (result.error == 0) r.status = *status;
    r.valid = true;
}

void forgetLookup() {
    remembered.valid = false;
}

bool recallLookup(const char* path, StatResult& result, struct stat& status) {
    Remembered& r = remembered;
    if (!r.valid) return false;
    r.valid = false; // one stat only: the next look must read the disk again
    if (std::strcmp(path, r.path) != 0) return false;
    result = r.result;
    if (result.error == 0) status = r.status;
    return true;
}

} // namespace posix
