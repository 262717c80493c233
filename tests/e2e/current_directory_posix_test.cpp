// A name typed relative to the current directory keeps naming the same file where the directory's
// own full name cannot be used: too deep for the kernel, behind an ancestor the user may not
// search, or renamed while the program watches.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/deep_directory_posix.h"
#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unused_user_posix.h"
#include "tests/support/watch_timing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::ProcessState;

using testing_support::prompt;
using testing_support::settle;
constexpr int64_t base = 3000000000;

bool setModTimeAt(int folder, const char* name, int64_t seconds) {
    struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return utimensat(folder, name, times, 0) == 0;
}

class CurrentDirectory : public testing_support::TempDirTest {
  protected:
    ProcessState watchThenTouch(const std::string& workingDirectory, const std::string& program,
                                const std::vector<std::string>& arguments,
                                const std::function<void()>& between,
                                const std::function<bool()>& touch) {
        Process watcher(program, arguments, workingDirectory);
        if (watcher.waitFor(settle) != ProcessState::running()) return watcher.waitFor(0ms);
        between();
        EXPECT_TRUE(touch());
        return watcher.waitFor(prompt);
    }
};

TEST_F(CurrentDirectory, DeeperThanTheKernelsPathLimit) {
    // 25 components of 200 bytes: over 5,000 bytes, past the 4,096 a path may have.
    testing_support::DeepDirectory deep(dir.path().string(), std::string(200, 'd'), 25);
    ASSERT_GE(deep.bottom(), 0);
    ASSERT_TRUE(deep.makeFile("f"));
    ASSERT_TRUE(setModTimeAt(deep.bottom(), "f", base));
    EXPECT_EQ(watchThenTouch(
                  deep.path(), MTIMEWAIT_EXE, {"f"}, [] {},
                  [&] { return setModTimeAt(deep.bottom(), "f", base + 1); }),
              ProcessState::exited(0));
}

// Each way of typing the name is looked up its own way: as it stands, through a listing for its
// letter case, through a search for a pattern, and a search for what trailing dots leave.
struct TypedName {
    const char* label;
    const char* typed;
    const char* file; // what it stands for, below the directory the program starts in
};

const TypedName typedNames[] = {
    {"AsStored", "f", "f"},
    {"OtherCase", "F", "f"},
    {"Pattern", "f*", "f"},
    {"TrailingDot", "f.", "f"},
    {"PatternBelow", "SUB/f?", "sub/f1"},
};

void PrintTo(const TypedName& row, std::ostream* out) {
    *out << row.label << " (" << row.typed << ")";
}

class TypedNameTest : public CurrentDirectory, public testing::WithParamInterface<TypedName> {
  protected:
    // The file the name stands for, under `folder`, dated `base`.
    void makeFile(const std::string& folder) {
        dir.write(folder + "/" + GetParam().file, "x");
        ASSERT_TRUE(testing_support::setModTime(dir.at(folder + "/" + GetParam().file), base));
    }
};

TEST_P(TypedNameTest, RenamedWhileWatching) {
    makeFile("before");
    EXPECT_EQ(watchThenTouch(
                  dir.at("before"), MTIMEWAIT_EXE, {GetParam().typed},
                  [&] { std::filesystem::rename(dir.at("before"), dir.at("after")); },
                  [&] {
                      return testing_support::setModTime(
                          dir.at(std::string("after/") + GetParam().file), base + 1);
                  }),
              ProcessState::exited(0));
}

// Whatever becomes of the directory it started in, a relative name goes on naming what lies in
// that directory, a pattern (which only a listing of the directory finds) as much as a name: a
// file in the directory the start directory was renamed to is watched, and a directory made
// anew at its old path, once it is gone, is not.
TEST_F(CurrentDirectory, RelativeNamesStayInTheStartDirectory) {
    enum class Then { renamed, removedAndMadeAgain };
    struct Case {
        const char* label;
        const char* name;
        Then then;
        ProcessState expected;
    } cases[] = {
        {"name as stored, start directory renamed", "f", Then::renamed, ProcessState::exited(0)},
        {"name in another case, start directory renamed", "F", Then::renamed,
         ProcessState::exited(0)},
        {"pattern, start directory renamed", "f*", Then::renamed, ProcessState::exited(0)},
        {"pattern below it, start directory renamed", "sub/g*", Then::renamed,
         ProcessState::exited(0)},
        {"name as stored, start directory made again", "f", Then::removedAndMadeAgain,
         ProcessState::running()},
        {"pattern, start directory made again", "f*", Then::removedAndMadeAgain,
         ProcessState::running()},
        {"pattern below it, start directory made again", "sub/g*", Then::removedAndMadeAgain,
         ProcessState::running()},
    };
    const char* const files[] = {"/f", "/sub/g"};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string start = "start" + std::to_string(round);
        const std::string moved = "moved" + std::to_string(round++);
        for (const char* file : files) {
            dir.write(start + file, "x");
            ASSERT_TRUE(testing_support::setModTime(dir.at(start + file), base));
        }
        Process watcher(MTIMEWAIT_EXE, {c.name}, dir.at(start));
        ASSERT_EQ(watcher.waitFor(settle), ProcessState::running());
        std::string now = start;
        if (c.then == Then::renamed) {
            std::filesystem::rename(dir.at(start), dir.at(moved));
            now = moved;
        } else {
            std::filesystem::remove_all(dir.at(start));
            for (const char* file : files) dir.write(start + file, "x");
        }
        for (const char* file : files)
            ASSERT_TRUE(testing_support::setModTime(dir.at(now + file), base + 1));
        EXPECT_EQ(watcher.waitFor(c.expected == ProcessState::running() ? settle : prompt),
                  c.expected);
    }
}

// An absolute name means that path: once the directory the program started in is renamed, the
// file now at that path is watched, not the one that went with the rename.
TEST_F(CurrentDirectory, AnAbsoluteNameKeepsItsPathWhenTheStartDirectoryIsRenamed) {
    dir.write("a/f.txt", "x");
    ASSERT_TRUE(testing_support::setModTime(dir.at("a/f.txt"), base));
    Process watcher(MTIMEWAIT_EXE, {dir.at("a/f.txt")}, dir.at("a"));
    ASSERT_EQ(watcher.waitFor(settle), ProcessState::running());
    std::filesystem::rename(dir.at("a"), dir.at("b"));
    ASSERT_TRUE(testing_support::setModTime(dir.at("b/f.txt"), base + 1));
    EXPECT_EQ(watcher.waitFor(settle), ProcessState::running())
        << "a change to the renamed file, no longer at the name given, ended the watch";
    dir.write("a/f.txt", "new");
    ASSERT_TRUE(testing_support::setModTime(dir.at("a/f.txt"), base + 2));
    EXPECT_EQ(watcher.waitFor(prompt), ProcessState::exited(0));
}

// Run as a user id of its own.
TEST_P(TypedNameTest, BehindAnAncestorTheUserMayNotSearch) {
    const std::string unavailable = testing_support::unprivilegedRunUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    if (access(MTIMEWAIT_EXE, F_OK) != 0) GTEST_SKIP() << "no program at " << MTIMEWAIT_EXE;
    const uid_t user = testing_support::unusedUserId();
    ASSERT_NE(user, 0u) << "no user id free";
    makeFile("locked/inside");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.at("locked").c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.at("locked/inside").c_str(), user, user), 0);
    // The program must be reachable by that user too.
    const std::string program = dir.at("mtimewait");
    std::filesystem::copy_file(MTIMEWAIT_EXE, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string file = dir.at(std::string("locked/inside/") + GetParam().file);
    EXPECT_EQ(watchThenTouch(
                  dir.at("locked/inside"), testing_support::userSwitcher,
                  testing_support::asUser(user, program, {GetParam().typed}),
                  [&] { ASSERT_EQ(chmod(dir.at("locked").c_str(), 0700), 0); },
                  [&] { return testing_support::setModTime(file, base + 1); }),
              ProcessState::exited(0));
}

// A start directory whose name cannot be read: deeper than the kernel gives a name for, below an
// ancestor that the user may search but not read, so that the C library cannot walk up to the
// root either. Names typed relative to it are looked up below its descriptor, and their changes
// are seen. Run as a user id of its own.
TEST_P(TypedNameTest, InAStartDirectoryWhoseNameCannotBeRead) {
    const std::string unavailable = testing_support::unprivilegedRunUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    const std::string typed = GetParam().typed;
    if (typed.find_first_of("*?") != std::string::npos || typed.back() == '.')
        GTEST_SKIP() << "a pattern, or a name ending in a dot, is searched for by its full path, "
                        "which cannot be made here";
    const uid_t user = testing_support::unusedUserId();
    ASSERT_NE(user, 0u) << "no user id free";
    dir.makeDirectory("locked");
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // 25 components of 200 bytes: over 5,000 bytes, past the 4,096 a path may have.
    testing_support::DeepDirectory deep(dir.at("locked"), std::string(200, 'd'), 25);
    ASSERT_GE(deep.bottom(), 0);
    ASSERT_EQ(mkdirat(deep.bottom(), "sub", 0755), 0);
    const std::string file = GetParam().file;
    ASSERT_TRUE(deep.makeFile(file.c_str()));
    ASSERT_TRUE(setModTimeAt(deep.bottom(), file.c_str(), base));
    ASSERT_EQ(chmod(dir.at("locked").c_str(), 0711), 0);
    const std::string program = dir.at("mtimewait");
    std::filesystem::copy_file(MTIMEWAIT_EXE, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    EXPECT_EQ(watchThenTouch(
                  deep.path(), testing_support::userSwitcher,
                  testing_support::asUser(user, program, {GetParam().typed}), [] {},
                  [&] { return setModTimeAt(deep.bottom(), file.c_str(), base + 1); }),
              ProcessState::exited(0));
}

INSTANTIATE_TEST_SUITE_P(Table, TypedNameTest, testing::ValuesIn(typedNames),
                         [](const testing::TestParamInfo<TypedName>& row) {
                             return std::string(row.param.label);
                         });

} // namespace
