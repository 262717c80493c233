// SetConsoleCtrlHandler of the POSIX layer: Ctrl+C and Ctrl+\ as console control events.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/posix/errors.h"

namespace posix {
namespace {

struct Console {
    std::mutex lock;
    std::vector<PHANDLER_ROUTINE> handlers; // in the order added; called from the back
    bool installed = false;
    bool ignoreInterrupt = false;
};

// Built on first use: a static initialiser of another file may install a handler.
Console& console() {
    static Console* instance = new Console; // never destroyed: events may arrive during exit
    return *instance;
}

// The write end of the pipe the signal handler hands events over by. Constant-initialised, so
// it is valid before any constructor runs.
std::atomic<int> eventPipe{-1};

void onSignal(int signal) {
    int saved = errno;
    char event = char(signal == SIGQUIT ? CTRL_BREAK_EVENT : CTRL_C_EVENT);
    // An event that finds the pipe full is lost, as a keystroke would be; nothing may block here.
    ssize_t ignored = ::write(eventPipe.load(std::memory_order_relaxed), &event, 1);
    (void)ignored;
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
    try {
        std::lock_guard<std::mutex> guard(console().lock);
        // Ignoring Ctrl+C covers an event that was on its way when the flag was set.
        if (event == CTRL_C_EVENT && console().ignoreInterrupt) return;
        chain = console().handlers;
    } catch (const std::bad_alloc&) {
        endBySignal(signal);
    }
    for (auto handler = chain.rbegin(); handler != chain.rend(); ++handler)
        if ((*handler)(event)) return;
    endBySignal(signal);
}

void readEvents(int from) {
    for (;;) {
        char event;
        ssize_t got = ::read(from, &event, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        // A new thread per event, so that a handler that waits does not hold up the next event.
        try {
            std::thread(dispatch, DWORD(event)).detach();
        } catch (const std::exception&) {
            dispatch(DWORD(event));
        }
    }
}

// Sets up the pipe, its reader and the two signal actions: on the first add, so that until then
// both signals keep the system's action. Called with console().lock held.
bool install() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        setLastErrorFromErrno(errno);
        return false;
    }
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    try {
        std::thread(readEvents, ends[0]).detach();
    } catch (const std::exception&) {
        ::close(ends[0]);
        ::close(ends[1]);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    eventPipe.store(ends[1]);
    // A signal the process was started ignoring stays ignored, as a background job's must; for
    // Ctrl+C that is Windows' inherited ignore flag.
    if (isIgnored(SIGINT)) console().ignoreInterrupt = true;
    if (!console().ignoreInterrupt) setAction(SIGINT, onSignal);
    if (!isIgnored(SIGQUIT)) setAction(SIGQUIT, onSignal);
    console().installed = true;
    return true;
}

} // namespace
} // namespace posix

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
    posix::Console& console = posix::console();
    std::lock_guard<std::mutex> guard(console.lock);
    if (!handler) {
        // Ignored rather than handled: the disposition is inherited by child processes, as the
        // flag is on Windows.
        console.ignoreInterrupt = add != FALSE;
        if (console.ignoreInterrupt)
            posix::setAction(SIGINT, SIG_IGN);
        else
            posix::setAction(SIGINT, console.installed ? posix::onSignal : SIG_DFL);
        return TRUE;
    }
    if (add) {
        if (!console.installed && !posix::install()) return FALSE;
        try {
            console.handlers.push_back(handler);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        return TRUE;
    }
    // The latest registration of the routine goes, should it have been added more than once.
    for (auto it = console.handlers.rbegin(); it != console.handlers.rend(); ++it) {
        if (*it == handler) {
            console.handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
