// Family: threads, _beginthreadex over detached pthreads, suspension and exit codes. Win32 and
// C run-time calls of this family only.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cxxabi.h>
#include <limits.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/errors.h"
#include "platform/posix/mechanisms/handle_table.h"
#include "platform/posix/mechanisms/thread_record.h"
#include "platform/posix/mechanisms/waitable.h"

namespace posix_layer {
namespace {

// The record of the calling thread when _beginthreadex made it, for _endthreadex. The
// thread's own reference keeps it alive for as long as this can be read.
thread_local ThreadRecord* currentThread = nullptr;

// Where _endthreadex goes back to: the start frame of the calling thread, set while its start
// routine runs. Windows ends a thread there and then, unwinding nothing and running no
// destructor of the frames it abandons; pthread_exit would unwind them as an exception does,
// which needs the unwinder library loaded at that moment and aborts inside a catch (...).
thread_local std::jmp_buf* endOfThread = nullptr;

// Exceptions the start routine had caught when it ended the thread stay caught for ever unless
// released here; they are the one per-thread state the abandoned frames leave behind.
void releaseCaughtExceptions() {
    while (abi::__cxa_current_exception_type()) abi::__cxa_end_catch();
}

// Runs as the thread is torn down, however it ended (return, _endthreadex, pthread_exit) and
// after its thread_local objects are gone: only then is the thread reported as ended, and its
// reference to its object is the last thing it lets go of.
void endThread(void* raw) {
    auto* self = static_cast<std::shared_ptr<ThreadRecord>*>(raw);
    {
        std::lock_guard<std::mutex> guard(waitLock());
        (*self)->ended = true;
        satisfyBlockedWaits();
    }
    delete self;
}

pthread_key_t lifetimeKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made;
        if (pthread_key_create(&made, endThread) != 0) abort();
        return made;
    }();
    return key;
}

void* threadMain(void* raw) {
    // Fails only for want of the few bytes a key's value may need; the thread then reports its
    // own end on the way out of this frame, which _endthreadex comes back to.
    const bool keyed = pthread_setspecific(lifetimeKey(), raw) == 0;
    ThreadRecord& self = **static_cast<std::shared_ptr<ThreadRecord>*>(raw);
    currentThread = &self;
    {
        // The id is reported before the thread blocks, so that _beginthreadex can return it
        // while the thread is still suspended.
        std::unique_lock<std::mutex> lock(waitLock());
        self.id = DWORD(gettid());
        waitChanged().notify_all();
        waitChanged().wait(lock, [&] { return self.suspendCount == 0; });
    }
    std::jmp_buf ended;
    if (setjmp(ended) == 0) {
        endOfThread = &ended;
        unsigned code = self.start(self.startArgument);
        std::lock_guard<std::mutex> guard(waitLock());
        self.exitCode = code;
    } else {
        releaseCaughtExceptions(); // _endthreadex recorded the code before it came back here
    }
    endOfThread = nullptr;
    if (!keyed) endThread(raw);
    return nullptr;
}

// Starts the pthread for `object`, detached: nobody joins it, the handle's signal is the join.
int startThread(const std::shared_ptr<ThreadRecord>& object, unsigned stackSize) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) return error;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        long page = sysconf(_SC_PAGESIZE);
        size_t size = std::max<size_t>(stackSize, PTHREAD_STACK_MIN);
        size = (size + size_t(page) - 1) / size_t(page) * size_t(page);
        pthread_attr_setstacksize(&attributes, size);
    }
    auto* reference = new (std::nothrow) std::shared_ptr<ThreadRecord>(object);
    if (!reference) {
        pthread_attr_destroy(&attributes);
        return ENOMEM;
    }
    pthread_t thread;
    error = pthread_create(&thread, &attributes, threadMain, reference);
    pthread_attr_destroy(&attributes);
    if (error != 0) delete reference;
    return error;
}

} // namespace

} // namespace posix_layer

HANDLE GetCurrentThread(void) {
    return posix_layer::entry([] { return posix_layer::currentThreadHandle(); });
}

DWORD GetCurrentThreadId(void) {
    return posix_layer::entry([] { return DWORD(gettid()); });
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned(__stdcall* start)(void*),
                         void* argument, unsigned flags, unsigned* threadId) {
    return posix_layer::entry(uintptr_t(0), [&]() -> uintptr_t {
        // The C run-time's own check, before any system call: errno alone tells.
        if (!start) {
            errno = EINVAL;
            return 0;
        }
        auto object = std::make_shared<posix_layer::ThreadRecord>(
            start, argument, (flags & CREATE_SUSPENDED) != 0 ? 1 : 0);
        const HANDLE handle = posix_layer::insertHandle(object);
        if (!handle) return posix_layer::fail(uintptr_t(0), ERROR_NOT_ENOUGH_MEMORY);
        // The key exists before any thread needs it; the handle exists before the thread does,
        // so a thread that could not be made leaves nothing behind once it is taken out again.
        posix_layer::lifetimeKey();
        if (const int error = posix_layer::startThread(object, stackSize)) {
            posix_layer::removeHandle(handle);
            posix_layer::setLastErrorFromErrno(error);
            return 0;
        }
        DWORD id;
        {
            std::unique_lock<std::mutex> lock(posix_layer::waitLock());
            posix_layer::waitChanged().wait(lock, [&] { return object->id != 0; });
            id = object->id;
        }
        if (threadId) *threadId = id;
        return reinterpret_cast<uintptr_t>(handle);
    });
}

void _endthreadex(unsigned exitCode) {
    posix_layer::entry([&] {
        if (posix_layer::ThreadRecord* self = posix_layer::currentThread) {
            {
                std::lock_guard<std::mutex> guard(posix_layer::waitLock());
                self->exitCode = exitCode;
            }
            // The thread's end is signalled by the teardown that follows its start frame's
            // return.
            if (posix_layer::endOfThread) std::longjmp(*posix_layer::endOfThread, 1);
        }
    });
    // A thread the layer did not start has no start frame to go back to.
    pthread_exit(nullptr);
}

DWORD ResumeThread(HANDLE thread) {
    return posix_layer::entry(DWORD(-1), [&] {
        auto object = posix_layer::handleArgument<posix_layer::ThreadRecord>(
            thread, posix_layer::KernelObject::Kind::Thread);
        if (!object) return DWORD(-1);
        DWORD previous;
        {
            std::lock_guard<std::mutex> guard(posix_layer::waitLock());
            previous = object->suspendCount;
            if (previous > 0) --object->suspendCount;
        }
        if (previous == 1) posix_layer::waitChanged().notify_all();
        return previous;
    });
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    return posix_layer::entry(FALSE, [&] {
        auto object = posix_layer::handleArgument<posix_layer::ThreadRecord>(
            thread, posix_layer::KernelObject::Kind::Thread);
        if (!object) return FALSE;
        // Asked with nowhere to put the code, Windows succeeds and writes nothing.
        if (!exitCode) return TRUE;
        std::lock_guard<std::mutex> guard(posix_layer::waitLock());
        // The code is recorded just before the end; until the end the thread is still active.
        *exitCode = object->ended ? object->exitCode : STILL_ACTIVE;
        return TRUE;
    });
}
