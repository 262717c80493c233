// FindFirstFileA on Linux: names differing only in case, and symbolic links.
#include "platform/win32.h"

#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"

namespace {

struct Entry {
    std::string name;
    DWORD attributes;
};

std::vector<Entry> listing(const char* pattern) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do entries.push_back({data.cFileName, data.dwFileAttributes});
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

TEST_F(FindFilePosixTest, SymbolicLinksReportWhatTheyName) {
    dir.makeDirectory("target");
    enter();
    ASSERT_EQ(symlink("target", "toDirectory"), 0);
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    struct Case {
        const char* label;
        const char* pattern;
        std::vector<std::string> names;
        bool directory;
    } cases[] = {
        {"link to a directory by name", "toDirectory", {"toDirectory"}, true},
        {"link to a directory by other case", "TODIRECTORY", {"toDirectory"}, true},
        {"dangling link by name", "dangling", {"dangling"}, false},
        {"dangling link by pattern", "dang*", {"dangling"}, false},
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries = listing(c.pattern);
        EXPECT_EQ(namesOf(entries), c.names) << c.label;
        if (entries.empty()) continue;
        EXPECT_EQ((entries[0].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory) << c.label;
    }
}

} // namespace
