// The real program on names whose look fails for a while: a symbolic link that leads round in a
// circle cannot be examined, yet says nothing about whether a file is there.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unused_user_posix.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::ProcessState;

constexpr int64_t base = 3000000000;
constexpr int64_t past = 1000000000;

// Long enough for the baseline under the sanitizer suite, and for a few 100 ms passes.
constexpr auto settle = 1500ms;
constexpr auto pollWindow = 500ms;
constexpr auto prompt = 5000ms;

enum class Make { link, file, nothing };
enum class Expect { waits, exitsZero };

// `name` becomes what `make` says (a file given `time`, a symbolic link to `target`, itself
// when there is none), replacing what was there.
struct Step {
    Make make;
    const char* name;
    int64_t time;
    Expect expect;
    const char* target = nullptr;
};

struct Case {
    const char* label;
    std::vector<Step> before; // in place before the program starts
    const char* watched;
    std::vector<Step> steps;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.label;
}

class FailedLook : public testing_support::TempDirTest, public testing::WithParamInterface<Case> {
  protected:
    // Made beside the name and renamed onto it, so that the program never sees the name
    // missing in between, which would give it a time of its own.
    void make(const Step& step) {
        const std::string path = dir.at(step.name);
        const std::string made = path + ".new";
        switch (step.make) {
        case Make::link:
            ASSERT_EQ(symlink(step.target ? step.target : step.name, made.c_str()), 0) << step.name;
            break;
        case Make::file:
            dir.write(std::string(step.name) + ".new", "contents");
            ASSERT_TRUE(testing_support::setModTime(made, step.time)) << step.name;
            break;
        case Make::nothing:
            std::filesystem::remove(path);
            return;
        }
        std::filesystem::rename(made, path);
    }
};

TEST_P(FailedLook, IsNeitherAChangeNorABaseline) {
    const Case& c = GetParam();
    for (const Step& step : c.before) make(step);
    Process program(MTIMEWAIT_EXE, {c.watched}, dir.path().string());
    ASSERT_EQ(program.waitFor(settle), ProcessState::running()) << "before any change";
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE(testing::Message() << "after step " << i + 1 << ", " << step.name);
        make(step);
        if (step.expect == Expect::exitsZero) {
            EXPECT_EQ(program.waitFor(prompt), ProcessState::exited(0));
            return;
        }
        ASSERT_EQ(program.waitFor(pollWindow), ProcessState::running());
    }
}

const Case cases[] = {
    // The first look that works records the time; only a later one is a change.
    {"LoopAtStartThenAnOldFile",
     {{Make::link, "a.txt", 0, Expect::waits}},
     "a.txt",
     {{Make::file, "a.txt", past, Expect::waits},
      {Make::file, "a.txt", past + 1, Expect::exitsZero}}},
    // Once the system says the name is missing, the file that then appears is a change.
    {"LoopAtStartThenMissing",
     {{Make::link, "a.txt", 0, Expect::waits}},
     "a.txt",
     {{Make::nothing, "a.txt", 0, Expect::waits}, {Make::file, "a.txt", past, Expect::exitsZero}}},
    // A look that fails while watching leaves the recorded time as it was.
    {"LoopWhileWatching",
     {{Make::file, "a.txt", base, Expect::waits}},
     "a.txt",
     {{Make::link, "a.txt", 0, Expect::waits},
      {Make::file, "a.txt", base - 100, Expect::waits},
      {Make::file, "a.txt", base + 1, Expect::exitsZero}}},
    // A pattern is found only by searching its directory; a search that fails finds nothing
    // either way.
    {"PatternInADirectoryThatLoopsAtStart",
     {{Make::file, "real/a.log", past, Expect::waits}, {Make::link, "d", 0, Expect::waits}},
     "d/*.log",
     {{Make::link, "d", 0, Expect::waits, "real"},
      {Make::file, "real/a.log", past + 1, Expect::exitsZero}}},
};

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Table, FailedLook, testing::ValuesIn(cases), caseName);

// A directory the user may search but not list finds a name as typed, and cannot say whether an
// entry in another letter case is there: a name not there as typed is missing, as Windows calls
// it. So a file that appears there is a change, and so is an entry in another case once the
// directory may be listed, which only then shows it. Run as a user id of its own.
TEST(UnlistedDirectory, ANameNotThereAsTypedIsMissing) {
    const std::string unavailable = testing_support::unprivilegedRunUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    enum class Then { madeListable, made };
    struct Row {
        const char* label;
        const char* name; // below `locked`, where the program starts
        Then then;
    } rows[] = {
        {"last component in another case", "F", Then::madeListable},
        {"directory in another case", "SUB/f", Then::madeListable},
        {"both in another case", "SUB/F", Then::madeListable},
        {"a missing name, then made", "new.txt", Then::made},
        {"a missing name below a folder, then made", "sub/new.txt", Then::made},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(c.label);
        testing_support::TempDir dir;
        dir.write("locked/f", "x");
        dir.write("locked/sub/f", "x");
        for (const char* file : {"locked/f", "locked/sub/f"})
            ASSERT_TRUE(testing_support::setModTime(dir.at(file), base));
        // The program must be reachable by that user too.
        const std::string program = dir.at("mtimewait");
        std::filesystem::copy_file(MTIMEWAIT_EXE, program);
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.at("locked").c_str(), 0711), 0);
        if (c.then == Then::made) {
            ASSERT_EQ(chmod(dir.at("locked/sub").c_str(), 0711), 0);
        }
        const uid_t user = testing_support::unusedUserId();
        ASSERT_NE(user, 0u) << "no user id free";
        Process watcher(testing_support::userSwitcher,
                        testing_support::asUser(user, program, {c.name}), dir.at("locked"));
        ASSERT_EQ(watcher.waitFor(settle), ProcessState::running()) << "before any change";
        if (c.then == Then::madeListable) {
            ASSERT_EQ(chmod(dir.at("locked").c_str(), 0755), 0);
        } else {
            dir.write(std::string("locked/") + c.name, "new");
            ASSERT_TRUE(testing_support::setModTime(dir.at(std::string("locked/") + c.name), past));
        }
        EXPECT_EQ(watcher.waitFor(prompt), ProcessState::exited(0));
    }
}

} // namespace
