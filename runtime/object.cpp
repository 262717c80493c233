// Memory blocks, Object's monitor and SyncLock.
#include "runtime/object.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// On 32-bit targets the header is exactly the 4-byte size. Wider targets pad it so that every
// block stays aligned for any object; the size still sits just before the address.
constexpr size_t blockHeader = sizeof(void*) == 4 ? 4 : alignof(std::max_align_t);

// A thrown exception needs memory of its own. When neither the heap nor the C++ run-time's
// reserve for it has any left (the reserve is allocated as the run-time loads, and may have
// failed then), the C++ run-time calls std::terminate with no exception in flight. That is the
// same want as a failed block, and ends the process the same way; any other reason to terminate
// keeps its usual handling.
std::terminate_handler usualTerminate = nullptr;

[[noreturn]] void onTerminate() {
    if (!std::current_exception()) ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
    usualTerminate();
    std::abort(); // a terminate handler does not return
}

// Before every ordinary static initialiser, the first of which may already throw.
struct TerminateHandled {
    TerminateHandled() { usualTerminate = std::set_terminate(onTerminate); }
};
[[gnu::init_priority(101)]] TerminateHandled terminateHandled;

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
