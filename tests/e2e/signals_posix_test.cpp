// The interrupt signal while the program is watching: it ends the program by its default action.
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

} // namespace
