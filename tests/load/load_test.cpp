// Load: the real program watching 10,000 names, and a pattern over a directory of 100,000 entries.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_times.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t oldTime = 1500000000; // 2017-07-14, well before any file made by the test
constexpr int64_t farFuture = 4000000000;

// One run of the program, started without a shell; killed and reaped if still running at the end.
class Child {
  public:
    Child(const std::vector<std::string>& arguments, const std::string& directory) {
        std::vector<char*> argv;
        std::string program = MTIMEWAIT_PROGRAM;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (chdir(directory.c_str()) != 0) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid < 0) throw std::runtime_error("fork failed");
    }
    ~Child() {
        if (ended) return;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True once the program has ended, waiting up to `limit` for it.
    bool endsWithin(std::chrono::milliseconds limit) {
        Clock::time_point deadline = Clock::now() + limit;
        while (!ended) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(20ms);
        }
        return ended;
    }

    std::string outcome() const {
        if (!ended) return "still running";
        if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return "ended with status " + std::to_string(status);
    }

  private:
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

void makeEmptyFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    close(fd);
}

// Sets ever later times on `path` until the program ends: a time set before the program has
// read its first times for all names would become its baseline and be missed.
void changeUntilEnd(Child& child, const std::string& path, std::chrono::seconds limit) {
    Clock::time_point deadline = Clock::now() + limit;
    for (int64_t step = 1; Clock::now() < deadline; ++step) {
        ASSERT_TRUE(testing_support::setModTime(path, oldTime + 100 * step)) << path;
        if (child.endsWithin(5s)) return;
    }
}

class LoadTest : public testing_support::TempDirTest {};

TEST_F(LoadTest, TenThousandNamesEndOnAChangeToTheLast) {
    constexpr int count = 10000;
    std::vector<std::string> names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "name%05d.txt", i);
        names.emplace_back(name);
        makeEmptyFile(dir.at(name));
    }
    const std::string last = dir.at(names.back());
    ASSERT_TRUE(testing_support::setModTime(last, oldTime));

    Child child(names, dir.path().string());
    ASSERT_FALSE(child.endsWithin(3s)) << "before any change the program " << child.outcome();
    Clock::time_point changed = Clock::now();
    changeUntilEnd(child, last, 600s);
    EXPECT_EQ(child.outcome(), "exited with 0");
    RecordProperty(
        "secondsFromFirstChangeToExit",
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - changed).count()));
}

// Every entry matches the pattern; only the first in case-insensitive order is watched. The
// first in byte order (upper case before lower) is a different one, and so is the last.
TEST_F(LoadTest, PatternOverAHundredThousandEntriesWatchesItsFirstMatch) {
    constexpr int count = 100000;
    dir.makeDirectory("big");
    makeEmptyFile(dir.at("big/entry000000.dat"));
    for (int i = 1; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "big/ENTRY%06d.DAT", i);
        makeEmptyFile(dir.at(name));
    }
    const std::string first = dir.at("big/entry000000.dat");
    ASSERT_TRUE(testing_support::setModTime(first, oldTime));

    Child child({"big/entry*.dat"}, dir.path().string());
    ASSERT_FALSE(child.endsWithin(3s)) << "before any change the program " << child.outcome();

    struct Decoy {
        const char* label;
        const char* name;
    } decoys[] = {
        {"first in byte order", "big/ENTRY000001.DAT"},
        {"last entry", "big/ENTRY099999.DAT"},
    };
    for (const Decoy& decoy : decoys) {
        ASSERT_TRUE(testing_support::setModTime(dir.at(decoy.name), farFuture)) << decoy.label;
    }
    EXPECT_FALSE(child.endsWithin(3s))
        << "after a change to other matches only, the program " << child.outcome();

    changeUntilEnd(child, first, 600s);
    EXPECT_EQ(child.outcome(), "exited with 0");
}

} // namespace
