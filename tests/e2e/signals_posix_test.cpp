// The interrupt signal while the program is watching: it ends the program by its default action;
// once the watch has seen its change, the program absorbs it and still ends with 0.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::ProcessState;

class Interrupt : public testing_support::TempDirTest {};

TEST_F(Interrupt, WhileWatchingEndsTheProgramBySigint) {
    dir.write("a.txt");
    ASSERT_TRUE(testing_support::setModTime(dir.at("a.txt"), 3000000000));
    struct Case {
        const char* label;
        std::vector<std::string> names;
    } cases[] = {
        {"no names", {}},
        {"an existing file", {"a.txt"}},
        {"a missing file and a pattern", {"missing.txt", "*.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Process program(MTIMEWAIT_EXE, c.names, dir.path().string());
        ASSERT_EQ(program.waitFor(500ms), ProcessState::running());
        program.interrupt();
        EXPECT_EQ(program.waitFor(2000ms), ProcessState::signalled(SIGINT));
    }
}

// Interrupts sent over and over from a moment after the change on, so that they land while the
// watch ends, while its handler is being installed, while its thread starts and ends and during
// the exit sequence: the program either dies by the interrupt (one that came before the handler)
// or ends with 0, never otherwise, and never stays.
TEST_F(Interrupt, InterruptsRacingTheEndOfTheWatchKillItOrLeaveItsZero) {
    for (int round = 0; round < 60; ++round) {
        dir.write("a.txt");
        ASSERT_TRUE(testing_support::setModTime(dir.at("a.txt"), 3000000000));
        Process program(MTIMEWAIT_EXE, {"a.txt"}, dir.path().string());
        // A later time set before the baseline is no change; the interrupts end such a run.
        ASSERT_EQ(program.waitFor(std::chrono::milliseconds(round % 20)), ProcessState::running());
        ASSERT_TRUE(testing_support::setModTime(dir.at("a.txt"), 3000000001));
        // The interrupts begin before the change is seen, or as or after it is.
        ProcessState state = program.waitFor(std::chrono::milliseconds(round % 7 * 20));
        for (int tries = 0; tries < 5000 && state == ProcessState::running(); ++tries) {
            program.interrupt();
            state = program.waitFor(1ms);
        }
        EXPECT_TRUE(state == ProcessState::signalled(SIGINT) || state == ProcessState::exited(0))
            << "round " << round << ": " << state;
    }
}

} // namespace
