// A program built on the runtime that watches one file, changes it itself, and reports what it
// saw of the run sequence and the exit sequence:
//   exit_probe SCENARIO REPORT-FILE WATCHED-FILE
// It writes key=value lines to REPORT-FILE and exits with the program's status.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <thread>

#include "app/program.h"
#include "app/services.h"
#include "app/watch.h"
#include "app/watch_thread.h"
#include "tests/support/file_times.h"
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/injection_posix.h"
#endif

namespace {

std::string report;
int hookCalls = 0;
int addedHookCalls = 0;
bool namesDuringHook = false;
bool threadEndedDuringHook = false;

void note(const std::string& key, long value) {
    report += key + "=" + std::to_string(value) + "\n";
}

void addedHook() {
    ++addedHookCalls;
}

void firstHook() {
    ++hookCalls;
    namesDuringHook = argumentNames != nullptr && argumentCount() == 1 &&
                      std::strlen(argumentNames[0]->getData()) > 0;
    threadEndedDuringHook =
        watchThread != nullptr && WaitForSingleObject(watchThread->getHandle(), 0) == WAIT_OBJECT_0;
    addExitHook(addedHook);
}

#ifndef _WIN32
// SIGINT is Ctrl+C and SIGQUIT Ctrl+Break to the layer's console.
template <int signal> void raiseHook() {
    ++hookCalls;
    std::raise(signal);
    // The handler runs on a thread of its own: give it time to run, or to end the process.
    Sleep(500);
}
#endif

// Moves the file's time forward every 150 ms until stopped, so the watch sees a later second
// whenever its baseline was taken.
class Toucher {
  public:
    explicit Toucher(const char* path)
        : worker([this, target = std::string(path)] {
              int64_t next = int64_t(std::time(nullptr)) + 10;
              while (!stop) {
                  testing_support::setModTime(target, next);
                  next += 10;
                  Sleep(150); // std::this_thread::sleep_for misreads 64-bit times on mingw
              }
          }) {}
    ~Toucher() {
        stop = true;
        worker.join();
    }

  private:
    std::atomic<bool> stop{false};
    std::thread worker;
};

bool registerClass(const char* className) {
    WNDCLASSA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    return RegisterClassA(&windowClass) != 0;
}

// Asks by registering again, which only a registered name refuses; undone when it succeeds.
bool registered(const char* className) {
    if (registerClass(className)) {
        UnregisterClassA(className, GetModuleHandleA(nullptr));
        return false;
    }
    return GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

[[noreturn]] void rethrowOutsideAHandler() {
    throw;
}

// What a printf without a newline leaves in the C library's buffer, and the same in a stream the
// program opened itself, both to be written out by ExitProcess.
void leaveUnwrittenOutput(const std::string& reportFile) {
    if (std::freopen((reportFile + ".out").c_str(), "w", stdout) == nullptr) std::exit(103);
    std::printf("written out");
    FILE* own = std::fopen((reportFile + ".own").c_str(), "w");
    if (own == nullptr) std::exit(103);
    std::fprintf(own, "also written out");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 100;
    std::string scenario = argv[1];
    char* programArgs[] = {argv[0], argv[3], nullptr};
    int status = -1;

    if (scenario == "hooks") {
        addExitHook(firstHook);
        Toucher toucher(argv[3]);
        status = runProgram(2, programArgs);
    } else if (scenario == "terminate-called") {
        std::terminate();
    } else if (scenario == "rethrow-outside-handler") {
        rethrowOutsideAHandler();
    } else if (scenario == "joinable-thread-destroyed") {
        std::thread running([] { Sleep(INFINITE); });
    } else if (scenario == "unwritten-output") {
        leaveUnwrittenOutput(argv[2]);
        ExitProcess(3);
    } else if (scenario == "classes") {
        note("registeredBefore",
             registerClass("MtimewaitListed") && registerClass("MtimewaitOther"));
        addWindowClass("MtimewaitListed");
        Toucher toucher(argv[3]);
        status = runProgram(2, programArgs);
        note("listedStillRegistered", registered("MtimewaitListed"));
        note("otherStillRegistered", registered("MtimewaitOther"));
#ifndef _WIN32
    } else if (scenario == "interrupt-after-change" || scenario == "break-after-change") {
        addExitHook(scenario == "interrupt-after-change" ? raiseHook<SIGINT> : raiseHook<SIGQUIT>);
        Toucher toucher(argv[3]);
        status = runProgram(2, programArgs);
    } else if (scenario == "event-fails" || scenario == "thread-fails") {
        addExitHook(firstHook);
        using namespace testing_support::injection;
        failNextCall(scenario == "event-fails" ? Call::createEvent : Call::beginThread,
                     ERROR_NOT_ENOUGH_MEMORY);
        status = runProgram(2, programArgs); // no watching: nothing ever changes the file
    } else if (scenario.rfind("memory-from-", 0) == 0) {
        // A pattern for the watched file, which only a listing can resolve; anything the
        // process prints goes to REPORT-FILE.out, which must stay empty.
        std::string pattern = argv[3];
        pattern.back() = '?';
        char* patternArgs[] = {argv[0], pattern.data(), nullptr};
        const std::string output = std::string(argv[2]) + ".out";
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) return 103;
        // On the main thread: operator new fails from the chosen use on, so that the layer's
        // calls under the watch run out of memory (the runtime's own blocks come from malloc).
        using namespace testing_support::injection;
        allocFailAt = int(std::stol(scenario.substr(std::strlen("memory-from-"))));
        allocOnward = true;
        allocUses = 0;
        status = runProgram(2, patternArgs);
        allocFailAt = 0;
    } else if (scenario == "unwritten-output-beside-a-held-stream") {
        // Another thread holds standard output's lock and never lets go: the end must not wait
        // for it.
        leaveUnwrittenOutput(argv[2]);
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            flockfile(stdout);
            holding = true;
            for (;;) Sleep(INFINITE);
        });
        holder.detach();
        while (!holding) Sleep(1);
        ExitProcess(3);
    } else if (scenario == "resume-fails") {
        addExitHook(firstHook);
        testing_support::injection::failNextCall(testing_support::injection::Call::resumeThread,
                                                 ERROR_ACCESS_DENIED);
        Toucher toucher(argv[3]);
        status = runProgram(2, programArgs);
#endif
    } else {
        return 101;
    }

    note("status", status);
    note("hookCalls", hookCalls);
    note("addedHookCalls", addedHookCalls);
    note("namesDuringHook", namesDuringHook);
    note("threadEndedDuringHook", threadEndedDuringHook);
    note("namesAfter", argumentNames != nullptr);
    note("listsAfter", exitHooks != nullptr || windowClasses != nullptr || defaultFont != nullptr ||
                           sharedObject != nullptr);
    note("watchThreadSet", watchThread != nullptr);
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 102;
    std::fwrite(report.data(), 1, report.size(), out);
    std::fclose(out);
    return status;
}
