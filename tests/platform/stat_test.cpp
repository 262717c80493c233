// The C run-time's stat on names with backslashes: sizes and 64-bit modification times.
#include "platform/win32.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"
#include "tests/support/file_times.h"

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
// through the platform, a file created where the search found none, another current directory.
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
        const char* written;  // through CreateFileA, replacing the file; null: enter b instead
        off_t size;           // after that
    } cases[] = {
        {"file as stored, rewritten", base + "\\a\\f.txt", base + "\\a\\f.txt", "xyz", 3},
        {"file in another case, rewritten", base + "\\a\\F.TXT", base + "\\a\\f.txt", "abcdefg", 7},
        {"pattern, its match rewritten", base + "\\a\\*.log", base + "\\a\\g.log", "1", 1},
        {"missing file, created", base + "\\empty\\new.txt", base + "\\empty\\new.txt", "new", 3},
        {"relative name, another directory entered", "f.txt", "f.txt", nullptr, 13},
    };
    std::vector<char> saved(32768);
    ASSERT_NE(GetCurrentDirectoryA(DWORD(saved.size()), saved.data()), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA((base + "\\a").c_str()));
    for (const Case& c : cases) {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(c.searched.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        if (c.written == nullptr) {
            EXPECT_TRUE(SetCurrentDirectoryA((base + "\\b").c_str())) << c.label;
        } else {
            HANDLE file = CreateFileA(c.statted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE) << c.label;
            DWORD written = 0;
            EXPECT_TRUE(
                WriteFile(file, c.written, DWORD(std::strlen(c.written)), &written, nullptr))
                << c.label;
            CloseHandle(file);
        }
        struct stat info;
        EXPECT_EQ(stat(c.statted.c_str(), &info), 0) << c.label;
        EXPECT_EQ(info.st_size, c.size) << c.label;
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
