// SetConsoleCtrlHandler of the Linux layer: Ctrl+C and Ctrl+\ reaching handlers, one child each.
#include "platform/win32.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/injection_posix.h"

namespace {

// State of the child process; each child is a fresh fork, so nothing carries over.
int logPipe = -1;
DWORD mainThread = 0;
std::atomic<int> handledEvents{0};

// Writes the handler's letter, the event (0 Ctrl+C, 1 Ctrl+Break) and '+' when it ran on a
// thread other than the main one ('=' otherwise), so that the parent sees every call in order.
void note(char letter, DWORD event) {
    char entry[3] = {letter, char('0' + event), GetCurrentThreadId() == mainThread ? '=' : '+'};
    ssize_t ignored = write(logPipe, entry, sizeof entry);
    (void)ignored;
}

BOOL WINAPI passesA(DWORD event) {
    note('A', event);
    return FALSE;
}
BOOL WINAPI takesB(DWORD event) {
    note('B', event);
    handledEvents.fetch_add(1);
    return TRUE;
}
BOOL WINAPI passesC(DWORD event) {
    note('C', event);
    return FALSE;
}

PHANDLER_ROUTINE handlerFor(char letter) {
    switch (letter) {
    case 'A':
        return passesA;
    case 'B':
        return takesB;
    default:
        return passesC;
    }
}

struct Case {
    const char* label;
    const char* added;   // handlers, in the order added
    const char* removed; // handlers removed again afterwards
    bool ignoreCtrlC;    // SetConsoleCtrlHandler(NULL, TRUE) after adding
    std::vector<int> signals;
    int handled;           // events the child waits to see taken before it exits normally
    const char* log;       // the calls expected, as written by note()
    int killedBy;          // the signal expected to end the child, 0 for a normal exit
    bool anyOrder = false; // each event has a thread of its own, so events may finish in any order
    // How the process stands when the handlers are added.
    enum Setup {
        asStarted,
        startedIgnoringCtrlC,
        noDescriptorFree,
        noControlThread
    } setup = asStarted;
};

// The log's three-character entries, sorted.
std::vector<std::string> entries(const std::string& log) {
    std::vector<std::string> split;
    for (size_t i = 0; i + 3 <= log.size(); i += 3) split.push_back(log.substr(i, 3));
    std::sort(split.begin(), split.end());
    return split;
}

[[noreturn]] void runChild(const Case& c) {
    // As a fresh program starts, whatever the test runner was started with; in the background,
    // as a shell starts it, Ctrl+C ignored.
    signal(SIGINT, c.setup == Case::startedIgnoringCtrlC ? SIG_IGN : SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    mainThread = GetCurrentThreadId();
    if (c.setup == Case::noDescriptorFree) {
        rlimit noDescriptors{0, 0};
        setrlimit(RLIMIT_NOFILE, &noDescriptors);
    }
    // The control thread's creation is the first thread this one makes from here on.
    static const testing_support::injection::SysFailure noThread{
        testing_support::injection::Sys::pthreadCreate, EAGAIN};
    if (c.setup == Case::noControlThread) {
        testing_support::injection::sysUses = 0;
        testing_support::injection::sysArmed = &noThread;
    }
    for (const char* letter = c.added; *letter; ++letter)
        if (!SetConsoleCtrlHandler(handlerFor(*letter), TRUE)) _exit(10);
    for (const char* letter = c.removed; *letter; ++letter)
        if (!SetConsoleCtrlHandler(handlerFor(*letter), FALSE)) _exit(11);
    if (c.ignoreCtrlC && !SetConsoleCtrlHandler(nullptr, TRUE)) _exit(12);
    for (int signal : c.signals) kill(getpid(), signal);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (handledEvents.load() < c.handled && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time for a handler that should not run to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _exit(0);
}

struct Outcome {
    int exitCode = -1; // -1 when killed
    int signal = 0;
    std::string log;
};

Outcome runInChild(const Case& c) {
    Outcome outcome;
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << c.label << ": pipe: " << std::strerror(errno);
        return outcome;
    }
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        logPipe = ends[1];
        runChild(c);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        ADD_FAILURE() << c.label << ": fork: " << std::strerror(errno);
        return outcome;
    }
    char buffer[256];
    ssize_t got;
    // Ends when the child is gone and with it the pipe's last writer.
    while ((got = read(ends[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        outcome.log.append(buffer, size_t(got));
    }
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

TEST(ConsoleCtrlTest, SignalsBecomeControlEvents) {
    const Case cases[] = {
        {"no handler: Ctrl+C ends the process", "", "", false, {SIGINT}, 1, "", SIGINT},
        {"no handler: Ctrl+\\ ends the process", "", "", false, {SIGQUIT}, 1, "", SIGQUIT},
        {"a handler takes Ctrl+C on another thread", "B", "", false, {SIGINT}, 1, "B0+", 0},
        {"Ctrl+\\ is a break event", "B", "", false, {SIGQUIT}, 1, "B1+", 0},
        {"the handler added last runs first and TRUE ends the chain",
         "AB",
         "",
         false,
         {SIGINT},
         1,
         "B0+",
         0},
        {"FALSE passes the event on", "BA", "", false, {SIGINT}, 1, "A0+B0+", 0},
        {"every handler passing ends the process", "AC", "", false, {SIGINT}, 1, "C0+A0+", SIGINT},
        {"every handler passing a break ends the process",
         "AC",
         "",
         false,
         {SIGQUIT},
         1,
         "C1+A1+",
         SIGQUIT},
        {"a removed handler is not called", "BA", "A", false, {SIGINT}, 1, "B0+", 0},
        {"of a handler added twice, the later registration is removed",
         "ABA",
         "A",
         false,
         {SIGINT},
         1,
         "B0+",
         0},
        {"each event is handled",
         "B",
         "",
         false,
         {SIGINT, SIGQUIT, SIGINT},
         3,
         "B0+B0+B1+",
         0,
         true},
        {"ignoring Ctrl+C leaves Ctrl+\\ alone", "B", "", true, {SIGINT, SIGQUIT}, 1, "B1+", 0},
        {"ignoring Ctrl+C without any handler", "", "", true, {SIGINT}, 0, "", 0},
        // Ignored from the start, as Windows' inherited flag: a handler does not take it over.
        {"started ignoring Ctrl+C, a handler takes only Ctrl+\\",
         "B",
         "",
         false,
         {SIGINT, SIGQUIT},
         1,
         "B1+",
         0,
         false,
         Case::startedIgnoringCtrlC},
        // Registering needs neither a descriptor nor, to keep the default action away, a thread.
        {"a handler added with no descriptor free takes Ctrl+C",
         "B",
         "",
         false,
         {SIGINT, SIGQUIT},
         2,
         "B0+B1+",
         0,
         true,
         Case::noDescriptorFree},
        {"with no control thread the event is dropped, not the default action",
         "B",
         "",
         false,
         {SIGINT, SIGQUIT},
         0,
         "",
         0,
         false,
         Case::noControlThread},
    };
    for (const Case& c : cases) {
        Outcome outcome = runInChild(c);
        if (c.anyOrder)
            EXPECT_EQ(entries(outcome.log), entries(c.log)) << c.label << ": " << outcome.log;
        else
            EXPECT_EQ(outcome.log, c.log) << c.label;
        if (c.killedBy != 0) {
            EXPECT_EQ(outcome.signal, c.killedBy)
                << c.label << " (exit code " << outcome.exitCode << ")";
        } else {
            EXPECT_EQ(outcome.exitCode, 0) << c.label << " (signal " << outcome.signal << ")";
        }
    }
}

TEST(ConsoleCtrlTest, RemovingAHandlerNeverAddedFails) {
    SetLastError(1234);
    EXPECT_FALSE(SetConsoleCtrlHandler(passesA, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
