// The C run-time's stat on names with backslashes: sizes and 64-bit modification times.
#include "platform/win32.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"
#include "tests/support/file_making.h"
#include "tests/support/file_times.h"
#include "tests/support/platform.h"

namespace {

using StatTest = testing_support::TempDirTest;

TEST_F(StatTest, ReportsSizeAndModificationTime) {
    dir.write("sub/file.txt", "0123456789");
    const std::string name = testing_support::win32Form(dir.path().string()) + "\\sub\\file.txt";
    struct Case {
        const char* label;
        int64_t seconds;
    } cases[] = {
        {"1970", 0},
        {"2000", 946684800},
        {"last second of 32-bit time", 2147483647},
        {"first second past 32-bit time", 2147483648},
        {"2100", 4102444800},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testing_support::setModTime(dir.at("sub/file.txt"), c.seconds)) << c.label;
        struct stat info;
        ASSERT_EQ(stat(name.c_str(), &info), 0) << c.label;
        EXPECT_EQ(int64_t(info.st_mtime), c.seconds) << c.label;
        EXPECT_EQ(int64_t(info.st_size), 10) << c.label;
    }
}

// The C run-time's mode carries no POSIX permissions: a file may be read, and written unless it
// is read-only, and executed where its name says it is a program; a directory may be all three;
// alike for owner, group and others. Both device numbers are the drive's.
TEST_F(StatTest, ModeAndDeviceAreWhatWindowsReports) {
    dir.makeDirectory("md/sub");
    const char* wineNoExecute = "Wine's C run-time gives no program its execute bits";
    struct Case {
        const char* label;
        const char* name; // below md
        bool readOnly;
        unsigned mode;
        const char* wine = nullptr; // why Wine differs, when it does: then checked on Linux only
    } cases[] = {
        {"writable file", "plain.txt", false, 0100666},
        {"read-only file", "kept.txt", true, 0100444},
        {"directory", "sub", false, 040777},
        {"file named as a program", "tool.exe", false, 0100777, wineNoExecute},
        {"command script in capitals", "run.BAT", false, 0100777, wineNoExecute},
        {"command script", "run.cmd", false, 0100777, wineNoExecute},
        {"old program", "tool.com", false, 0100777, wineNoExecute},
        {"read-only program", "kept.exe", true, 0100555, wineNoExecute},
        {"a program's extension, not last", "tool.exe.txt", false, 0100666},
        {"a longer extension", "tool.exec", false, 0100666},
    };
    const std::string base = testing_support::win32Form(dir.path().string()) + "\\md\\";
    for (const Case& c : cases) {
        if (std::strcmp(c.name, "sub") != 0) dir.write(std::string("md/") + c.name, "x");
        if (c.readOnly) testing_support::setReadOnly(dir.at(std::string("md/") + c.name), true);
    }
    for (const Case& c : cases) {
        if (testing_support::onWindows && c.wine) continue;
        struct stat info;
        ASSERT_EQ(stat((base + c.name).c_str(), &info), 0) << c.label;
        EXPECT_EQ(unsigned(info.st_mode), c.mode) << c.label;
        EXPECT_EQ(info.st_dev, info.st_rdev) << c.label;
        // A directory has no size of its own there, and one link, whatever it holds.
        if (std::strcmp(c.name, "sub") == 0) {
            EXPECT_EQ(int64_t(info.st_size), 0) << c.label;
            EXPECT_EQ(int64_t(info.st_nlink), 1) << c.label;
        }
        // Linux has no drives: every name is on Z:, where Wine puts the Linux root.
        if (!testing_support::onWindows) {
            EXPECT_EQ(unsigned(info.st_dev), 25u) << c.label;
        }
    }
    // Writable again, so that Windows lets the directory be removed.
    for (const Case& c : cases)
        if (c.readOnly) testing_support::setReadOnly(dir.at(std::string("md/") + c.name), false);
}

// Names are folded and matched without regard to letter case, as every call of the platform does.
TEST_F(StatTest, FindsNamesAsWindowsResolvesThem) {
    dir.write("st/f.txt", "0123456789");
    ASSERT_TRUE(testing_support::setModTime(dir.at("st/f.txt"), 946684800));
    const std::string base = testing_support::win32Form(dir.path().string());
    struct Case {
        const char* label;
        const char* name; // below the directory
    } cases[] = {
        {"last component in another case", "st\\F.TXT"},
        {"directory in another case", "ST\\f.txt"},
        {"dot-dot through a missing directory", "st\\nodir\\..\\f.txt"},
        {"dot-dot after the file itself", "st\\f.txt\\..\\f.txt"},
        {"slashes and runs of separators", "st//\\f.txt"},
    };
    for (const Case& c : cases) {
        struct stat info;
        ASSERT_EQ(stat((base + "\\" + c.name).c_str(), &info), 0) << c.label;
        EXPECT_EQ(int64_t(info.st_mtime), 946684800) << c.label;
        EXPECT_EQ(int64_t(info.st_size), 10) << c.label;
    }
}

// A stat that follows a search of the same name must still see what changed in between: a write
// through the platform on this thread or another, a file created where the search found none,
// another current directory entered here or elsewhere, a change made outside the platform before
// another call; and a search of `.` names a directory that is not an entry of itself.
enum class Between {
    nothing,
    rewrite,            // this thread replaces the file with `written`
    rewriteElsewhere,   // another thread does
    overwriteElsewhere, // another thread writes `written` over the start of the file, as it stands
    emptyElsewhere,     // another thread empties the file, writing nothing
    enterB,             // this thread enters b
    enterBElsewhere,    // another thread does
    outsideThenACall,   // written without the platform, then a call that changes nothing
};

// Opens the file with `disposition` and writes `contents` to it, if any.
void rewrite(const std::string& path, const char* contents, DWORD disposition = CREATE_ALWAYS) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    if (contents) {
        EXPECT_TRUE(WriteFile(file, contents, DWORD(std::strlen(contents)), &written, nullptr))
            << path;
    }
    CloseHandle(file);
}

TEST_F(StatTest, AfterASearchSeesWhatChangedSince) {
    dir.write("a/f.txt", "12345");
    dir.write("a/g.log", "12345");
    dir.write("b/f.txt", "1234567890123");
    dir.makeDirectory("empty");
    const std::string base = testing_support::win32Form(dir.path().string());
    struct Case {
        const char* label;
        std::string searched; // given to FindFirstFileA
        std::string statted;  // given to stat: the path a File resolves it to
        Between between;
        const char* written;
        int result; // of the stat
        off_t size; // after that, when it succeeds
    } cases[] = {
        {"file as stored, rewritten", base + "\\a\\f.txt", base + "\\a\\f.txt", Between::rewrite,
         "xyz", 0, 3},
        {"file in another case, rewritten", base + "\\a\\F.TXT", base + "\\a\\f.txt",
         Between::rewrite, "abcdefg", 0, 7},
        {"pattern, its match rewritten", base + "\\a\\*.log", base + "\\a\\g.log", Between::rewrite,
         "1", 0, 1},
        {"missing file, created", base + "\\empty\\new.txt", base + "\\empty\\new.txt",
         Between::rewrite, "new", 0, 3},
        {"relative name, another directory entered", "f.txt", "f.txt", Between::enterB, nullptr, 0,
         13},
        {"file rewritten by another thread", base + "\\a\\f.txt", base + "\\a\\f.txt",
         Between::rewriteElsewhere, "123456789", 0, 9},
        {"file written over by another thread, not emptied", base + "\\a\\f.txt",
         base + "\\a\\f.txt", Between::overwriteElsewhere, "123456789", 0, 9},
        {"file emptied by another thread", base + "\\a\\f.txt", base + "\\a\\f.txt",
         Between::emptyElsewhere, nullptr, 0, 0},
        {"relative name, another directory entered by another thread", "f.txt", "f.txt",
         Between::enterBElsewhere, nullptr, 0, 13},
        {"file written outside the platform, then another call", base + "\\a\\f.txt",
         base + "\\a\\f.txt", Between::outsideThenACall, "1234567", 0, 7},
        {"the current directory searched as `.`, its name then statted in it", ".", "a",
         Between::nothing, nullptr, -1, 0},
        {"the current directory searched as `sub\\..`, its name then statted in it", "f.txt\\..",
         "a", Between::nothing, nullptr, -1, 0},
    };
    std::vector<char> saved(32768);
    ASSERT_NE(GetCurrentDirectoryA(DWORD(saved.size()), saved.data()), 0u);
    for (const Case& c : cases) {
        ASSERT_TRUE(SetCurrentDirectoryA((base + "\\a").c_str())) << c.label;
        dir.write("a/f.txt", "12345");
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(c.searched.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        switch (c.between) {
        case Between::nothing:
            break;
        case Between::rewrite:
            rewrite(c.statted, c.written);
            break;
        case Between::rewriteElsewhere:
            std::thread([&] { rewrite(c.statted, c.written); }).join();
            break;
        case Between::overwriteElsewhere:
            std::thread([&] { rewrite(c.statted, c.written, OPEN_EXISTING); }).join();
            break;
        case Between::emptyElsewhere:
            std::thread([&] { rewrite(c.statted, nullptr, TRUNCATE_EXISTING); }).join();
            break;
        case Between::enterB:
            EXPECT_TRUE(SetCurrentDirectoryA((base + "\\b").c_str())) << c.label;
            break;
        case Between::enterBElsewhere:
            std::thread([&] {
                EXPECT_TRUE(SetCurrentDirectoryA((base + "\\b").c_str())) << c.label;
            }).join();
            break;
        case Between::outsideThenACall: {
            dir.write("a/f.txt", c.written);
            char buffer[MAX_PATH];
            GetFullPathNameA("x", MAX_PATH, buffer, nullptr);
            break;
        }
        }
        struct stat info;
        EXPECT_EQ(stat(c.statted.c_str(), &info), c.result) << c.label;
        if (c.result == 0) {
            EXPECT_EQ(info.st_size, c.size) << c.label;
        }
    }
    SetCurrentDirectoryA(saved.data());
}

// Every failure is ENOENT; the last error is what the call that the C run-time makes leaves,
// as for any other call that is given the name. A name ending in a separator it refuses itself,
// before asking the system, and a directory's too.
TEST_F(StatTest, MissingNamesFailWithENOENTAndTheLastError) {
    dir.write("file.txt");
    dir.makeDirectory("dir");
    const std::string base = testing_support::win32Form(dir.path().string());
    constexpr DWORD untouched = 1234;
    struct Case {
        const char* label;
        std::string name;
        DWORD lastError;
    } cases[] = {
        {"a missing file", base + "\\missing.txt", ERROR_FILE_NOT_FOUND},
        {"in a missing directory", base + "\\nodir\\missing.txt", ERROR_PATH_NOT_FOUND},
        {"a file used as a directory", base + "\\file.txt\\x", ERROR_PATH_NOT_FOUND},
        {"the empty name", "", ERROR_PATH_NOT_FOUND},
        {"a star", base + "\\fi*.txt", ERROR_INVALID_NAME},
        {"a question mark", base + "\\file.tx?", ERROR_INVALID_NAME},
        // Windows refuses these in every name, once `.` and `..` are folded.
        {"a character no name may hold", base + "\\a<b", ERROR_INVALID_NAME},
        {"a bar in a missing directory", base + "\\nodir\\a|b", ERROR_INVALID_NAME},
        {"a control character",
         base + "\\a\x01"
                "b",
         ERROR_INVALID_NAME},
        {"a refused character below a file", base + "\\file.txt\\a>b", ERROR_INVALID_NAME},
        {"a wildcard folded away", base + "\\nodir\\*\\..\\x", ERROR_PATH_NOT_FOUND},
        {"a directory with a separator after it", base + "\\dir\\", untouched},
        {"a file with a separator after it", base + "\\file.txt\\", untouched},
        {"a missing name with a separator after it", base + "\\nodir\\", untouched},
    };
    for (const Case& c : cases) {
        struct stat info;
        errno = 0;
        SetLastError(untouched);
        EXPECT_EQ(stat(c.name.c_str(), &info), -1) << c.label;
        EXPECT_EQ(errno, ENOENT) << c.label;
        EXPECT_EQ(GetLastError(), c.lastError) << c.label;
    }
}

} // namespace
