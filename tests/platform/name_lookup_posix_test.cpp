// The Linux layer's name lookup where Windows cannot follow: paths past the kernel's limits, a
// current directory renamed while in use, listings of names longer than local file systems hold
// (from a FUSE file system, and fed to the lookup in place of the system's), and entries gone
// between the listing and the look.
#include "platform/win32.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/mechanisms/listed_match.h"
#include "tests/support/current_dir.h"
#include "tests/support/deep_directory_posix.h"
#include "tests/support/file_times.h"
#include "tests/support/injection_posix.h"
#include "tests/support/listing_fs_posix.h"

namespace {

using NameLookupPosixTest = testing_support::CurrentDirTest;

struct Results {
    DWORD findError;   // 0 when FindFirstFileA found the entry
    std::string found; // its cFileName
    int statResult;
    DWORD openError; // 0 when CreateFileA opened it for reading
    int statErrno = 0;
    int64_t time = 0; // the time stat gave
};

// Each call made after `before`, which a test may use to set up what each call meets.
Results lookUp(const std::string& name, void (*before)() = nullptr) {
    Results results{};
    WIN32_FIND_DATAA data;
    if (before) before();
    HANDLE search = FindFirstFileA(name.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        results.findError = GetLastError();
    } else {
        results.found = data.cFileName;
        FindClose(search);
    }
    struct stat info;
    if (before) before();
    errno = 0;
    results.statResult = stat(name.c_str(), &info);
    if (results.statResult == 0)
        results.time = int64_t(info.st_mtime);
    else
        results.statErrno = errno;
    if (before) before();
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

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

const std::string longUpper = repeated("\xD0\x94", 200); // 200 x U+0414, 400 bytes
const std::string longLower = repeated("\xD0\xB4", 200); // 200 x U+0434

// Names longer than NAME_MAX as a FUSE file system lists them (vfat, CIFS and ntfs-3g do too):
// the entry the listing finds for a name in another case is examined as that entry, and a
// change to it is seen. FindFirstFileA cannot report a name longer than cFileName holds.
TEST_F(NameLookupPosixTest, ListedNamesLongerThanAnyLocalFileSystemHolds) {
    dir.makeDirectory("mount");
    const std::vector<std::string> names = {longUpper, repeated("L", 300), "short.txt"};
    testing_support::ListingFs fs(dir.at("mount"), names, 3000000000);
    if (!fs.unavailable().empty()) GTEST_SKIP() << fs.unavailable();
    ASSERT_EQ(fs.failed(), "");
    enter("mount");
    struct Case {
        const char* label;
        std::string typed;
        Results expected;
    } cases[] = {
        {"400 bytes in another case", longLower, {ERROR_FILE_NOT_FOUND, "", 0, 0, 0, 3000000000}},
        {"400 bytes as listed", longUpper, {ERROR_FILE_NOT_FOUND, "", 0, 0, 0, 3000000000}},
        {"300 bytes in another case",
         repeated("l", 300),
         {ERROR_FILE_NOT_FOUND, "", 0, 0, 0, 3000000000}},
        {"300 bytes matching nothing",
         repeated("m", 300),
         {ERROR_INVALID_NAME, "", -1, ERROR_INVALID_NAME, ENOENT, 0}},
        {"short, in another case", "SHORT.TXT", {0, "short.txt", 0, 0, 0, 3000000000}},
    };
    for (const Case& c : cases) {
        const Results got = lookUp(c.typed);
        EXPECT_EQ(got.findError, c.expected.findError) << c.label;
        EXPECT_EQ(got.found, c.expected.found) << c.label;
        EXPECT_EQ(got.statResult, c.expected.statResult) << c.label;
        EXPECT_EQ(got.statErrno, c.expected.statErrno) << c.label;
        EXPECT_EQ(got.openError, c.expected.openError) << c.label;
        EXPECT_EQ(got.time, c.expected.time) << c.label;
    }
    ASSERT_TRUE(testing_support::setModTime(dir.at("mount/" + longUpper), 3000000001));
    EXPECT_EQ(lookUp(longLower).time, 3000000001) << "a change to the listed entry";
}

// Listings fed to the lookup in place of the system's: an entry longer than NAME_MAX that the
// local file system cannot examine, and entries listed but gone when looked at, once or at
// every look. A look at an entry gone since it was listed looks once more; missing then, the
// name is missing; still undecided, every call calls it missing but a stat, which fails as a
// look that did not work (neither a change nor a new time for the watch).
struct FedListing {
    std::vector<std::string> first, later; // the listing at the first look, and at the others
};
const FedListing* fedListing = nullptr;
int fedLooks = 0;

int listFed(int, posix_layer::ListedMatch& match) {
    const std::vector<std::string>& names = fedLooks++ == 0 ? fedListing->first : fedListing->later;
    for (const std::string& name : names)
        if (match.consider(name)) break;
    return 0;
}

TEST_F(NameLookupPosixTest, ListingsFedToTheLookup) {
    dir.write("present.txt", "x");
    ASSERT_TRUE(testing_support::setModTime(dir.at("present.txt"), 3000000000));
    dir.makeDirectory("Folder");
    enter();
    struct Case {
        const char* label;
        std::string typed;
        FedListing listing;
        Results expected;
    } cases[] = {
        {"an overlong match the system cannot examine",
         longLower,
         {{longUpper}, {longUpper}},
         {ERROR_FILENAME_EXCED_RANGE, "", -1, ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, 0}},
        {"gone since listed, then not listed",
         "GONE.TXT",
         {{"gone.txt"}, {}},
         {ERROR_FILE_NOT_FOUND, "", -1, ERROR_FILE_NOT_FOUND, ENOENT, 0}},
        {"gone since listed at both looks",
         "GONE.TXT",
         {{"gone.txt"}, {"Gone.txt"}},
         {ERROR_FILE_NOT_FOUND, "", -1, ERROR_FILE_NOT_FOUND, ESTALE, 0}},
        {"gone since listed, then listed in another case",
         "PRESENT.TXT",
         {{"Present.txt"}, {"present.txt"}},
         {0, "present.txt", 0, 0, 0, 3000000000}},
        {"a folder gone since listed at both looks",
         "FOLDER2\\present.txt",
         {{"folder2"}, {"Folder2"}},
         {ERROR_PATH_NOT_FOUND, "", -1, ERROR_PATH_NOT_FOUND, ESTALE, 0}},
        {"a folder gone since listed, then listed",
         "FOLDER\\x",
         {{"folder"}, {"Folder"}},
         {ERROR_FILE_NOT_FOUND, "", -1, ERROR_FILE_NOT_FOUND, ENOENT, 0}},
    };
    testing_support::injection::listingFeed = listFed;
    for (const Case& c : cases) {
        // Each call reads the listing anew, from its first look.
        fedListing = &c.listing;
        const Results got = lookUp(c.typed, [] { fedLooks = 0; });
        EXPECT_EQ(got.findError, c.expected.findError) << c.label;
        EXPECT_EQ(got.found, c.expected.found) << c.label;
        EXPECT_EQ(got.statResult, c.expected.statResult) << c.label;
        EXPECT_EQ(got.statErrno, c.expected.statErrno) << c.label;
        EXPECT_EQ(got.openError, c.expected.openError) << c.label;
        EXPECT_EQ(got.time, c.expected.time) << c.label;
    }
    testing_support::injection::listingFeed = nullptr;
}

// How many of this process's descriptors name the directory at `path`.
int descriptorsOn(const std::string& path) {
    int count = 0;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return -1;
    while (const struct dirent* entry = ::readdir(listing)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, size_t(length)) == path) ++count;
    }
    ::closedir(listing);
    return count;
}

// Windows closes its handle to a directory left, so that what is mounted there can be unmounted;
// a thread that took the old one and makes no call again holds it no longer either.
TEST_F(NameLookupPosixTest, TheDirectoryLeftIsLetGoOfByEveryThread) {
    dir.makeDirectory("old");
    dir.makeDirectory("new");
    enter("old");
    const std::string old = dir.at("old");
    struct Case {
        const char* label;
        bool (*take)(); // what the other thread makes of the directory, its last call
    } cases[] = {
        {"a full path",
         [] {
             char full[4096];
             return GetFullPathNameA("x", sizeof full, full, nullptr) != 0;
         }},
        {"a look at a missing name",
         [] {
             WIN32_FIND_DATAA data;
             return FindFirstFileA("MISSING", &data) == INVALID_HANDLE_VALUE;
         }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetCurrentDirectoryA(old.c_str()));
        std::atomic<int> stage{0};
        bool took = false;
        std::thread other([&] {
            took = c.take();
            stage = 1;
            while (stage.load() != 2) std::this_thread::yield();
        });
        while (stage.load() != 1) std::this_thread::yield();
        EXPECT_TRUE(took) << c.label;
        EXPECT_GE(descriptorsOn(old), 1) << c.label << ": the directory is not held";
        ASSERT_TRUE(SetCurrentDirectoryA(dir.at("new").c_str()));
        EXPECT_EQ(descriptorsOn(old), 0) << c.label << ": the directory left is still open";
        stage = 2;
        other.join();
    }
}

} // namespace
