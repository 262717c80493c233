// Mechanism: the one place the layer catches an allocation failure. No Win32 family lives here,
// and nothing above the mechanisms is included.
#pragma once

#include <new>

namespace posix_layer {

// `body()`, or `otherwise()` when it ran out of memory: nothing else escapes the layer's calls.
template <class Body, class Otherwise>
auto unlessOutOfMemory(Body&& body, Otherwise&& otherwise) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return otherwise();
    }
}

} // namespace posix_layer
