// FindFirstFileA on Linux: names differing only in case, symbolic links, names and entries only
// Linux can have, entries that change while a search lists them, and the full path of a relative
// name.
#include "platform/win32.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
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

// A link to itself is an entry whose target cannot be looked at: found as the link it is, while
// a stat and an open fail as for a circle of links, before any search has looked at it as after.
// Wine 8 gives the opens' codes as here (80 where the name must be new, 1921 otherwise) and the
// stat's last-error (its errno is ENOENT, the C run-time knowing no ELOOP), but cannot list such
// a link at all (18), as it cannot list a dangling one; Windows lists it as a reparse point.
TEST_F(FindFilePosixTest, ALinkToItselfIsFoundAsALinkAndOpensAsACircle) {
    enter();
    ASSERT_EQ(symlink("self", "self"), 0);
    const char* const names[] = {"self", "SELF"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        struct stat info;
        errno = 0;
        SetLastError(0);
        EXPECT_EQ(stat(name, &info), -1);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
        struct Open {
            DWORD disposition;
            DWORD error;
        } opens[] = {
            {OPEN_EXISTING, ERROR_CANT_RESOLVE_FILENAME},
            {OPEN_ALWAYS, ERROR_CANT_RESOLVE_FILENAME},
            {CREATE_ALWAYS, ERROR_CANT_RESOLVE_FILENAME},
            {CREATE_NEW, ERROR_FILE_EXISTS},
        };
        for (const Open& open : opens) {
            SetLastError(0);
            const HANDLE file = CreateFileA(name, GENERIC_READ, 0, nullptr, open.disposition,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(file, INVALID_HANDLE_VALUE) << "disposition " << open.disposition;
            EXPECT_EQ(GetLastError(), open.error) << "disposition " << open.disposition;
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        }
        const std::vector<Entry> entries = listing(name);
        ASSERT_EQ(namesOf(entries), std::vector<std::string>{"self"});
        EXPECT_EQ(entries[0].attributes, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
        EXPECT_EQ(entries[0].reparseTag, IO_REPARSE_TAG_SYMLINK);
    }
}

// Windows' own FindNextFileA writes through the pointer it is given (Wine's crashes on a null one
// in a listing and reports 18 for a one-name search); here a null one fails with 87 on every kind
// of search, which goes on as if the call had not been made.
TEST_F(FindFilePosixTest, ANullFindDataPointerFailsWithEightySevenOnEverySearch) {
    dir.write("one.txt", "1");
    dir.write("two.txt", "2");
    enter();
    struct Case {
        const char* label;
        const char* pattern;
        int nextFirst;        // calls of FindNextFileA made before the null one
        const char* nextName; // what the next call gives after it; null for the end
    } cases[] = {
        {"a listing", "*.txt", 0, "two.txt"},
        {"a listing at its end", "*.txt", 1, nullptr},
        {"a search for one name", "one.txt", 0, nullptr},
        {"a search for one name in another case", "ONE.TXT", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WIN32_FIND_DATAA data;
        const HANDLE search = FindFirstFileA(c.pattern, &data);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        for (int i = 0; i < c.nextFirst; ++i) ASSERT_TRUE(FindNextFileA(search, &data));
        SetLastError(0);
        EXPECT_FALSE(FindNextFileA(search, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        SetLastError(0);
        if (c.nextName) {
            EXPECT_TRUE(FindNextFileA(search, &data));
            EXPECT_EQ(std::string(data.cFileName), c.nextName);
        } else {
            EXPECT_FALSE(FindNextFileA(search, &data));
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        }
        EXPECT_TRUE(FindClose(search));
    }
}

// A backslash is a separator to every caller, so a name holding one (only Linux can make it)
// is never listed: its full path would name another entry, here `x` and the `y` below it.
TEST_F(FindFilePosixTest, NamesHoldingABackslashAreNotListed) {
    dir.write("x/y", "below x");
    dir.write("x\\y", "one name");
    dir.write("a\\b", "one name");
    enter();
    struct Case {
        const char* label;
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"a question mark where the backslash is", "x?y", {}},
        {"a star", "*", {".", "..", "x"}},
        {"a prefix", "a*", {}},
        {"the separator it reads as", "x\\y", {"y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(namesOf(listing(c.pattern)), c.names) << c.label;
}

// Whatever a listing gives, its directory's full path and the name it reports name that same
// entry again, for every kind of entry Linux can hold.
TEST_F(FindFilePosixTest, EveryListedNameNamesTheEntryListed) {
    dir.write("plain.txt", "12345");
    dir.makeDirectory("folder");
    dir.write("a*b", "star");
    dir.write("a<b", "less");
    dir.write("\xFF\xFE", "not UTF-8");
    dir.write("trail.", "dot");
    dir.write("trail ", "space");
    enter();
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "socket");
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(symlink("plain.txt", "link"), 0);
    ASSERT_EQ(symlink("loop2", "loop1"), 0);
    ASSERT_EQ(symlink("loop1", "loop2"), 0);
    const std::vector<Entry> entries = listing("*");
    EXPECT_EQ(entries.size(), 14u);
    for (const Entry& entry : entries) {
        if (entry.name == "." || entry.name == "..") continue; // these name directories
        const std::string full = base + "\\" + entry.name;
        struct ::stat expected;
        ASSERT_EQ(::lstat((dir.path() / entry.name).c_str(), &expected), 0) << entry.name;
        WIN32_FIND_DATAA data;
        HANDLE again = FindFirstFileA(full.c_str(), &data);
        ASSERT_NE(again, INVALID_HANDLE_VALUE) << entry.name << ": " << GetLastError();
        // A wildcard in the name makes it a pattern, which lists it among others; so do `<`,
        // `>` and `"`, Windows' DOS wildcards.
        if (entry.name.find_first_of("*?<>\"") == std::string::npos) {
            EXPECT_EQ(std::string(data.cFileName), entry.name);
            EXPECT_EQ(data.dwFileAttributes, entry.attributes) << entry.name;
            EXPECT_EQ(data.nFileSizeLow, entry.size) << entry.name;
        }
        FindClose(again);
        if (S_ISLNK(expected.st_mode)) continue; // stat reports what a link leads to
        struct stat info;
        ASSERT_EQ(stat(full.c_str(), &info), 0) << entry.name;
        EXPECT_EQ(info.st_ino, expected.st_ino) << entry.name;
    }
    // A stat that follows a search reports what it would have without the search: a link
    // leading round in a circle fails as one, not as a missing file.
    struct Case {
        const char* label;
        const char* pattern;
        const char* name;
        int error;
    } cases[] = {
        {"a link's own name", "loop1", "loop1", ELOOP},
        {"a pattern", "loo?1", "loop1", ELOOP},
        {"another case", "LOOP1", "loop1", ELOOP},
        {"a path through the link", "loop1\\x", "loop1\\x", ELOOP},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATAA data;
        HANDLE search = FindFirstFileA(c.pattern, &data);
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        struct stat info;
        errno = 0;
        EXPECT_EQ(stat((base + "\\" + c.name).c_str(), &info), -1) << c.label;
        EXPECT_EQ(errno, c.error) << c.label;
        EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME) << c.label;
    }
    ::close(socketFd);
}

// Between a search's first and next calls its entries may go, come back as something else or
// have their names changed; each next call reports what the entry is now, skips one that is
// gone, and a search whose whole directory is gone ends as one with nothing left.
TEST_F(FindFilePosixTest, EntriesChangingWhileListedAreReportedAsTheyAreNow) {
    for (const char* name : {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"})
        dir.write(std::string("v/") + name, "xy");
    for (const char* name : {"f1", "f2", "f3"}) dir.write(std::string("w/") + name);
    enter();
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA("v\\a*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "a1");
    const std::filesystem::path v = dir.path() / "v";
    std::filesystem::remove(v / "a2");
    std::filesystem::remove(v / "a3");
    std::filesystem::create_directory(v / "a3");
    std::filesystem::remove(v / "a4");
    ASSERT_EQ(symlink("a4", (v / "a4").c_str()), 0); // a link to itself
    std::filesystem::remove(v / "a5");
    ASSERT_EQ(mkfifo((v / "a5").c_str(), 0600), 0);
    std::filesystem::remove(v / "a6");
    ASSERT_EQ(symlink("missing", (v / "a6").c_str()), 0);
    std::filesystem::rename(v / "a7", v / "b7");
    constexpr DWORD fileLink = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
    const std::vector<std::pair<std::string, DWORD>> expected = {
        {"a3", FILE_ATTRIBUTE_DIRECTORY}, {"a4", fileLink},
        {"a5", FILE_ATTRIBUTE_ARCHIVE},   {"a6", fileLink},
        {"a8", FILE_ATTRIBUTE_ARCHIVE},
    };
    std::vector<std::pair<std::string, DWORD>> seen;
    SetLastError(0);
    while (FindNextFileA(search, &data)) seen.emplace_back(data.cFileName, data.dwFileAttributes);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(seen, expected);
    FindClose(search);

    search = FindFirstFileA("w\\f*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "f1");
    std::filesystem::remove_all(dir.path() / "w");
    EXPECT_FALSE(FindNextFileA(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // Made again under the same name, it is another directory, not the one being listed.
    dir.write("w/f2");
    EXPECT_FALSE(FindNextFileA(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(search);
}

// Full paths of every length about the layer's fixed buffers (512 and 1,024 bytes) and past the
// system's own limit (4,096): each finds its own file, not the neighbour that differs in its last
// byte, typed out, made from a relative name, in another case and as a pattern.
TEST_F(FindFilePosixTest, LongFullPathsFindTheirOwnFile) {
    enter();
    const std::string component(200, 'd');
    for (size_t total : {511, 512, 513, 1000, 1023, 1024, 1025, 2048, 4095, 4096, 4097, 5000}) {
        const std::string top = "t" + std::to_string(total);
        const size_t fixed = base.size() + 1 + top.size();
        const size_t depth = (total - fixed - 1 - 8) / (component.size() + 1);
        const size_t leafLength = total - fixed - 1 - depth * (component.size() + 1);
        const std::string leaf = "f" + std::string(leafLength - 1, 'x');
        std::string neighbour = leaf;
        neighbour.back() = 'y';
        // Made a directory at a time: the whole path is too long for one call.
        int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        std::string relative = top;
        for (size_t level = 0; level <= depth; ++level) {
            const std::string& name = level == 0 ? top : component;
            ASSERT_EQ(::mkdirat(folder, name.c_str(), 0700), 0) << total;
            const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(folder);
            folder = next;
            if (level > 0) relative += "\\" + component;
        }
        for (const auto& [name, contents] :
             {std::pair{leaf, "right"}, std::pair{neighbour, "wrong!"}}) {
            const int file = ::openat(folder, name.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_EQ(::write(file, contents, std::strlen(contents)),
                      ssize_t(std::strlen(contents)));
            ::close(file);
        }
        ::close(folder);
        relative += "\\" + leaf;
        const std::string full = base + "\\" + relative;
        ASSERT_EQ(full.size(), total);
        std::string other = full;
        for (size_t at = full.size() - leaf.size(); at < full.size(); ++at) other[at] = 'X';
        other[full.size() - leaf.size()] = 'F';
        std::string pattern = full;
        pattern.back() = '?';
        std::vector<char> made(total + 1);
        ASSERT_EQ(GetFullPathNameA(relative.c_str(), DWORD(made.size()), made.data(), nullptr),
                  DWORD(total));
        for (const std::string& name : {full, other, pattern, std::string(made.data()), relative}) {
            const std::string label = std::to_string(total) + ": " + name.substr(name.size() - 10);
            WIN32_FIND_DATAA data;
            HANDLE search = FindFirstFileA(name.c_str(), &data);
            ASSERT_NE(search, INVALID_HANDLE_VALUE) << label << ": " << GetLastError();
            FindClose(search);
            EXPECT_EQ(std::string(data.cFileName), leaf) << label;
            EXPECT_EQ(data.nFileSizeLow, 5u) << label;
            // The stat that follows the search, as the watch makes it.
            const std::string found = name.substr(0, name.size() - leaf.size()) + data.cFileName;
            struct stat info;
            ASSERT_EQ(stat(found.c_str(), &info), 0) << label;
            EXPECT_EQ(info.st_size, 5) << label;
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
        {"a DOS wildcard typed", "plain", "x.tx>", 0, "x.txt"},
        {"a DOS star typed", "plain", "<.txt", 0, "x.txt"},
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
