// Memory blocks, Object's monitor and SyncLock.
#include "runtime/object.h"

#include <cstdlib>
#include <cstring>

namespace {

// On 32-bit targets the header is exactly the 4-byte size. Wider targets pad it so that every
// block stays aligned for any object; the size still sits just before the address.
constexpr size_t blockHeader = sizeof(void*) == 4 ? 4 : alignof(std::max_align_t);

} // namespace

void* allocBlock(uint32_t size) {
    char* raw = static_cast<char*>(std::malloc(size_t(size) + blockHeader));
    if (raw == nullptr) std::abort(); // the runtime has no recovery path for exhausted memory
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

Object::~Object() {
    CRITICAL_SECTION* section = monitor.load(std::memory_order_acquire);
    if (section != nullptr) {
        DeleteCriticalSection(section);
        freeBlock(section);
    }
}

void* Object::operator new(size_t size) {
    return allocBlock(uint32_t(size));
}

void Object::operator delete(void* block) {
    freeBlock(block);
}

CRITICAL_SECTION* Object::getOrCreateMonitor() {
    CRITICAL_SECTION* section = monitor.load(std::memory_order_acquire);
    if (section != nullptr) return section;
    auto* fresh = static_cast<CRITICAL_SECTION*>(allocBlock(sizeof(CRITICAL_SECTION)));
    InitializeCriticalSection(fresh);
    if (monitor.compare_exchange_strong(section, fresh, std::memory_order_acq_rel)) return fresh;
    // Another thread installed its monitor first: use that one and drop ours.
    DeleteCriticalSection(fresh);
    freeBlock(fresh);
    return section;
}

void Object::lock() {
    EnterCriticalSection(getOrCreateMonitor());
}

void Object::unlock() {
    CRITICAL_SECTION* section = monitor.load(std::memory_order_acquire);
    if (section != nullptr) LeaveCriticalSection(section);
}

SyncLock::SyncLock(Object* lockTarget) : target(lockTarget) {
    target->lock();
}

SyncLock::~SyncLock() {
    target->unlock();
}
