// The Linux layer's name lookup where Windows cannot follow: paths past the kernel's limits, and
// a current directory renamed while in use.
#include "platform/win32.h"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"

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

// Past PATH_MAX the kernel takes no whole path; the lookup walks the components instead.
TEST_F(NameLookupPosixTest, PathsLongerThanTheKernelTakes) {
    const std::string component(250, 'd');
    const std::string top = testing_support::win32Form(dir.path().string());
    std::string deep = top;
    int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int i = 0; i < 20; ++i) { // over 5,000 bytes
        ASSERT_EQ(mkdirat(folder, component.c_str(), 0755), 0);
        const int next = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        ASSERT_GE(folder = next, 0);
        deep += "\\" + component;
    }
    const int file = openat(folder, "File.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    close(file);
    close(folder);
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
    const int root = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Emptied from the bottom by descriptors: the whole path is too long to remove by name.
    std::vector<int> chain = {root};
    for (int i = 0; i < 20; ++i)
        chain.push_back(openat(chain.back(), component.c_str(), O_RDONLY | O_DIRECTORY));
    unlinkat(chain.back(), "File.txt", 0);
    for (size_t i = chain.size() - 1; i > 0; --i) {
        close(chain[i]);
        unlinkat(chain[i - 1], component.c_str(), AT_REMOVEDIR);
    }
    close(root);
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
    // Entering a directory below it works through the descriptor too.
    ASSERT_TRUE(SetCurrentDirectoryA("SUB"));
    EXPECT_EQ(lookUp("f.txt").findError, 0u);
}

} // namespace
