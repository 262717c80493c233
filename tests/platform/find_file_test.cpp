// FindFirstFileA, FindNextFileA and FindClose over a fixture directory, against the Win32 names.
#include "platform/win32.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/platform.h"

#include "tests/support/current_dir.h"
#include "tests/support/file_making.h"
#include "tests/support/file_times.h"

namespace {

// A last-error value none of the calls under test sets, to see which calls leave it alone.
constexpr DWORD untouched = 1234;

using testing_support::onWindows;

using Names = std::vector<std::string>;

// Every entry of `ff`, in the order a search lists them: `.` and `..` first, then by upper-cased
// bytes (so `_` comes after `Z`, and `a.log` before `Ab`).
const Names everything = {".",           "..",      "-dash",  "a.log",    "Ab",    "abc.txt",
                          "abc.txt.bak", "ABD.TXT", "ac.txt", "aXc.txt",  "b.LOG", "file.txtx",
                          "noext",       "subdir",  "x.y.z",  "zeta.txt", "Zulu",  "_under"};
const std::set<std::string> directories = {".", "..", "subdir", "ff"};

class FindFileTest : public testing_support::CurrentDirTest {
  protected:
    void SetUp() override {
        Names files = {"zeta.txt", "abc.txt", "ABD.TXT", "b.LOG",       "a.log",
                       "noext",    "aXc.txt", "ac.txt",  "Ab",          "file.txtx",
                       "_under",   "-dash",   "Zulu",    "abc.txt.bak", "x.y.z"};
        // Created out of order, so that no system's own listing order happens to be the
        // expected one.
        std::shuffle(files.begin(), files.end(), std::mt19937(20240229));
        for (const std::string& name : files) dir.write("ff/" + name, "");
        dir.write("ff/subdir/inner.txt", "");
        enter("ff");
    }

    // Every name the search gives, FindFirstFileA's then FindNextFileA's, checking on the way
    // that success leaves last-error alone and that the end reports ERROR_NO_MORE_FILES.
    Names listing(const std::string& label, const std::string& pattern, DWORD& error) {
        Names names;
        WIN32_FIND_DATAA data;
        SetLastError(untouched);
        HANDLE search = FindFirstFileA(pattern.c_str(), &data);
        error = GetLastError();
        if (search == INVALID_HANDLE_VALUE) return names;
        EXPECT_EQ(error, untouched) << label << ": success changed last-error";
        do {
            names.push_back(data.cFileName);
            const bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            EXPECT_EQ(isDirectory, directories.count(data.cFileName) == 1)
                << label << ": attributes of " << data.cFileName;
            EXPECT_EQ(GetLastError(), untouched) << label << ": after " << data.cFileName;
        } while (FindNextFileA(search, &data) && names.size() < 100);
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES) << label;
        SetLastError(untouched);
        EXPECT_TRUE(FindClose(search)) << label;
        EXPECT_EQ(GetLastError(), untouched) << label;
        error = ERROR_SUCCESS;
        return names;
    }
};

// Why Wine 8 answers a row otherwise than Windows does, for the rows checked on Linux alone.
constexpr const char* wineGlobs =
    "Wine matches plain globs: `?` is exactly one character of any kind, trailing dots are "
    "trimmed from a pattern before it matches, and `<`, `>` and `\"` keep at most part of their "
    "DOS meaning";
constexpr const char* wineTrailingSeparator =
    "Wine reports any name ending in a separator as a missing file";

TEST_F(FindFileTest, PatternsListMatchesInOrderOrFailWithTheReason) {
    const std::string absolute = base + "\\a*.log";
    const Names noExtension = {"-dash", "Ab", "noext", "subdir", "Zulu", "_under"};
    const Names dotEntries = {".", ".."};
    struct Case {
        const char* label;
        std::string pattern; // relative to `ff`, the current directory
        Names names;         // in the order returned; empty when the search fails
        DWORD error = ERROR_SUCCESS;
        const char* wine = nullptr; // why Wine differs, when it does: then checked on Linux only
    } cases[] = {
        {"exact name", "abc.txt", {"abc.txt"}},
        {"other letter case gives the stored name", "ABC.TXT", {"abc.txt"}},
        {"lower case of a capitalised name", "zulu", {"Zulu"}},
        {"star lists everything, dot entries first", "*", everything},
        {"star dot star", "*.*", everything},
        {"star dot star dot star", "*.*.*", everything},
        // A pattern ending in dots (spaces and dots trimmed, as from every name) matches only
        // names without an extension; stars stop at a name's last dot.
        {"star dot", "*.", noExtension, ERROR_SUCCESS, wineGlobs},
        {"prefix, star, dot", "a*.", {"Ab"}, ERROR_SUCCESS, wineGlobs},
        {"star and two dots", "*..", noExtension, ERROR_SUCCESS, wineGlobs},
        {"star, dot and a trailing space", "* .", noExtension, ERROR_SUCCESS, wineGlobs},
        {"star, dot, space, dot", "*. .", noExtension, ERROR_SUCCESS, wineGlobs},
        {"dot, star, dot", ".*.", {"."}, ERROR_SUCCESS, wineGlobs},
        // A dot before a star also matches the end: a dot, then a dot or the end.
        {"star, two dots, star", "*..*", dotEntries, ERROR_SUCCESS, wineGlobs},
        {"trailing dot", "noext.", {"noext"}},
        {"extension", "*.log", {"a.log", "b.LOG"}},
        {"extension in capitals", "*.LOG", {"a.log", "b.LOG"}},
        // Windows also matches the short name FILE~XXX.TXT of file.txtx; Linux has no short names.
        {"extension that short names also match", "*.txt",
         onWindows ? Names{"abc.txt", "ABD.TXT", "ac.txt", "aXc.txt", "file.txtx", "zeta.txt"}
                   : Names{"abc.txt", "ABD.TXT", "ac.txt", "aXc.txt", "zeta.txt"}},
        {"question mark", "a?c.txt", {"abc.txt", "aXc.txt"}},
        {"question mark in capitals", "A?C.TXT", {"abc.txt", "aXc.txt"}},
        // A question mark is one character other than a dot, and before a dot or at the end it
        // may also be none.
        {"two question marks before a dot",
         "a??.txt",
         {"abc.txt", "ABD.TXT", "ac.txt", "aXc.txt"},
         ERROR_SUCCESS,
         wineGlobs},
        {"question marks and an extension star",
         "a??.*",
         {"a.log", "Ab", "abc.txt", "abc.txt.bak", "ABD.TXT", "ac.txt", "aXc.txt"},
         ERROR_SUCCESS,
         wineGlobs},
        {"five question marks: up to five characters, no dot",
         "?????",
         {"-dash", "Ab", "noext", "Zulu"},
         ERROR_SUCCESS,
         wineGlobs},
        {"one question mark", "?", {}, ERROR_FILE_NOT_FOUND, wineGlobs},
        {"two question marks alone", "??", {"Ab"}, ERROR_SUCCESS, wineGlobs},
        {"question mark and a trailing dot", "?.", {}, ERROR_FILE_NOT_FOUND, wineGlobs},
        {"question mark and trailing dots below a directory",
         "subdir\\?..",
         {},
         ERROR_FILE_NOT_FOUND,
         wineGlobs},
        {"dot and a question mark", ".?", {"."}, ERROR_SUCCESS, wineGlobs},
        {"dots and a question mark", "..?", dotEntries, ERROR_SUCCESS, wineGlobs},
        {"dots and a star", "..*", dotEntries},
        // Dots alone are trimmed away, leaving the directory with a trailing separator.
        {"dots alone", "...", {}, ERROR_FILE_NOT_FOUND},
        {"dots alone below a directory", "subdir\\....", {}, ERROR_FILE_NOT_FOUND},
        {"dots alone below a file", "abc.txt\\...", {}, ERROR_FILE_NOT_FOUND},
        {"dots alone below a missing directory", "nodir\\...", {}, ERROR_FILE_NOT_FOUND},
        {"trailing question mark matching nothing", "ab?", {"Ab"}, ERROR_SUCCESS, wineGlobs},
        {"trailing question mark after an extension",
         "ac.txt?",
         {"ac.txt"},
         ERROR_SUCCESS,
         wineGlobs},
        {"question mark matching one character", "abc.tx?", {"abc.txt"}},
        // Patterns of 64 steps or more are matched apart, with the same rules.
        {"seventy question marks", std::string(70, '?'), noExtension, ERROR_SUCCESS, wineGlobs},
        {"sixty question marks after an extension's start",
         "abc.tx" + std::string(60, '?'),
         {"abc.txt"},
         ERROR_SUCCESS,
         wineGlobs},
        // `<`, `>` and `"` are the DOS star, question mark and dot, as the rules above use them.
        {"DOS star stops at the last dot",
         "<.txt",
         {"abc.txt", "ABD.TXT", "ac.txt", "aXc.txt", "zeta.txt"},
         ERROR_SUCCESS,
         wineGlobs},
        {"DOS star at the end takes no extension", "a<", {"Ab"}, ERROR_SUCCESS, wineGlobs},
        {"DOS question mark", "a>c.txt", {"abc.txt", "aXc.txt"}, ERROR_SUCCESS, wineGlobs},
        {"DOS question mark at the end", "ab>", {"Ab"}, ERROR_SUCCESS, wineGlobs},
        {"DOS dots", "x\"y\"z", {"x.y.z"}, ERROR_SUCCESS, wineGlobs},
        {"DOS dot at the end", "noext\"", {"noext"}, ERROR_SUCCESS, wineGlobs},
        {"prefix: matches in listing order",
         "a*",
         {"a.log", "Ab", "abc.txt", "abc.txt.bak", "ABD.TXT", "ac.txt", "aXc.txt"}},
        {"prefix in capitals",
         "A*",
         {"a.log", "Ab", "abc.txt", "abc.txt.bak", "ABD.TXT", "ac.txt", "aXc.txt"}},
        {"pattern in a subdirectory", "subdir\\*", {".", "..", "inner.txt"}},
        {"forward slashes", "subdir/inner*", {"inner.txt"}},
        {"full name", absolute, {"a.log"}},
        {"directory's own entry", "subdir", {"subdir"}},
        {"directory's own entry, other case", "SUBDIR", {"subdir"}},
        {"directory and dot", "subdir\\.", {"subdir"}},
        {"directory and dot-dot", "subdir\\..", {"ff"}},
        {"full name of the directory", base, {"ff"}},
        {"folded through a missing directory", "nodir\\..\\abc.txt", {"abc.txt"}},
        {"directory in another case", "SUBDIR\\inner.txt", {"inner.txt"}},
        {"directory and name in another case", "SubDir\\INNER.TXT", {"inner.txt"}},
        {"pattern in a directory in another case", "SUBDIR\\i*", {"inner.txt"}},
        {"the directory above in another case", "..\\FF\\ZULU", {"Zulu"}},
        {"wildcard in a directory", "sub*\\inner.txt", {}, ERROR_INVALID_NAME},
        {"question mark in a directory", "s?bdir\\*", {}, ERROR_INVALID_NAME},
        {"missing file", "missing.txt", {}, ERROR_FILE_NOT_FOUND},
        {"pattern matching nothing", "missing*.txt", {}, ERROR_FILE_NOT_FOUND},
        {"DOS wildcard matching nothing", "missing<", {}, ERROR_FILE_NOT_FOUND},
        {"missing directory", "nodir\\missing.txt", {}, ERROR_PATH_NOT_FOUND},
        {"pattern in a missing directory", "nodir\\*", {}, ERROR_PATH_NOT_FOUND},
        {"DOS wildcard in a missing directory", "nodir\\a>", {}, ERROR_PATH_NOT_FOUND},
        // A directory part holding a character no name may hold makes the name invalid.
        {"a refused character in a missing directory", "a<b\\x", {}, ERROR_INVALID_NAME},
        {"a bar in a deeper missing directory", "subdir\\a|b\\x", {}, ERROR_INVALID_NAME},
        {"a quote in a missing directory, and a pattern", "a\"b\\*", {}, ERROR_INVALID_NAME},
        {"a refused character only in the name", "nodir\\a|b", {}, ERROR_PATH_NOT_FOUND},
        {"a refused character folded away", "a<b\\..\\abc.txt", {"abc.txt"}},
        // A trailing separator names a directory to search with nothing to search for: no entry
        // is found where that directory exists, and the path is missing where it does not.
        {"trailing separator on a directory", "subdir\\", {}, ERROR_FILE_NOT_FOUND},
        {"trailing separator on a file", "abc.txt\\", {}, ERROR_FILE_NOT_FOUND},
        {"trailing separator on a missing name",
         "nodir\\",
         {},
         ERROR_PATH_NOT_FOUND,
         wineTrailingSeparator},
        {"trailing slash on a missing name",
         "nodir/",
         {},
         ERROR_PATH_NOT_FOUND,
         wineTrailingSeparator},
        {"trailing separator below a missing directory",
         "nodir\\x\\",
         {},
         ERROR_PATH_NOT_FOUND,
         wineTrailingSeparator},
        {"file used as a directory", "abc.txt\\x", {}, ERROR_INVALID_NAME},
        {"pattern under a file", "abc.txt\\*", {}, ERROR_INVALID_NAME},
        {"file used as a deeper directory", "abc.txt\\sub\\x", {}, ERROR_PATH_NOT_FOUND},
        {"pattern under a file used as a directory", "abc.txt\\sub\\*", {}, ERROR_PATH_NOT_FOUND},
        {"the root alone", "\\", {}, ERROR_FILE_NOT_FOUND},
        {"empty name", "", {}, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        if (onWindows && c.wine) continue;
        DWORD error = 0;
        Names names = listing(c.label, c.pattern, error);
        EXPECT_EQ(names, c.names) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
}

// The current directory's own entry has its stored name, whatever case it was entered in.
TEST_F(FindFileTest, CurrentDirectoryEnteredInAnotherCaseListsItsStoredName) {
    ASSERT_TRUE(SetCurrentDirectoryA("SUBDIR"));
    for (const char* pattern : {".", "..\\subdir\\.", "nodir\\..\\.", "..\\SUBDIR"}) {
        DWORD error = 0;
        EXPECT_EQ(listing(pattern, pattern, error), Names{"subdir"}) << pattern;
        EXPECT_EQ(error, ERROR_SUCCESS) << pattern;
    }
}

// Letter case beyond ASCII: each character by its simple uppercase form; bytes that are not
// UTF-8 on Linux by themselves.
TEST_F(FindFileTest, LetterCaseBeyondAscii) {
    using testing_support::accentedStored;
    using testing_support::strayStored;
    for (const char* name : {accentedStored, strayStored}) {
        const std::string path = "subdir\\" + std::string(name);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        CloseHandle(file);
    }
    struct Case {
        const char* label;
        std::string pattern;
        Names names;
    } cases[] = {
        {"non-ASCII name in another case",
         "SUBDIR\\" + std::string(testing_support::accentedTyped),
         {accentedStored}},
        {"a question mark is one character", "subdir\\?t?.TXT", {accentedStored}},
        {"not UTF-8, in another case",
         "subdir\\" + std::string(testing_support::strayTyped),
         {strayStored}},
    };
    for (const Case& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(listing(c.label, c.pattern, error), c.names) << c.label;
        EXPECT_EQ(error, ERROR_SUCCESS) << c.label;
    }
}

TEST_F(FindFileTest, EntriesCarrySizeWriteTimeAndAttributes) {
    dir.write("ff/sized.txt", "0123456789");
    // 2040-01-01, past the 32-bit time_t range.
    const int64_t seconds = 2208988800;
    ASSERT_TRUE(testing_support::setModTime(dir.at("ff/sized.txt"), seconds));
    const uint64_t ticks = uint64_t(seconds + 11644473600) * 10000000;
    dir.write("ff/kept.txt", "012");
    testing_support::setReadOnly(dir.at("ff/kept.txt"), true);
    // Writable again at the end, so that Windows lets the directory be removed.
    struct WritableAgain {
        std::string path;
        ~WritableAgain() {
            try {
                testing_support::setReadOnly(path, false);
            } catch (...) {
            }
        }
    } writableAgain{dir.at("ff/kept.txt")};
    // Past 4 GiB, with a size that needs both halves.
    dir.write("ff/big.bin", "");
    testing_support::setFileSize(dir.at("ff/big.bin"), (uint64_t(1) << 32) + 5);
    struct Case {
        const char* label;
        const char* pattern;
        DWORD attributes; // of those below
        DWORD attributeMask;
        DWORD size;
        uint64_t writeTime; // 0: not checked
        DWORD sizeHigh = 0;
    } cases[] = {
        {"file found by name", "sized.txt", FILE_ATTRIBUTE_ARCHIVE,
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 10, ticks},
        {"file found by pattern", "size?.*", FILE_ATTRIBUTE_ARCHIVE,
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 10, ticks},
        {"read-only file", "kept.txt", FILE_ATTRIBUTE_READONLY,
         FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 3, 0},
        {"file past 4 GiB", "big.bin", 0, FILE_ATTRIBUTE_DIRECTORY, 5, 0, 1},
        {"directory", "subdir", FILE_ATTRIBUTE_DIRECTORY,
         FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY, 0, 0},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA(c.pattern, &data);
        ASSERT_NE(search, INVALID_HANDLE_VALUE) << c.label;
        EXPECT_EQ(data.dwFileAttributes & c.attributeMask, c.attributes) << c.label;
        EXPECT_EQ(data.nFileSizeHigh, c.sizeHigh) << c.label;
        EXPECT_EQ(data.nFileSizeLow, c.size) << c.label;
        if (c.writeTime) {
            uint64_t written = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                               data.ftLastWriteTime.dwLowDateTime;
            EXPECT_EQ(written, c.writeTime) << c.label;
        }
        FindClose(search);
    }
}

// A drive root on Windows, `/` on Linux: neither lists `.` or `..`.
TEST_F(FindFileTest, TheRootListsNoDotEntries) {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA("\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    size_t count = 0;
    do {
        EXPECT_STRNE(data.cFileName, ".");
        EXPECT_STRNE(data.cFileName, "..");
        ++count;
    } while (FindNextFileA(search, &data));
    EXPECT_GT(count, 0u);
    FindClose(search);
}

TEST_F(FindFileTest, BadSearchHandlesAreRefused) {
    WIN32_FIND_DATAA data;
    HANDLE closed = FindFirstFileA("*", &data);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(FindClose(closed));
    struct Case {
        const char* label;
        HANDLE handle;
    } cases[] = {
        {"INVALID_HANDLE_VALUE", INVALID_HANDLE_VALUE},
        {"NULL", nullptr},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        EXPECT_FALSE(FindNextFileA(c.handle, &data)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;
        SetLastError(untouched);
        EXPECT_FALSE(FindClose(c.handle)) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.label;
    }
    // A search is named by its exact value: unlike a kernel handle's, none with its low bits set
    // names it. (Wine's FindClose takes such a value, so only the search's own calls are asked.)
    HANDLE open = FindFirstFileA("*", &data);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);
    for (uintptr_t tag : {1u, 2u, 3u}) {
        HANDLE tagged = reinterpret_cast<HANDLE>(reinterpret_cast<uintptr_t>(open) | tag);
        SetLastError(untouched);
        EXPECT_FALSE(FindNextFileA(tagged, &data)) << "tag " << tag;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "tag " << tag;
    }
    // Nor is a search CloseHandle's to close: it belongs to FindClose.
    SetLastError(untouched);
    EXPECT_FALSE(CloseHandle(open)) << "CloseHandle of a search";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "CloseHandle of a search";
    EXPECT_TRUE(FindNextFileA(open, &data)) << "the open search, after the other calls";
    EXPECT_TRUE(FindClose(open)) << "the open search, after the other calls";
    // A closed search is not closed twice: on Windows its memory is gone.
    SetLastError(untouched);
    EXPECT_FALSE(FindNextFileA(closed, &data)) << "closed search";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "closed search";
    // Only a search is FindClose's to close: an event's handle is refused and stays open.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SetLastError(untouched);
    EXPECT_FALSE(FindClose(event)) << "event";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << "event";
    EXPECT_TRUE(SetEvent(event)) << "the event is gone";
    EXPECT_TRUE(CloseHandle(event));
}

} // namespace
