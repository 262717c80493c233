// Mechanism: choosing a listed entry for a name without regard to letter case. No Win32 family
// lives here.
#include "platform/posix/mechanisms/listed_match.h"

#include <cstring>

#include "platform/posix/mechanisms/letter_case.h"

namespace posix_layer {

// Weighs listed names one at a time, copying only the best so far, so the order they arrive in
// does not matter. `wanted` is only a view: its text must outlive the match.
ListedMatch::ListedMatch(std::string_view name, bool exactFirst)
    : wanted(name), preferExact(exactFirst) {
    local[0] = '\0';
}

void ListedMatch::keep(std::string_view listed) {
    if (listed.size() >= sizeof local) {
        // `spillRoom` counts the NUL: room made for 300 bytes is 301, and later matches up to 300
        // reuse it.
        if (listed.size() >= spillRoom) {
            spill.reset(new char[listed.size() + 1]);
            spillRoom = listed.size() + 1;
        }
        kept = spill.get();
    } else {
        kept = local;
    }
    std::memcpy(kept, listed.data(), listed.size());
    kept[listed.size()] = '\0';
    length = listed.size();
}

bool ListedMatch::consider(std::string_view listed) {
    // An empty name is passed over, as zero `length` means nothing found.
    if (exact || listed.empty()) return exact;
    if (preferExact && listed == wanted) {
        keep(listed);
        exact = true;
        return true;
    }
    // Without `preferExact`, `A` replaces a kept `a`, its byte being lower.
    if (equalIgnoringCase(listed, wanted) && (!found() || listedBefore(listed, view())))
        keep(listed);
    return false;
}

} // namespace posix_layer
