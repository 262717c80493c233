// The real program while another program keeps replacing the watched file by renaming a copy of
// the same time over it, from before the baseline on: no look, the baseline's included, ever
// takes the file for missing or for changed, and a later time set once the writer stops ends it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "tests/support/file_making.h"
#include "tests/support/file_times.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watch_timing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::onWindows;
using testing_support::Process;
using testing_support::ProcessState;

using testing_support::prompt;
using testing_support::settle;

constexpr int64_t base = 3000000000;

bool replaceByRename(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Renames fresh copies of `target`, all of its time, over it until it is told to stop.
class Replacer {
  public:
    Replacer(const testing_support::TempDir& dir, const std::string& target)
        : thread([this, copy = dir.at("copy.tmp"), path = dir.at(target)] {
              while (!stop) {
                  testing_support::writeWholeFile(copy, "same time");
                  if (testing_support::setModTime(copy, base) && replaceByRename(copy, path))
                      ++replaced;
              }
          }) {}
    ~Replacer() { finish(); }
    Replacer(const Replacer&) = delete;
    Replacer& operator=(const Replacer&) = delete;
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    std::atomic<int> replaced{0};

  private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

class OutsideWriter : public testing_support::TempDirTest {};

TEST_F(OutsideWriter, ASameTimeFileRenamedOverAndOverIsNoChange) {
    struct Case {
        const char* label;
        const char* typed;
    } cases[] = {
        {"the name as stored", "watched.txt"},
        {"the name in another letter case, found by listing the directory", "WATCHED.TXT"},
        {"a pattern that only the file matches", "watched.t?t"},
    };
    // A directory long enough that a listing of it takes more than one read.
    for (int i = 0; i < 300; ++i) dir.write("filler-" + std::to_string(i) + ".dat", "x");
    const int starts = onWindows ? 2 : 6; // each its own baseline under the writer
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dir.write("watched.txt", "first");
        ASSERT_TRUE(testing_support::setModTime(dir.at("watched.txt"), base));
        Replacer replacer(dir, "watched.txt");
        std::vector<std::unique_ptr<Process>> programs;
        for (int i = 0; i < starts; ++i) {
            programs.push_back(std::make_unique<Process>(
                MTIMEWAIT_EXE, std::vector<std::string>{c.typed}, dir.path().string()));
        }
        // Their baselines and many passes, all under the writer; started together, they have
        // all had that long once the first has.
        for (auto& program : programs) {
            const auto limit = program == programs.front() ? settle : 1ms;
            ASSERT_EQ(program->waitFor(limit), ProcessState::running()) << "no change was made";
        }
        replacer.finish();
        ASSERT_GT(replacer.replaced.load(), 0) << "the writer never replaced the file";
        ASSERT_TRUE(testing_support::setModTime(dir.at("watched.txt"), base + 1));
        for (auto& program : programs)
            EXPECT_EQ(program->waitFor(prompt), ProcessState::exited(0)) << "after a later time";
    }
}

} // namespace
