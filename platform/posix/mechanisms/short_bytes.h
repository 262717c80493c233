// Mechanism: copies and comparisons of the short byte runs that every look moves (a name, a
// component, a directory's path). No Win32 family lives here, and nothing above the mechanisms
// is included. Inline: a library call for a few dozen bytes costs more than the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace posix_layer {

namespace shortBytes {

inline uint64_t load8(const char* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

inline uint32_t load4(const char* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

} // namespace shortBytes

// `count` bytes from `from` to `to`, which do not overlap. Up to 32 bytes take word moves that
// overlap in the middle, where a library call would cost more than the copy.
[[gnu::always_inline]] inline void copyBytes(char* to, const char* from, size_t count) {
    using namespace shortBytes;
    if (count >= 8) {
        if (count > 32) {
            std::memcpy(to, from, count);
            return;
        }
        const uint64_t head = load8(from);
        const uint64_t tail = load8(from + count - 8);
        if (count > 16) {
            const uint64_t second = load8(from + 8);
            const uint64_t before = load8(from + count - 16);
            std::memcpy(to + 8, &second, 8);
            std::memcpy(to + count - 16, &before, 8);
        }
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4) {
        const uint32_t head = load4(from);
        const uint32_t tail = load4(from + count - 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count > 0) {
        const char first = from[0], middle = from[count / 2], last = from[count - 1];
        to[0] = first;
        to[count / 2] = middle;
        to[count - 1] = last;
    }
}

// Whether the `count` bytes at `a` and at `b` are the same, compared the same way.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, size_t count) {
    using namespace shortBytes;
    if (count < 8 || count > 32) return std::memcmp(a, b, count) == 0;
    uint64_t differ = (load8(a) ^ load8(b)) | (load8(a + count - 8) ^ load8(b + count - 8));
    if (count > 16)
        differ |= (load8(a + 8) ^ load8(b + 8)) | (load8(a + count - 16) ^ load8(b + count - 16));
    return differ == 0;
}

} // namespace posix_layer
