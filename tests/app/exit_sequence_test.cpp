// The run and exit sequences as a program built on the runtime sees them: hooks, names,
// window classes, console interrupts after the watch, and failures to make the watch thread.
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/platform.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Process;
using testing_support::ProcessState;

// Each test runs the separate exit_probe program on a scenario and judges it by two things: how
// the process ended and the key=value lines it left in its report. A process of its own is needed
// because the sequences under test tear down process-wide objects and end in an exit status. The
// tests look keys up with operator[], so a key absent from the report reads as 0.
struct ProbeRun {
    ProcessState state;
    std::map<std::string, long> report;
};

class ExitSequenceTest : public testing_support::TempDirTest {
  protected:
    ProbeRun runProbe(const std::string& scenario) {
        dir.write("watched.txt", "w");
        Process probe(EXIT_PROBE_EXE, {scenario, dir.at("report.txt"), dir.at("watched.txt")},
                      dir.path().string());
        ProbeRun run;
        run.state = probe.waitFor(std::chrono::seconds(60));
        std::istringstream lines(dir.read("report.txt"));
        std::string line;
        while (std::getline(lines, line)) {
            // A line such as "hookCalls=1" splits at the first '=' into the key and a decimal
            // number; a line without '=' is skipped.
            size_t equals = line.find('=');
            if (equals != std::string::npos) {
                run.report[line.substr(0, equals)] = std::stol(line.substr(equals + 1));
            }
        }
        return run;
    }
};

TEST_F(ExitSequenceTest, HooksRunOnceAfterTheGuardedRegionAndBeforeNamesAreReleased) {
    ProbeRun run = runProbe("hooks");
    // Asserted before the report is looked at, since the expectations of 0 below would also hold
    // for an empty report.
    ASSERT_EQ(run.state, ProcessState::exited(0));
    EXPECT_EQ(run.report["status"], 0);
    EXPECT_EQ(run.report["hookCalls"], 1);
    EXPECT_EQ(run.report["addedHookCalls"], 1) << "a hook added by a hook is called too";
    EXPECT_EQ(run.report["threadEndedDuringHook"], 1) << "hook ran before the thread was joined";
    EXPECT_EQ(run.report["namesDuringHook"], 1) << "names were released before the hooks ran";
    EXPECT_EQ(run.report["namesAfter"], 0);
    EXPECT_EQ(run.report["listsAfter"], 0);
}

TEST_F(ExitSequenceTest, ListedWindowClassesAreUnregisteredAndNoOthers) {
    ProbeRun run = runProbe("classes");
    ASSERT_EQ(run.state, ProcessState::exited(0));
    EXPECT_EQ(run.report["registeredBefore"], 1);
    EXPECT_EQ(run.report["listedStillRegistered"], 0);
    EXPECT_EQ(run.report["otherStillRegistered"], 1);
    EXPECT_EQ(run.report["hookCalls"], 0) << "no hooks, no calls";
}

// std::terminate for any reason but an exception that cannot be allocated has its usual
// handling: abort, which ends a Linux process with SIGABRT and a Windows one with 3.
TEST_F(ExitSequenceTest, TerminateWithNoExceptionInFlightAborts) {
    const ProcessState aborted =
        testing_support::onWindows ? ProcessState::exited(3) : ProcessState::signalled(SIGABRT);
    for (const char* scenario :
         {"terminate-called", "rethrow-outside-handler", "joinable-thread-destroyed"}) {
        ProbeRun run = runProbe(scenario);
        EXPECT_EQ(run.state, aborted) << scenario;
    }
}

// ExitProcess writes out what the C run-time's streams hold, as Windows' C run-time does at the
// process's end; a stream whose lock another thread holds is not waited for.
TEST_F(ExitSequenceTest, ExitProcessWritesOutTheCRuntimesBuffers) {
    ProbeRun run = runProbe("unwritten-output");
    EXPECT_EQ(run.state, ProcessState::exited(3));
    EXPECT_EQ(dir.read("report.txt.out"), "written out");
    EXPECT_EQ(dir.read("report.txt.own"), "also written out");
#ifndef _WIN32
    const auto began = std::chrono::steady_clock::now();
    run = runProbe("unwritten-output-beside-a-held-stream");
    EXPECT_EQ(run.state, ProcessState::exited(3)) << "waited for the held stream";
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
#endif
}

#ifndef _WIN32
TEST_F(ExitSequenceTest, InterruptAfterTheChangeIsAbsorbed) {
    for (const char* scenario : {"interrupt-after-change", "break-after-change"}) {
        ProbeRun run = runProbe(scenario);
        EXPECT_EQ(run.state, ProcessState::exited(0)) << scenario;
        EXPECT_EQ(run.report["hookCalls"], 1) << scenario;
    }
}

TEST_F(ExitSequenceTest, FailingToMakeOrStartTheWatchThreadGivesItsCode) {
    struct Case {
        const char* scenario;
        long code;
        long watchThreadSet;
    } cases[] = {
        {"event-fails", 8, 0},
        {"thread-fails", 8, 0},
        {"resume-fails", 5, 1},
    };
    for (const Case& c : cases) {
        ProbeRun run = runProbe(c.scenario);
        EXPECT_EQ(run.state, ProcessState::exited(uint32_t(c.code))) << c.scenario;
        EXPECT_EQ(run.report["status"], c.code) << c.scenario;
        EXPECT_EQ(run.report["hookCalls"], 1) << c.scenario << ": exit sequence not run";
        EXPECT_EQ(run.report["watchThreadSet"], c.watchThreadSet) << c.scenario;
        // Zero for two reasons: watchThread is null in the first two cases, and in the third the
        // handle of the never-resumed thread is not signalled.
        EXPECT_EQ(run.report["threadEndedDuringHook"], 0) << c.scenario;
        EXPECT_EQ(run.report["namesAfter"], 0) << c.scenario;
    }
}
// Memory that runs out under the layer's calls, at whatever point from the watch thread's making
// to the watch's looks: the process ends with 8 and prints nothing.
TEST_F(ExitSequenceTest, MemoryRunningOutEndsWithEightQuietly) {
    // With 3, the third counted use of operator new fails and so does each one after it.
    for (int from : {1, 2, 3, 4, 5, 6, 8, 12, 20, 40}) {
        const std::string scenario = "memory-from-" + std::to_string(from);
        ProbeRun run = runProbe(scenario);
        EXPECT_EQ(run.state, ProcessState::exited(8)) << scenario;
        EXPECT_EQ(dir.read("report.txt.out"), "") << scenario;
    }
}
#endif

} // namespace
