// Memory blocks: their size header, and the few freed small blocks kept for the next request.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/object.h"

namespace {

// On 32-bit targets the header is exactly the 4-byte size. Wider targets pad it so that every
// block stays aligned for any object; the size still sits just before the address.
constexpr size_t blockHeader = sizeof(void*) == 4 ? 4 : alignof(std::max_align_t);

// A watch makes and frees the same few small blocks for every name on every pass; a freed one
// of up to `cachedUpTo` bytes waits in a slot of its size class for the next request of that
// class, which then needs no trip to the heap. The slots are process-wide and lock-free (a block
// is put with one compare-exchange into an empty slot and taken with one exchange), in static
// storage so that a block waiting there is still reachable, and a thread's end loses nothing.
// Every block of a class is made at the class's full size, so any of them serves any request
// of the class.
// Under AddressSanitizer every block goes back to the heap at once, so that a use after free is
// still caught and a block's allocation is still the one the sanitizer recorded.
#if defined(__SANITIZE_ADDRESS__)
#define MTIMEWAIT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MTIMEWAIT_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(MTIMEWAIT_ADDRESS_SANITIZER)
constexpr bool caching = false;
#else
constexpr bool caching = true;
#endif
constexpr uint32_t classBytes = 16;
constexpr uint32_t cachedUpTo = 512;
constexpr uint32_t classCount = cachedUpTo / classBytes + 1; // class 0 holds empty blocks
constexpr int slotsPerClass = 4;

std::atomic<void*> cachedBlocks[classCount][slotsPerClass];

bool cachable(uint32_t size) {
    return caching && size <= cachedUpTo;
}

uint32_t classOf(uint32_t size) {
    return (size + classBytes - 1) / classBytes;
}

// Past the first slot of a class, which serves nearly every request: the others, then the heap.
[[gnu::noinline]] char* takeCachedPastFirst(std::atomic<void*>* slots) {
    for (int i = 1; i < slotsPerClass; ++i) {
        if (slots[i].load(std::memory_order_relaxed) == nullptr) continue;
        if (void* raw = slots[i].exchange(nullptr, std::memory_order_acquire))
            return static_cast<char*>(raw);
    }
    return nullptr;
}

[[gnu::noinline]] bool putCachedPastFirst(std::atomic<void*>* slots, char* raw) {
    for (int i = 1; i < slotsPerClass; ++i) {
        void* empty = nullptr;
        if (slots[i].load(std::memory_order_relaxed) == nullptr &&
            slots[i].compare_exchange_strong(empty, raw, std::memory_order_release,
                                             std::memory_order_relaxed))
            return true;
    }
    return false;
}

} // namespace

void* allocBlock(uint32_t size) {
    char* raw = nullptr;
    size_t made = size_t(size) + blockHeader;
    if (cachable(size)) {
        const uint32_t sizeClass = classOf(size);
        std::atomic<void*>* slots = cachedBlocks[sizeClass];
        raw = static_cast<char*>(slots[0].exchange(nullptr, std::memory_order_acquire));
        if (raw == nullptr) raw = takeCachedPastFirst(slots);
        made = size_t(sizeClass) * classBytes + blockHeader;
    }
    if (raw == nullptr) raw = static_cast<char*>(std::malloc(made));
    // No caller can do without its block, and from a static initialiser or the exit sequence
    // there is nobody to report to: the process ends at once, quietly, with the code a Win32
    // call gives for the same want, whichever thread asked.
    if (raw == nullptr) ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
    // The size asked for, not the class's: a block's capacity is what its owner asked for.
    std::memcpy(raw + blockHeader - 4, &size, sizeof size);
    return raw + blockHeader;
}

void freeBlock(void* block) {
    if (block == nullptr) return;
    char* raw = static_cast<char*>(block) - blockHeader;
    const uint32_t size = blockSize(block);
    if (cachable(size)) {
        std::atomic<void*>* slots = cachedBlocks[classOf(size)];
        void* empty = nullptr;
        if (slots[0].compare_exchange_strong(empty, raw, std::memory_order_release,
                                             std::memory_order_relaxed) ||
            putCachedPastFirst(slots, raw))
            return;
    }
    std::free(raw);
}

uint32_t blockSize(const void* block) {
    uint32_t size;
    std::memcpy(&size, static_cast<const char*>(block) - 4, sizeof size);
    return size;
}
