// Object's monitor and SyncLock, and the end of a process out of memory.
#include "runtime/object.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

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

void Object::releaseMonitor() {
    CRITICAL_SECTION* section = monitor.load(std::memory_order_acquire);
    DeleteCriticalSection(section);
    freeBlock(section);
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
