// The watch's looks and sleeps in their order, and what the entry function makes of whatever the
// watch throws, seen through linker wraps of the layer's stat and Sleep (the test binary's link
// options).
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/program.h"
#include "app/services.h"
#include "app/watch.h"
#include "runtime/exceptions.h"
#include "tests/support/file_times.h"
#include "tests/support/temp_dir.h"

namespace {

// What the wraps do while a test has armed them; unarmed, they pass every call through.
struct WatchScript {
    bool armed = false;
    std::string calls;                    // each look's name, and "S" for each Sleep(100)
    std::map<std::string, int> looks;     // per name, how many looks so far
    std::map<std::string, int> laterFrom; // per name, the look from which its time is later
    int sleepsLeft = 0;                   // the Sleep after these ends the watch by throwing
    void (*onLastSleep)() = nullptr;
    // What another program does to the files at a given look of a name: after the look's search
    // and before its stat reads the time, or once the look has read it.
    std::function<void(const std::string&name, int look)> beforeStat, afterLook;
};

WatchScript script;

[[noreturn]] void endTheWatch() {
    throw -1;
}

} // namespace

extern "C" {
int __real__Z9posixStatPKcP4stat(const char* path, struct stat* buffer);
void __real__Z5Sleepj(DWORD milliseconds);
// Present only in a build with LeakSanitizer.
void __lsan_disable() __attribute__((weak));
void __lsan_enable() __attribute__((weak));
}

extern "C" int __wrap__Z9posixStatPKcP4stat(const char* path, struct stat* buffer) {
    if (!script.armed) return __real__Z9posixStatPKcP4stat(path, buffer);
    const char* slash = std::strrchr(path, '\\');
    std::string name = slash != nullptr ? slash + 1 : path;
    const int look = script.looks[name]++;
    if (script.beforeStat) script.beforeStat(name, look);
    int result = __real__Z9posixStatPKcP4stat(path, buffer);
    script.calls += name;
    auto later = script.laterFrom.find(name);
    if (result == 0 && later != script.laterFrom.end() && look >= later->second)
        buffer->st_mtime += 10;
    if (script.afterLook) script.afterLook(name, look);
    return result;
}

extern "C" void __wrap__Z5Sleepj(DWORD milliseconds) {
    if (!script.armed) return __real__Z5Sleepj(milliseconds);
    script.calls += milliseconds == 100 ? "S" : "S(" + std::to_string(milliseconds) + ")";
    if (script.sleepsLeft-- == 0) script.onLastSleep();
}

namespace {

class WatchCallsTest : public testing_support::TempDirTest {
  protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "c"}) dir.write(name, "x");
    }
    void TearDown() override { script = WatchScript(); }

    // The watch over `names` (below the temporary directory) with the script armed.
    void watch(const std::vector<std::string>& names) {
        std::vector<std::string> paths{"mtimewait"};
        for (const std::string& name : names) paths.push_back(dir.at(name));
        std::vector<char*> argv;
        for (std::string& path : paths) argv.push_back(path.data());
        buildArgumentNames(int(argv.size()), argv.data());
        script.armed = true;
        try {
            watchForChange();
        } catch (int) {
        }
        script.armed = false;
        for (uint32_t i = 0; i < argumentCount(); ++i) delete argumentNames[i];
        freeBlock(argumentNames);
        argumentNames = nullptr;
    }
};

// No sleep between the baseline and the first poll pass; one Sleep(100) after every pass that
// found no change, and none after the one that did; a pass stops at the first changed name.
TEST_F(WatchCallsTest, LooksAndSleepsInTheirOrder) {
    struct Case {
        const char* label;
        std::vector<std::string> names;
        std::map<std::string, int> laterFrom;
        const char* calls;
    } cases[] = {
        // Read as passes: the baseline's looks, then each poll pass's looks and its sleep.
        {"the second of three changes on the first poll pass",
         {"a", "b", "c"},
         {{"b", 1}},
         "abc|ab"},
        {"the first changes on the second poll pass", {"a", "b", "c"}, {{"a", 2}}, "abc|abcS|a"},
        {"the last changes on the third poll pass",
         {"a", "b", "c"},
         {{"c", 3}},
         "abc|abcS|abcS|abc"},
        {"one name, changed on the first poll pass", {"a"}, {{"a", 1}}, "a|a"},
    };
    for (const Case& c : cases) {
        script = WatchScript();
        script.laterFrom = c.laterFrom;
        script.sleepsLeft = 4; // a watch that has not ended by the fifth sleep never will
        script.onLastSleep = endTheWatch;
        watch(c.names);
        std::string expected = c.calls;
        expected.erase(std::remove(expected.begin(), expected.end(), '|'), expected.end());
        EXPECT_EQ(script.calls, expected) << c.label;
    }
}

// Another program changes the watched file at the very moments that matter: between the baseline
// and the first pass, twice between two passes, or by renaming another file over it in the middle
// of a look. The watch ends exactly when a later time is there, and a later time that stays is
// seen by the next pass at the latest.
TEST_F(WatchCallsTest, ChangesRacingTheLooksEndTheWatchExactlyWhenALaterTimeIsThere) {
    constexpr int64_t start = 3000000000;
    enum When { BeforeStat, AfterLook };
    struct Change {
        int look; // of the name `a`: 0 is the baseline's, 1 the first poll pass's
        When when;
        enum What { SetTime, RenameOver, Remove } what;
        int64_t time;
    };
    struct Case {
        const char* label;
        std::vector<Change> changes;
        std::vector<const char*> calls; // the looks and sleeps it may make, read as passes
    } cases[] = {
        {"a later time between the baseline and the first pass",
         {{0, AfterLook, Change::SetTime, start + 1}},
         {"a|a"}},
        {"a later time, then an earlier one, between two passes",
         {{1, AfterLook, Change::SetTime, start + 5}, {1, AfterLook, Change::SetTime, start - 5}},
         {"a|aS|aS|aS|aS|aS"}},
        {"a later time, then its first time again, between two passes",
         {{1, AfterLook, Change::SetTime, start + 5}, {1, AfterLook, Change::SetTime, start}},
         {"a|aS|aS|aS|aS|aS"}},
        {"two later times between two passes",
         {{1, AfterLook, Change::SetTime, start + 1}, {1, AfterLook, Change::SetTime, start + 2}},
         {"a|aS|a"}},
        {"a later file renamed over it during the baseline's look",
         {{0, BeforeStat, Change::RenameOver, start + 1}},
         {"a|a"}},
        {"a later file renamed over it during a poll pass's look",
         {{1, BeforeStat, Change::RenameOver, start + 1}},
         {"a|a", "a|aS|a"}},
        {"a file of the same time renamed over it during the baseline's look",
         {{0, BeforeStat, Change::RenameOver, start}},
         {"a|aS|aS|aS|aS|aS"}},
        {"removed during a look, back with its time before the next",
         {{1, BeforeStat, Change::Remove, 0}, {1, AfterLook, Change::SetTime, start}},
         {"a|aS|aS|aS|aS|aS"}},
        {"removed during the baseline's look, back with its time before the first pass",
         {{0, BeforeStat, Change::Remove, 0}, {0, AfterLook, Change::SetTime, start}},
         {"a|aS|aS|aS|aS|aS"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dir.write("a", "x");
        ASSERT_TRUE(testing_support::setModTime(dir.at("a"), start));
        script = WatchScript();
        script.sleepsLeft = 4; // a watch that has not ended by the fifth sleep never will
        script.onLastSleep = endTheWatch;
        auto play = [&](When when) {
            return [&c, when, this](const std::string& name, int look) {
                for (const Change& change : c.changes) {
                    if (name != "a" || change.look != look || change.when != when) continue;
                    if (change.what == Change::Remove) {
                        std::remove(dir.at("a").c_str());
                        continue;
                    }
                    const std::string written =
                        change.what == Change::RenameOver ? dir.at("a.new") : dir.at("a");
                    dir.write(change.what == Change::RenameOver ? "a.new" : "a", "y");
                    ASSERT_TRUE(testing_support::setModTime(written, change.time));
                    if (change.what == Change::RenameOver) {
                        ASSERT_EQ(std::rename(written.c_str(), dir.at("a").c_str()), 0);
                    }
                }
            };
        };
        script.beforeStat = play(BeforeStat);
        script.afterLook = play(AfterLook);
        // A watch that never ends is ended by a throw, which loses its record of the baseline.
        if (__lsan_disable != nullptr) __lsan_disable();
        watch({"a"});
        if (__lsan_enable != nullptr) __lsan_enable();
        bool allowed = false;
        for (const char* calls : c.calls) {
            std::string expected = calls;
            expected.erase(std::remove(expected.begin(), expected.end(), '|'), expected.end());
            allowed = allowed || script.calls == expected;
        }
        EXPECT_TRUE(allowed) << "looks and sleeps: " << script.calls;
    }
}

// An exception the guarded region does not expect still ends in the exit status it carries.
class CountedInterrupt : public InterruptedException {
  public:
    ~CountedInterrupt() override { ++deleted; }
    static int deleted;
};
int CountedInterrupt::deleted = 0;

[[noreturn]] void throwInterrupt() {
    throw static_cast<InterruptedException*>(new CountedInterrupt);
}

[[noreturn]] void throwInteger() {
    throw 42;
}

TEST_F(WatchCallsTest, WhatTheWatchThrowsBecomesTheExitStatus) {
    struct Case {
        const char* label;
        void (*thrower)();
        int status;
        int deleted;
    } cases[] = {
        {"InterruptedException: status 0, the exception deleted", throwInterrupt, 0, 1},
        {"a thrown int: that int", throwInteger, 42, 0},
    };
    for (const Case& c : cases) {
        script = WatchScript();
        script.sleepsLeft = 0; // the first poll pass finds no change and sleeps: throw there
        script.onLastSleep = c.thrower;
        CountedInterrupt::deleted = 0;
        std::string path = dir.at("a");
        char* argv[] = {const_cast<char*>("mtimewait"), path.data(), nullptr};
        // The watch's record of the baseline is lost to the throw, which the program never makes.
        if (__lsan_disable != nullptr) __lsan_disable();
        script.armed = true;
        const int status = runProgram(2, argv);
        script.armed = false;
        if (__lsan_enable != nullptr) __lsan_enable();
        EXPECT_EQ(status, c.status) << c.label;
        EXPECT_EQ(CountedInterrupt::deleted, c.deleted) << c.label;
        EXPECT_EQ(script.calls, "aaS") << c.label;
        // The exit sequence tore the process-wide services down; later tests need them.
        exitHooks = new PtrArray;
        windowClasses = new PtrArray;
        defaultFont = new FontInfo;
        sharedObject = new Object;
    }
}

} // namespace
