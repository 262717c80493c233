// The run sequence of the entry function.
#include "app/program.h"

#include "app/services.h"
#include "app/watch.h"
#include "app/watch_thread.h"
#include "runtime/exceptions.h"

int32_t exitCode = 0;

int runProgram(int argc, char** argv) {
    buildArgumentNames(argc, argv);
    exitCode = 0;
    try {
        watchThread = createWatchThread(); // the program's whole life is spent in here
        // Installed only now: until the watch ends, an interrupt ends the process.
        SetConsoleCtrlHandler(consoleHandler, TRUE);
        if (ResumeThread(watchThread->getHandle()) == 0xFFFFFFFFu) throwApiException();
        waitFor(watchThread->getHandle(), INFINITE);
    } catch (Exception* failure) {
        exitCode = failure->code;
        delete failure;
    } catch (int code) {
        exitCode = code;
    } catch (...) {
        // Anything else leaves the status as it is.
    }
    runExitSequence();
    return exitCode;
}
