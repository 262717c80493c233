// The Linux layer's name lookup where Windows cannot follow: paths past the kernel's limits, and
// a current directory renamed while in use.
#include "platform/win32.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"
#include "tests/support/deep_directory_posix.h"

namespace {

using NameLookupPosixTest = testing_support::CurrentDirTest;

struct Results {
    DWORD findError;   // 0 when FindFirstFileA found the entry
    std::string found; // its cFileName
    int statResult;
    DWORD openError; // 0 when CreateFileA opened it for reading
};

Results lookUp(const std::string& name) {
    Results results{};
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(name.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        results.findError = GetLastError();
    } else {
        results.found = data.cFileName;
        FindClose(search);
    }
    struct stat info;
    results.statResult = stat(name.c_str(), &info);
    HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        results.openError = GetLastError();
    else
        CloseHandle(file);
    return results;
}

// Where two entries differ only in case, the one that matches exactly is the name, even when it
// is a symbolic link that names nothing. Made in both orders, so whichever the directory lists
// first, one pair has the other entry first.
TEST_F(NameLookupPosixTest, AnEntryAsTypedWinsOverOneInAnotherCase) {
    enter();
    for (const char* folder : {"file-first", "link-first"}) {
        const bool fileFirst = std::string(folder) == "file-first";
        dir.makeDirectory(folder);
        const std::string file = dir.at(std::string(folder) + "/LINK");
        const std::string link = dir.at(std::string(folder) + "/link");
        if (fileFirst) dir.write(std::string(folder) + "/LINK", "x");
        ASSERT_EQ(symlink("nowhere", link.c_str()), 0) << folder;
        if (!fileFirst) dir.write(std::string(folder) + "/LINK", "x");

        Results asLink = lookUp(std::string(folder) + "\\link");
        EXPECT_EQ(asLink.findError, 0u) << folder;
        EXPECT_EQ(asLink.found, "link") << folder;
        EXPECT_EQ(asLink.statResult, -1) << folder << ": the dangling link has no status";
        EXPECT_EQ(asLink.openError, 2u) << folder;

        Results asFile = lookUp(std::string(folder) + "\\LINK");
        EXPECT_EQ(asFile.found, "LINK") << folder;
        EXPECT_EQ(asFile.statResult, 0) << folder;
        EXPECT_EQ(asFile.openError, 0u) << folder;
    }
}

// Past PATH_MAX the kernel takes no whole path; the lookup walks the components instead.
TEST_F(NameLookupPosixTest, PathsLongerThanTheKernelTakes) {
    const std::string top = testing_support::win32Form(dir.path().string());
    testing_support::DeepDirectory chain(dir.path().string(), std::string(250, 'd'), 20);
    ASSERT_GE(chain.bottom(), 0);
    ASSERT_TRUE(chain.makeFile("File.txt"));
    const std::string deep = testing_support::win32Form(chain.path()); // over 5,000 bytes
    struct Case {
        const char* label;
        std::string name;
        Results expected;
    } cases[] = {
        {"as stored", deep + "\\File.txt", {0, "File.txt", 0, 0}},
        {"in another case", deep + "\\FILE.TXT", {0, "File.txt", 0, 0}},
        {"missing", deep + "\\missing", {ERROR_FILE_NOT_FOUND, "", -1, ERROR_FILE_NOT_FOUND}},
        {"component of 256 bytes",
         deep + "\\" + std::string(256, 'x'),
         {ERROR_INVALID_NAME, "", -1, ERROR_INVALID_NAME}},
        {"directory of 256 bytes",
         top + "\\" + std::string(256, 'x') + "\\f",
         {ERROR_INVALID_NAME, "", -1, ERROR_INVALID_NAME}},
        {"component of 255 bytes",
         top + "\\" + std::string(255, 'x'),
         {ERROR_FILE_NOT_FOUND, "", -1, ERROR_FILE_NOT_FOUND}},
    };
    for (const Case& c : cases) {
        Results got = lookUp(c.name);
        EXPECT_EQ(got.findError, c.expected.findError) << c.label;
        EXPECT_EQ(got.found, c.expected.found) << c.label;
        EXPECT_EQ(got.statResult, c.expected.statResult) << c.label;
        EXPECT_EQ(got.openError, c.expected.openError) << c.label;
    }
}

// Windows refuses to rename a directory in use; here it can happen, and names typed relative to
// it go on naming what is in it, while the directory keeps the name it was entered by.
TEST_F(NameLookupPosixTest, CurrentDirectoryRenamedWhileInUse) {
    dir.write("before/Sub/f.txt", "x");
    enter("before");
    const std::string entered = base;
    std::filesystem::rename(dir.at("before"), dir.at("after"));
    Results got = lookUp("sub\\F.TXT");
    EXPECT_EQ(got.findError, 0u);
    EXPECT_EQ(got.found, "f.txt");
    EXPECT_EQ(got.statResult, 0);
    EXPECT_EQ(got.openError, 0u);
    std::vector<char> buffer(4096);
    ASSERT_NE(GetCurrentDirectoryA(DWORD(buffer.size()), buffer.data()), 0u);
    EXPECT_EQ(std::string(buffer.data()), entered);
    ASSERT_NE(GetFullPathNameA("x", DWORD(buffer.size()), buffer.data(), nullptr), 0u);
    EXPECT_EQ(std::string(buffer.data()), entered + "\\x");
    // An absolute name means that path, whatever the current directory was entered by.
    EXPECT_EQ(lookUp(entered + "\\Sub\\f.txt").findError, ERROR_PATH_NOT_FOUND);
    dir.write("before/Sub/f.txt", "new");
    got = lookUp(entered + "\\Sub\\f.txt");
    EXPECT_EQ(got.findError, 0u);
    EXPECT_EQ(got.statResult, 0);
    HANDLE file = CreateFileA((entered + "\\Sub\\f.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char contents[8] = {};
    DWORD read = 0;
    ReadFile(file, contents, sizeof contents - 1, &read, nullptr);
    CloseHandle(file);
    EXPECT_EQ(std::string(contents, read), "new") << "the absolute name opened the renamed file";
    // Entering a directory below it works through the descriptor too.
    ASSERT_TRUE(SetCurrentDirectoryA("SUB"));
    EXPECT_EQ(lookUp("f.txt").findError, 0u);
}

} // namespace
