// The real program on a directory changing while it is read: an entry listed for a name in
// another case may be gone by the time it is looked at, while others still match. And on a
// listing of names longer than local file systems hold, as a FUSE file system gives it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_times.h"
#include "tests/support/listing_fs_posix.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::ProcessState;

constexpr int64_t base = 3000000000;

// Every spelling of `word` in upper and lower case but the all-uppercase one.
std::vector<std::string> caseVariants(const std::string& word) {
    std::vector<std::string> variants;
    for (unsigned bits = 0; bits + 1 < (1u << word.size()); ++bits) {
        std::string variant = word;
        for (size_t i = 0; i < word.size(); ++i)
            if (bits & (1u << i)) variant[i] = char(variant[i] - 'a' + 'A');
        variants.push_back(variant);
    }
    return variants;
}

// The name `ABCDEFGH`, missing as typed, stands for whichever of its 255 spellings in another
// case comes first; all have one time, so no look may find a later one. The first is moved away
// and back without pause from before the program starts, so that the baseline's listing sees
// it and its look may miss it. Were such a look taken for a missing name, the next look, finding
// a spelling, would be a change. A big directory keeps the listing going past the entry it sees.
// The spellings are files, or directories each holding the watched file.
TEST(ChangingListing, EntryGoneSinceListedIsNoMissingName) {
    struct Row {
        const char* label;
        const char* below; // what is watched in each spelling: nothing, the spelling is the file
    } rows[] = {{"last component", ""}, {"directory", "/f"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        testing_support::TempDir dir;
        for (int i = 0; i < 20000; ++i) dir.write("other" + std::to_string(i));
        for (const std::string& variant : caseVariants("abcdefgh")) {
            const std::string file = variant + row.below;
            dir.write(file);
            ASSERT_TRUE(testing_support::setModTime(dir.at(file), base)) << file;
        }
        // First in the order names in another case are chosen by: the shortest, then by byte.
        const std::string first = dir.at("ABCDEFGh");
        const std::string aside = dir.at("aside");
        std::atomic<bool> done{false};
        std::thread mover([&] {
            while (!done.load()) {
                std::rename(first.c_str(), aside.c_str());
                std::rename(aside.c_str(), first.c_str());
            }
        });
        // Each copy of the name has a baseline of its own, each a chance for the race.
        const std::vector<std::string> names(24, std::string("ABCDEFGH") + row.below);
        for (int start = 0; start < 6; ++start) {
            Process watcher(MTIMEWAIT_EXE, names, dir.path().string());
            EXPECT_EQ(watcher.waitFor(1000ms), ProcessState::running()) << "start " << start;
        }
        done = true;
        mover.join();
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// A listed name of 400 bytes (200 x U+0414), watched as 200 x U+0434: the program waits, and
// sees a change to that entry.
TEST(ChangingListing, AListedNameLongerThanNameMaxWatchedInAnotherCase) {
    testing_support::TempDir dir;
    dir.makeDirectory("mount");
    const std::string listed = repeated("\xD0\x94", 200);
    testing_support::ListingFs fs(dir.at("mount"), {listed, "other"}, base);
    if (!fs.unavailable().empty()) GTEST_SKIP() << fs.unavailable();
    ASSERT_EQ(fs.failed(), "");
    Process watcher(MTIMEWAIT_EXE, {repeated("\xD0\xB4", 200)}, dir.at("mount"));
    ASSERT_EQ(watcher.waitFor(1500ms), ProcessState::running()) << "before any change";
    ASSERT_TRUE(testing_support::setModTime(dir.at("mount/" + listed), base + 1));
    EXPECT_EQ(watcher.waitFor(5000ms), ProcessState::exited(0));
}

} // namespace
