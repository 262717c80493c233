// Family: SetConsoleCtrlHandler, Ctrl+C and Ctrl+\ as console control events. Win32 calls of
// this family only; what they share with others comes from the mechanisms.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>
#include <vector>

#include "platform/posix/mechanisms/entry.h"
#include "platform/posix/mechanisms/process_object.h"
#include "platform/win32.h"

namespace posix_layer {
namespace {

struct Console {
    std::mutex lock;
    std::vector<PHANDLER_ROUTINE> handlers; // in the order added; called from the back
    bool installed = false;
    bool listening = false; // the listener thread runs
    bool ignoreInterrupt = false;
};

// Built on first use: a static initialiser of another file may install a handler.
Console& console() {
    static NeverDestroyed<Console> instance; // events may arrive during exit
    return instance.get();
}

// Events the signal handler has counted and the listener has not yet taken, per event type,
// and the semaphore that wakes the listener once per event. Posting needs no descriptor and is
// safe in a signal handler; the counts are lock-free, so the handler may run on any thread.
std::atomic<unsigned> pendingEvents[2];
sem_t eventPosted;

void onSignal(int signal) {
    int saved = errno;
    pendingEvents[signal == SIGQUIT ? CTRL_BREAK_EVENT : CTRL_C_EVENT].fetch_add(1);
    sem_post(&eventPosted);
    errno = saved;
}

void setAction(int signal, void (*action)(int)) {
    struct sigaction request {};
    request.sa_handler = action;
    sigemptyset(&request.sa_mask);
    // The program knows nothing of EINTR; a Windows keystroke interrupts no call either.
    request.sa_flags = SA_RESTART;
    sigaction(signal, &request, nullptr);
}

bool isIgnored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// With no handler left that takes the event, the system's own action ends the process, by the
// signal itself so that the parent sees the cause.
[[noreturn]] void endBySignal(int signal) {
    setAction(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal); // reached only if something blocked the signal after all
}

// Runs on a thread of its own, as Windows runs a control handler: the latest added first, until
// one returns TRUE.
void dispatch(DWORD event) {
    const int signal = event == CTRL_BREAK_EVENT ? SIGQUIT : SIGINT;
    std::vector<PHANDLER_ROUTINE> chain;
    const bool taken = unlessOutOfMemory(
        [&] {
            std::lock_guard<std::mutex> guard(console().lock);
            // Ignoring Ctrl+C covers an event that was on its way when the flag was set.
            if (event == CTRL_C_EVENT && console().ignoreInterrupt) return false;
            chain = console().handlers;
            return true;
        },
        // Dropped, as Windows drops an event whose control thread it cannot start.
        [] { return false; });
    if (!taken) return;
    for (auto handler = chain.rbegin(); handler != chain.rend(); ++handler)
        if ((*handler)(event)) return;
    endBySignal(signal);
}

// Takes one counted event; false when there was none left (the count was taken already).
bool takeEvent(DWORD& event) {
    for (DWORD type : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)}) {
        unsigned count = pendingEvents[type].load();
        while (count > 0) {
            if (pendingEvents[type].compare_exchange_weak(count, count - 1)) {
                event = type;
                return true;
            }
        }
    }
    return false;
}

// Starts `routine` on a detached thread of its own; false when no thread can be made.
bool startDetached(void* (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, routine, argument);
    pthread_attr_destroy(&attributes);
    return error == 0;
}

void* dispatchOnThread(void* event) {
    dispatch(DWORD(reinterpret_cast<uintptr_t>(event)));
    return nullptr;
}

void* listen(void*) {
    for (;;) {
        if (retryOnEintr([] { return sem_wait(&eventPosted); }) != 0) continue;
        DWORD event;
        if (!takeEvent(event)) continue;
        // A new thread per event, so that a handler that waits does not hold up the next event.
        // Without one, the event is handled here rather than lost.
        if (!startDetached(dispatchOnThread, reinterpret_cast<void*>(uintptr_t(event))))
            dispatch(event);
    }
}

// Starts the thread that hands events to the handlers; false when no thread can be made now.
// Events that came while there was none are dropped, as Windows drops an event whose control
// thread cannot start.
bool startListener() {
    while (sem_trywait(&eventPosted) == 0) {
    }
    for (std::atomic<unsigned>& count : pendingEvents) count.store(0);
    return startDetached(listen, nullptr);
}

// Sets the two signal actions on the first add, so that until then both signals keep the
// system's action, and starts the listener unless it runs already. Called with console().lock
// held. Nothing here can fail once the actions are set: a registered handler never leaves an
// event to the default action, which would end the process.
void install() {
    Console& state = console();
    if (!state.installed) {
        sem_init(&eventPosted, 0, 0);
        // A signal the process was started ignoring stays ignored, as a background job's must;
        // for Ctrl+C that is Windows' inherited ignore flag.
        if (isIgnored(SIGINT)) state.ignoreInterrupt = true;
        if (!state.ignoreInterrupt) setAction(SIGINT, onSignal);
        if (!isIgnored(SIGQUIT)) setAction(SIGQUIT, onSignal);
        state.installed = true;
    }
    if (!state.listening) state.listening = startListener();
}

} // namespace
} // namespace posix_layer

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    return posix_layer::entry(FALSE, [&] {
        posix_layer::Console& console = posix_layer::console();
        std::lock_guard<std::mutex> guard(console.lock);
        if (!handler) {
            // Ignored rather than handled: the disposition is inherited by child processes, as the
            // flag is on Windows.
            console.ignoreInterrupt = add != FALSE;
            if (console.ignoreInterrupt)
                posix_layer::setAction(SIGINT, SIG_IGN);
            else
                posix_layer::setAction(SIGINT, console.installed ? posix_layer::onSignal : SIG_DFL);
            return TRUE;
        }
        if (add) {
            console.handlers.push_back(handler); // an allocation failure is the call's
            posix_layer::install();
            return TRUE;
        }
        // The latest registration of the routine goes, should it have been added more than once.
        for (auto it = console.handlers.rbegin(); it != console.handlers.rend(); ++it) {
            if (*it == handler) {
                console.handlers.erase(std::next(it).base());
                return TRUE;
            }
        }
        return posix_layer::fail(FALSE, ERROR_INVALID_PARAMETER);
    });
}
