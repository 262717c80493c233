// The time the watch reads for each kind of name, against a stat of the path it resolved to.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/watch.h"
#include "files/file.h"
#include "tests/support/current_dir.h"
#include "tests/support/file_times.h"
#include "tests/support/platform.h"

namespace {

using testing_support::freshModTime;
using testing_support::onWindows;
using testing_support::setModTime;

uint64_t widened(int64_t seconds) {
    return uint64_t(seconds);
}

std::string resolvedPath(const char* name) {
    File* file = new File(name);
    std::string path = file->getPath()->getData();
    delete file;
    return path;
}

std::optional<uint64_t> watchedTime(const char* name) {
    String* text = new String(name, 0, int32_t(std::char_traits<char>::length(name)));
    std::optional<uint64_t> time = currentModTime(text);
    delete text;
    return time;
}

class WatchedTimeTest : public testing_support::CurrentDirTest {
  protected:
    void SetUp() override {
        enter();
        for (const Entry& f : entries) {
            if (f.directory) {
                dir.makeDirectory(f.name);
            } else {
                dir.write(f.name, "x");
            }
            ASSERT_TRUE(setModTime(dir.at(f.name), f.seconds)) << f.name;
        }
        // Each link's own time differs from its target's, so that reading one for the other shows.
        links =
            testing_support::makeSymbolicLink("target.txt", dir.at("link.txt"), 1000000001) &&
            testing_support::makeSymbolicLink("nowhere.txt", dir.at("dangling.txt"), 1000000002) &&
            testing_support::makeSymbolicLink("realdir", dir.at("linkdir"), 1000000003) &&
            testing_support::makeSymbolicLink("loop.txt", dir.at("loop.txt"), 1000000004) &&
            testing_support::makeSymbolicLink("loopdir", dir.at("loopdir"), 1000000005);
        if (!onWindows) {
            ASSERT_TRUE(links);
        }
    }

    struct Entry {
        const char* name;
        int64_t seconds;
        bool directory;
    };
    static constexpr Entry entries[] = {
        {"plain.txt", 2000000001, false},  {"target.txt", 2000000002, false},
        {"realdir", 2000000003, true},     {"logs/b.log", 2000000004, false},
        {"logs/a.log", 2000000005, false}, {"old.txt", -31536000, false}, // 1969-01-01
    };
    bool links = false;
};

// Every name is read twice, and the rows alternate kinds, so that a time remembered from one
// look and handed to the next, or a link's own time taken for its target's, shows. A name the
// system reports missing reads 0, which a file appearing later beats; a look that fails (a link
// that leads round in a circle) reads nothing at all, so that neither it nor the first look that
// works can pass for a change.
TEST_F(WatchedTimeTest, MatchesAFreshStatOfTheResolvedPath) {
    struct Case {
        const char* label;
        const char* name;
        const char* resolved;        // below the current directory
        std::optional<int64_t> time; // none when stat must fail
        bool link;
        const char* notOnWine = nullptr;
        bool lookFails = false;
    } cases[] = {
        {"regular file", "plain.txt", "\\plain.txt", 2000000001, false},
        {"link to a file", "link.txt", "\\link.txt", 2000000002, true},
        {"regular file after a link", "target.txt", "\\target.txt", 2000000002, false},
        {"dangling link", "dangling.txt", "\\dangling.txt", {}, true},
        {"link to a directory", "linkdir", "\\linkdir", 2000000003, true},
        {"directory", "realdir", "\\realdir", 2000000003, false},
        {"name in another case", "PLAIN.TXT", "\\plain.txt", 2000000001, false},
        {"link in another case", "LINK.txt", "\\link.txt", 2000000002, true},
        {"missing name", "missing.txt", "\\missing.txt", {}, false},
        {"name in a missing directory", "nodir/x.txt", "\\nodir\\x.txt", {}, false},
        {"name below a file", "plain.txt/x", "\\plain.txt\\x", {}, false},
        {"pattern matching nothing", "logs/*.txt", "\\logs\\*.txt", {}, false},
        {"pattern in a missing directory", "nodir/*.log", "\\nodir\\*.log", {}, false},
        {"wildcard in a directory part", "l*s/a.log", "\\l*s\\a.log", {}, false},
        {"link leading round in a circle", "loop.txt", "\\loop.txt", {}, true, nullptr, true},
        {"pattern in a directory that leads round in a circle",
         "loopdir/*.log",
         "\\loopdir\\*.log",
         {},
         true,
         nullptr,
         true},
        {"pattern: the first match", "logs/*.log", "\\logs\\a.log", 2000000005, false},
        {"time before 1970", "old.txt", "\\old.txt", -31536000, false,
         "Windows' C run-time reads -1 for a time before 1970, Wine's an arbitrary number"},
    };
    for (const Case& c : cases) {
        if (c.link && !links) continue;
        if (onWindows && c.notOnWine) continue;
        const std::string path = resolvedPath(c.name);
        EXPECT_EQ(path, base + c.resolved) << c.label;
        std::optional<uint64_t> expected = c.time ? widened(*c.time) : 0;
        if (c.lookFails) expected.reset();
        for (int look = 0; look < 2; ++look) {
            if (!c.lookFails) {
                EXPECT_EQ(watchedTime(c.name), freshModTime(path)) << c.label << ", look " << look;
            }
            EXPECT_EQ(watchedTime(c.name), expected) << c.label << ", look " << look;
        }
    }
}

} // namespace
