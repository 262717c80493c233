// The watch's looks and sleeps in their order, and what the entry function makes of whatever the
// watch throws, seen through linker wraps of the layer's stat and Sleep (the test binary's link
// options).
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/program.h"
#include "app/services.h"
#include "app/watch.h"
#include "runtime/exceptions.h"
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
    int result = __real__Z9posixStatPKcP4stat(path, buffer);
    if (!script.armed) return result;
    const char* slash = std::strrchr(path, '\\');
    std::string name = slash != nullptr ? slash + 1 : path;
    script.calls += name;
    const int look = script.looks[name]++;
    auto later = script.laterFrom.find(name);
    if (result == 0 && later != script.laterFrom.end() && look >= later->second)
        buffer->st_mtime += 10;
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
