// Mechanism: the search record, the last search's result and the last full path made from a
// relative name, per thread: what is not on every look's way. No Win32 family lives here.
#include "platform/posix/mechanisms/search_record.h"

namespace posix_layer {

void rememberLookup(std::string_view directoryPart, std::string_view leaf, StatResult result,
                    const struct stat* status, uint64_t changesBefore) {
    using namespace searchRecord;
    Remembered& r = searched();
    if (keep(r, directoryPart, leaf, changesBefore)) keepResult(r, result, status);
}

} // namespace posix_layer
