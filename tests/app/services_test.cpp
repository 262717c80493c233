// What the program's start-up built before main, and modTime's reading of stat.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/platform.h"

#include "app/services.h"
#include "app/watch.h"
#include "tests/support/file_times.h"
#include "tests/support/temp_dir.h"
#include "threads/thread.h"

namespace {

using testing_support::onWindows;

TEST(StartupTest, EveryProcessWideSlotExistsBeforeMain) {
    ASSERT_NE(exitHooks, nullptr);
    ASSERT_NE(windowClasses, nullptr);
    ASSERT_NE(defaultFont, nullptr);
    ASSERT_NE(sharedObject, nullptr);
    ASSERT_NE(threadRegistry, nullptr);
    EXPECT_EQ(exitHooks->lastIndex, -1);
    EXPECT_EQ(windowClasses->lastIndex, -1);
}

TEST(StartupTest, DefaultFontHasAFaceAndAHeight) {
    ASSERT_NE(defaultFont->fontHandle, nullptr);
    EXPECT_EQ(blockSize(defaultFont->faceName), 128u);
    const void* end = std::memchr(defaultFont->faceName, '\0', 128);
    ASSERT_NE(end, nullptr) << "face name not terminated within 128 bytes";
    EXPECT_GT(std::strlen(defaultFont->faceName), 0u);
    EXPECT_GT(defaultFont->height, 0);
}

#ifndef _WIN32
// The Linux layer reports a logical family, as Windows reports its stock font, matching no file.
TEST(StartupTest, DefaultFontIsTheLogicalSansFamily) {
    EXPECT_STREQ(defaultFont->faceName, "sans-serif");
    EXPECT_EQ(defaultFont->height, 11);
}
#endif

TEST(ModTimeTest, WidensTheTimeWithItsSign) {
    testing_support::TempDir dir;
    struct Case {
        const char* label;
        int64_t seconds;
        bool windowsToo; // Windows' run-time reads no time before 1970
    } cases[] = {
        {"2000-01-01", 946684800, true},
        {"the last 32-bit second", 2147483647, true},
        {"the first second past 32 bits", 2147483648LL, true},
        {"2040-01-01", 2208988800LL, true},
        {"1960-01-01", -315619200, false},
        {"one second before 1970", -1, false},
    };
    for (const Case& c : cases) {
        if (onWindows && !c.windowsToo) continue;
        std::string name = std::string("t") + std::to_string(c.seconds);
        dir.write(name, "x");
        ASSERT_TRUE(testing_support::setModTime(dir.at(name), c.seconds)) << c.label;
        EXPECT_EQ(modTime(dir.at(name).c_str()), uint64_t(c.seconds)) << c.label;
    }
    EXPECT_EQ(modTime(dir.at("missing").c_str()), 0u);
}

// A directory typed with a trailing separator is read as that directory on both platforms,
// although Windows' C run-time refuses the name as typed.
TEST(ModTimeTest, ReadsADirectoryTypedWithATrailingSeparator) {
    testing_support::TempDir dir;
    dir.makeDirectory("logs");
    dir.write("file.txt", "x");
    ASSERT_TRUE(testing_support::setModTime(dir.at("logs"), 946684800));
    ASSERT_TRUE(testing_support::setModTime(dir.at("file.txt"), 946684800));
    struct Case {
        const char* label;
        std::string name;
        uint64_t expected;
    } cases[] = {
        {"backslash", dir.at("logs") + "\\", 946684800},
        {"slash", dir.at("logs") + "/", 946684800},
        {"several", dir.at("logs") + "\\/\\", 946684800},
        {"a file is no directory", dir.at("file.txt") + "\\", 0},
        {"missing", dir.at("missing") + "\\", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(modTime(c.name.c_str()), c.expected) << c.label;
}

} // namespace
