// Memory blocks: one malloc of the size and its header per block, one free per release.
#include <cstdlib>
#include <cstring>

#include "runtime/object.h"

namespace {

// On 32-bit targets the header is exactly the 4-byte size. Wider targets pad it so that every
// block stays aligned for any object; the size still sits just before the address.
constexpr size_t blockHeader = sizeof(void*) == 4 ? 4 : alignof(std::max_align_t);

} // namespace

void* allocBlock(uint32_t size) {
    char* raw = static_cast<char*>(std::malloc(size_t(size) + blockHeader));
    // No caller can do without its block, and from a static initialiser or the exit sequence
    // there is nobody to report to: the process ends at once, quietly, with the code a Win32
    // call gives for the same want, whichever thread asked.
    if (raw == nullptr) ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(raw + blockHeader - 4, &size, sizeof size);
    return raw + blockHeader;
}

void freeBlock(void* block) {
    if (block == nullptr) return;
    std::free(static_cast<char*>(block) - blockHeader);
}

uint32_t blockSize(const void* block) {
    uint32_t size;
    std::memcpy(&size, static_cast<const char*>(block) - 4, sizeof size);
    return size;
}
