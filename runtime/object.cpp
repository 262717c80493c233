// Object's monitor and SyncLock, and the end of a process out of memory.
#include "runtime/object.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// A thrown exception needs memory of its own. When neither the heap nor the C++ run-time's
// reserve for it has any left (the reserve is allocated as the run-time loads, and may have
// failed then), the C++ run-time calls std::terminate with no exception in flight. That is the
// same want as a failed block, and ends the process the same way. Other reasons to terminate
// have no exception in flight either (`throw;` outside a handler, a joinable std::thread
// destroyed, a call of std::terminate itself) and keep their usual handling: the heap, asked
// for what such an exception takes, tells them apart.
std::terminate_handler usualTerminate = nullptr;

// An exception's allocation: the thrown object and the run-time's header before it, with room.
constexpr size_t exceptionProbe = 256;
void* volatile probeKept = nullptr; // the probe is a real allocation, never folded away

bool heapExhausted() {
    probeKept = std::malloc(exceptionProbe);
    if (probeKept == nullptr) return true;
    std::free(probeKept);
    probeKept = nullptr;
    return false;
}

[[noreturn]] void onTerminate() {
    if (!std::current_exception() && heapExhausted()) ExitProcess(ERROR_NOT_ENOUGH_MEMORY);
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
