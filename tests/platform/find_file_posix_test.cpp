// FindFirstFileA on Linux: names differing only in case, symbolic links, and the full path of a
// relative name.
#include "platform/win32.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"

namespace {

struct Entry {
    std::string name;
    DWORD attributes;
    DWORD reparseTag; // dwReserved0
    DWORD size;
};

std::vector<Entry> listing(const char* pattern) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do
        entries.push_back(
            {data.cFileName, data.dwFileAttributes, data.dwReserved0, data.nFileSizeLow});
    while (FindNextFileA(search, &data));
    FindClose(search);
    return entries;
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& entry : entries) names.push_back(entry.name);
    return names;
}

using FindFilePosixTest = testing_support::CurrentDirTest;

// Only Linux can hold these side by side: an exact name wins, another case finds the first
// variant in listing order (as it would find the one entry on Windows), and a pattern lists all.
TEST_F(FindFilePosixTest, NamesDifferingOnlyInCase) {
    for (const char* name : {"abc.txt", "ABC.TXT", "Abc.Txt"}) dir.write(name);
    enter();
    struct Case {
        const char* label;
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"exact lower case", "abc.txt", {"abc.txt"}},
        {"exact upper case", "ABC.TXT", {"ABC.TXT"}},
        {"no exact match", "aBc.txt", {"ABC.TXT"}},
        {"pattern", "a*", {"ABC.TXT", "Abc.Txt", "abc.txt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(namesOf(listing(c.pattern)), c.names) << c.label;
}

// Windows reports a symbolic link as a reparse point, with the symbolic-link tag, beside the
// attributes of what it names; a link that names nothing as a file. Here only: Wine 8 makes no
// link (CreateSymbolicLinkA succeeds and makes none), and marks only links to directories.
TEST_F(FindFilePosixTest, SymbolicLinksReportWhatTheyNameAsReparsePoints) {
    dir.makeDirectory("target");
    dir.write("plain.txt", "12345");
    enter();
    ASSERT_EQ(symlink("target", "toDirectory"), 0);
    ASSERT_EQ(symlink("plain.txt", "toFile.txt"), 0);
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    constexpr DWORD mask =
        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD fileLink = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD directoryLink = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    struct Case {
        const char* label;
        const char* pattern;
        std::vector<std::string> names;
        DWORD attributes; // of the first, within `mask`
        DWORD size;
    } cases[] = {
        {"link to a directory by name", "toDirectory", {"toDirectory"}, directoryLink, 0},
        {"link to a directory by other case", "TODIRECTORY", {"toDirectory"}, directoryLink, 0},
        {"link to a directory by pattern", "toD*", {"toDirectory"}, directoryLink, 0},
        {"link to a file by name", "toFile.txt", {"toFile.txt"}, fileLink, 5},
        {"link to a file by pattern", "toF*", {"toFile.txt"}, fileLink, 5},
        {"dangling link by name", "dangling", {"dangling"}, fileLink, 0},
        {"dangling link by pattern", "dang*", {"dangling"}, fileLink, 0},
        {"the file it names is no link", "plain.txt", {"plain.txt"}, FILE_ATTRIBUTE_ARCHIVE, 5},
        {"the directory it names is no link", "targ*", {"target"}, FILE_ATTRIBUTE_DIRECTORY, 0},
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries = listing(c.pattern);
        EXPECT_EQ(namesOf(entries), c.names) << c.label;
        if (entries.empty()) continue;
        EXPECT_EQ(entries[0].attributes & mask, c.attributes) << c.label;
        const bool link = (c.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        EXPECT_EQ(entries[0].reparseTag, link ? IO_REPARSE_TAG_SYMLINK : 0u) << c.label;
        if (!(c.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            EXPECT_EQ(entries[0].size, c.size) << c.label;
        }
    }
}

// The full path the watch makes of a relative name and then searches for: a wildcard in it
// makes it a pattern wherever it stands, in the name typed or in the current directory's own
// name (which only Linux can hold), exactly as a full path typed out would be.
TEST_F(FindFilePosixTest, AFullPathMadeOfARelativeNameIsAPatternWhereverItsWildcardIs) {
    dir.write("plain/x.txt");
    dir.write("a*b/x.txt");
    struct Case {
        const char* label;
        const char* entered;
        const char* typed;
        DWORD error; // 0: found
        const char* found;
    } cases[] = {
        {"no wildcard", "plain", "x.txt", 0, "x.txt"},
        {"a wildcard typed", "plain", "x*", 0, "x.txt"},
        {"a question mark typed", "plain", "?.txt", 0, "x.txt"},
        {"a wildcard in the directory's own name", "a*b", "x.txt", ERROR_INVALID_NAME, nullptr},
    };
    for (const Case& c : cases) {
        enter(c.entered);
        char full[MAX_PATH];
        ASSERT_NE(GetFullPathNameA(c.typed, MAX_PATH, full, nullptr), 0u) << c.label;
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA(full, &data);
        if (c.error != 0) {
            EXPECT_EQ(search, INVALID_HANDLE_VALUE) << c.label;
            EXPECT_EQ(GetLastError(), c.error) << c.label;
            // The same full path typed out fails the same way.
            EXPECT_EQ(FindFirstFileA(full, &data), INVALID_HANDLE_VALUE) << c.label;
            EXPECT_EQ(GetLastError(), c.error) << c.label;
            continue;
        }
        ASSERT_NE(search, INVALID_HANDLE_VALUE) << c.label;
        EXPECT_STREQ(data.cFileName, c.found) << c.label;
        FindClose(search);
    }
}

// Only the very text the previous call made of a relative name means what that name meant once
// its directory has been renamed; a copy of it changed by a byte, shorter or longer, is an
// absolute name like any other and means that path, which no longer exists.
TEST_F(FindFilePosixTest, OnlyTheFullPathJustMadeFollowsARenamedDirectory) {
    dir.write("start/x.txt");
    dir.write("start/x.tx");
    enter("start");
    std::filesystem::rename(dir.path() / "start", dir.path() / "moved");
    struct Case {
        const char* label;
        void (*alter)(char* full);
        DWORD error; // 0: found through the directory still held
    } cases[] = {
        {"as made", [](char*) {}, 0},
        {"one byte shorter", [](char* full) { full[std::strlen(full) - 1] = '\0'; },
         ERROR_PATH_NOT_FOUND},
        {"one byte longer", [](char* full) { std::strcat(full, "t"); }, ERROR_PATH_NOT_FOUND},
        {"one byte changed", [](char* full) { full[std::strlen(full) - 1] = 'x'; },
         ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        char full[MAX_PATH + 2];
        ASSERT_NE(GetFullPathNameA("x.txt", MAX_PATH, full, nullptr), 0u) << c.label;
        c.alter(full);
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA(full, &data);
        if (c.error == 0) {
            ASSERT_NE(search, INVALID_HANDLE_VALUE) << c.label;
            EXPECT_STREQ(data.cFileName, "x.txt") << c.label;
            FindClose(search);
        } else {
            EXPECT_EQ(search, INVALID_HANDLE_VALUE) << c.label;
            EXPECT_EQ(GetLastError(), c.error) << c.label;
        }
    }
}

} // namespace
