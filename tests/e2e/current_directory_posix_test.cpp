// A name typed relative to the current directory keeps naming the same file where the directory's
// own full name cannot be used: too deep for the kernel, behind an ancestor the user may not
// search, or renamed while the program watches.
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::ProcessState;

const std::chrono::milliseconds settle = 1500ms;
const std::chrono::milliseconds prompt = 5000ms;
constexpr int64_t base = 3000000000;

// Removes `name` below `parent` with everything in it, by descriptors, at any depth.
void removeTree(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        unlinkat(parent, name, 0);
        return;
    }
    if (DIR* stream = fdopendir(fd)) {
        while (const dirent* entry = readdir(stream)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..") removeTree(fd, child.c_str());
        }
        closedir(stream);
    } else {
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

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
    const std::string component(200, 'd');
    int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string deep = dir.path().string();
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(mkdirat(folder, component.c_str(), 0755), 0);
        const int next = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        ASSERT_GE(folder = next, 0);
        deep += "/" + component;
    }
    const int file = openat(folder, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    close(file);
    ASSERT_TRUE(setModTimeAt(folder, "f", base));
    EXPECT_EQ(
        watchThenTouch(
            deep, MTIMEWAIT_EXE, {"f"}, [] {}, [&] { return setModTimeAt(folder, "f", base + 1); }),
        ProcessState::exited(0));
    close(folder);
    const int root = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    removeTree(root, component.c_str());
    close(root);
}

TEST_F(CurrentDirectory, RenamedWhileWatching) {
    dir.write("before/f", "x");
    ASSERT_TRUE(testing_support::setModTime(dir.at("before/f"), base));
    EXPECT_EQ(watchThenTouch(
                  dir.at("before"), MTIMEWAIT_EXE, {"f"},
                  [&] { std::filesystem::rename(dir.at("before"), dir.at("after")); },
                  [&] { return testing_support::setModTime(dir.at("after/f"), base + 1); }),
              ProcessState::exited(0));
}

// Needs a user to switch to: run as root, with setpriv and the `nobody` account at hand.
TEST_F(CurrentDirectory, BehindAnAncestorTheUserMayNotSearch) {
    const char* switcher = "/usr/bin/setpriv";
    const uid_t nobody = 65534;
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the program as an unprivileged user";
    if (access(switcher, X_OK) != 0) GTEST_SKIP() << "needs " << switcher << " to switch users";
    if (access(MTIMEWAIT_EXE, F_OK) != 0) GTEST_SKIP() << "no program at " << MTIMEWAIT_EXE;
    dir.write("locked/inside/f", "x");
    ASSERT_TRUE(testing_support::setModTime(dir.at("locked/inside/f"), base));
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.at("locked").c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.at("locked/inside").c_str(), nobody, nobody), 0);
    // The program must be reachable by that user too.
    const std::string program = dir.at("mtimewait");
    std::filesystem::copy_file(MTIMEWAIT_EXE, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                                program, "f"};
    EXPECT_EQ(watchThenTouch(
                  dir.at("locked/inside"), switcher, arguments,
                  [&] { ASSERT_EQ(chmod(dir.at("locked").c_str(), 0700), 0); },
                  [&] { return testing_support::setModTime(dir.at("locked/inside/f"), base + 1); }),
              ProcessState::exited(0));
}

} // namespace
