// GetFullPathNameA, GetCurrentDirectoryA and SetCurrentDirectoryA, against the Win32 names.
#include "platform/win32.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/platform.h"

#include "tests/support/current_dir.h"

namespace {

// A last-error value none of the calls under test sets, to see which calls leave it alone.
constexpr DWORD untouched = 1234;
constexpr char unwritten = '#';

using testing_support::onWindows;

std::string lastName(const std::string& path) {
    return path.substr(path.find_last_of('\\') + 1);
}

// The root of `path`: `\` on Linux, the drive's `C:\` on Windows.
std::string rootOf(const std::string& path) {
    return path.substr(0, path.find('\\') + 1);
}

std::string parentOf(const std::string& path) {
    std::string parent = path.substr(0, path.find_last_of('\\'));
    return parent.size() < rootOf(path).size() ? rootOf(path) : parent;
}

enum class Outcome {
    Fits,     // the length without the NUL, and the path in the buffer
    TooSmall, // the size with the NUL, nothing written; asking again with that size fits
    Fails,    // 0, nothing written, and `error` as last-error
};

struct PathCase {
    std::string label;
    std::string name;
    Outcome outcome;
    std::string expected;
    std::optional<std::string> filePart; // none: the file part must be NULL
    DWORD bufferLength = 4096;
    DWORD error = untouched;
    bool asksFilePart = true;
};

PathCase fits(std::string label, std::string name, std::string expected,
              std::optional<std::string> filePart) {
    return {std::move(label), std::move(name), Outcome::Fits, std::move(expected),
            std::move(filePart)};
}

PathCase tooSmall(std::string label, std::string name, DWORD bufferLength, std::string expected,
                  std::optional<std::string> filePart) {
    return {std::move(label),    std::move(name),     Outcome::TooSmall,
            std::move(expected), std::move(filePart), bufferLength};
}

PathCase fails(std::string label, std::string name, DWORD bufferLength, DWORD error) {
    return {std::move(label), std::move(name), Outcome::Fails, "",
            std::nullopt,     bufferLength,    error};
}

// Calls GetFullPathNameA as the row says and checks what the row expects of that one call.
void expectCall(const PathCase& c, Outcome outcome, DWORD bufferLength) {
    std::vector<char> buffer(8192, unwritten);
    char sentinel = 0;
    LPSTR filePart = &sentinel;
    SetLastError(untouched);
    DWORD result =
        GetFullPathNameA(c.name.c_str(), bufferLength, bufferLength == 0 ? nullptr : buffer.data(),
                         c.asksFilePart ? &filePart : nullptr);
    DWORD error = GetLastError();
    if (outcome == Outcome::Fits) {
        ASSERT_EQ(result, c.expected.size()) << c.label;
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.label;
        EXPECT_EQ(error, untouched) << c.label << ": success changed last-error";
        if (!c.asksFilePart) return;
        if (c.filePart) {
            ASSERT_NE(filePart, nullptr) << c.label;
            ASSERT_NE(filePart, &sentinel) << c.label;
            EXPECT_EQ(std::string(filePart), *c.filePart) << c.label;
            EXPECT_EQ(filePart + c.filePart->size(), buffer.data() + result)
                << c.label << ": the file part does not end the buffer's path";
        } else {
            EXPECT_EQ(filePart, nullptr) << c.label;
        }
        return;
    }
    if (outcome == Outcome::TooSmall) {
        EXPECT_EQ(result, c.expected.size() + 1) << c.label;
        EXPECT_EQ(error, untouched) << c.label;
    } else {
        EXPECT_EQ(result, 0u) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
    }
    EXPECT_EQ(filePart, &sentinel) << c.label << ": file part written";
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), unwritten))
        << c.label << ": buffer written";
}

using FullPathTest = testing_support::CurrentDirTest;

TEST_F(FullPathTest, FoldsNamesAgainstTheCurrentDirectory) {
    enter();
    ASSERT_LT(base.size(), 200u) << "the temporary directory is too deep for the length rows";
    const std::string root = rootOf(base);
    const std::string parent = parentOf(base);
    std::string climb;
    for (char c : base)
        if (c == '\\') climb += "..\\..\\";
    const std::string lengthOf259(258 - base.size(), 'x');
    const std::string lengthOf260(259 - base.size(), 'y');
    const std::string longName(1000, 'z');

    std::vector<PathCase> cases = {
        fits("relative name", "foo.txt", base + "\\foo.txt", "foo.txt"),
        fits("nested relative name", "a\\b\\c.txt", base + "\\a\\b\\c.txt", "c.txt"),
        fits("dot and dot-dot fold", "a\\.\\b\\..\\c.txt", base + "\\a\\c.txt", "c.txt"),
        fits("dot names the directory itself", ".", base, lastName(base)),
        fits("dot-dot names the parent", "..", parent, lastName(parent)),
        fits("dot-dot after a name", "a\\..", base, lastName(base)),
        fits("forward slashes", "a/b/c.txt", base + "\\a\\b\\c.txt", "c.txt"),
        fits("runs of backslashes", "a\\\\b\\\\\\c", base + "\\a\\b\\c", "c"),
        fits("runs of mixed separators", "a//b/\\/c", base + "\\a\\b\\c", "c"),
        fits("trailing backslash", "a\\", base + "\\a\\", std::nullopt),
        fits("trailing slash", "a/", base + "\\a\\", std::nullopt),
        fits("dot and a trailing separator", ".\\", base + "\\", std::nullopt),
        fits("from the root", "\\x\\..\\y", root + "y", "y"),
        fits("the root alone", "\\", root, std::nullopt),
        fits("relative dot-dots past the root", climb + "x", root + "x", "x"),
        fits("dot-dots past the root from the root", "\\..\\..\\x", root + "x", "x"),
        fits("wildcards are kept", "foo*?", base + "\\foo*?", "foo*?"),
        // Windows trims a trailing dot from a name; on Linux it is part of the name.
        fits("trailing dot", "foo.", base + (onWindows ? "\\foo" : "\\foo."),
             onWindows ? "foo" : "foo."),
        fits("result of 259 characters", lengthOf259, base + "\\" + lengthOf259, lengthOf259),
        // Windows' A version refuses results of MAX_PATH or more; the POSIX layer returns the
        // size they need, as the W version does.
        onWindows
            ? fails("result of 260 characters", lengthOf260, MAX_PATH, ERROR_FILENAME_EXCED_RANGE)
            : tooSmall("result of 260 characters", lengthOf260, MAX_PATH, base + "\\" + lengthOf260,
                       lengthOf260),
        onWindows ? fails("long result, big buffer", longName, 4096, ERROR_FILENAME_EXCED_RANGE)
                  : fits("long result, big buffer", longName, base + "\\" + longName, longName),
        tooSmall("buffer one byte short", "foo.txt", DWORD(base.size() + 8), base + "\\foo.txt",
                 "foo.txt"),
        tooSmall("size query", "foo.txt", 0, base + "\\foo.txt", "foo.txt"),
        // Windows fails an empty name without setting last-error.
        fails("empty name", "", 4096, untouched),
    };
    PathCase exact = fits("buffer just large enough", "foo.txt", base + "\\foo.txt", "foo.txt");
    exact.bufferLength = DWORD(base.size() + 9);
    cases.push_back(exact);
    PathCase noFilePart = fits("no file part asked for", "foo.txt", base + "\\foo.txt", "foo.txt");
    noFilePart.asksFilePart = false;
    cases.push_back(noFilePart);

    for (const PathCase& c : cases) {
        expectCall(c, c.outcome, c.bufferLength);
        // The size returned is the one to ask again with.
        if (c.outcome == Outcome::TooSmall)
            expectCall(c, Outcome::Fits, DWORD(c.expected.size() + 1));
    }
}

// A caller may hand the call the name's own buffer to write the full path into: the name is read
// whole before the path is written, plain or to be folded, relative or absolute.
TEST_F(FullPathTest, TheNamesOwnBufferTakesItsFullPath) {
    enter();
    const std::string root = rootOf(base);
    struct Case {
        const char* label;
        std::string name;
        std::string expected;
        std::string filePart;
    } cases[] = {
        {"a relative name", "sub\\x.txt", base + "\\sub\\x.txt", "x.txt"},
        {"with slashes", "sub/x.txt", base + "\\sub\\x.txt", "x.txt"},
        {"to be folded", "sub\\..\\x.txt", base + "\\x.txt", "x.txt"},
        {"from the root", "\\sub\\x.txt", root + "sub\\x.txt", "x.txt"},
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(4096, unwritten);
        std::copy(c.name.begin(), c.name.end(), buffer.begin());
        buffer[c.name.size()] = '\0';
        char* filePart = nullptr;
        const DWORD result =
            GetFullPathNameA(buffer.data(), DWORD(buffer.size()), buffer.data(), &filePart);
        EXPECT_EQ(result, c.expected.size()) << c.label;
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.label;
        ASSERT_NE(filePart, nullptr) << c.label;
        EXPECT_EQ(std::string(filePart), c.filePart) << c.label;
    }
}

// Names are scanned many bytes at a time: a separator, a dot component or a run of separators
// is folded the same wherever it falls in the name, and the name is found there.
TEST_F(FullPathTest, FoldsSeparatorsAndDotsAtEveryOffset) {
    for (size_t k = 1; k <= 20; ++k) dir.makeDirectory(std::string(k, 'x'));
    for (size_t m : {1, 9}) {
        for (size_t k = 1; k <= 20; ++k) dir.write(std::string(k, 'x') + "/" + std::string(m, 'y'));
    }
    enter();
    for (size_t m : {1, 9}) {
        const std::string tail(m, 'y');
        for (size_t k = 1; k <= 20; ++k) {
            const std::string head(k, 'x');
            const std::string at = " (" + std::to_string(k) + " + " + std::to_string(m) + ")";
            const PathCase cases[] = {
                fits("separator" + at, head + "\\" + tail, base + "\\" + head + "\\" + tail, tail),
                fits("slash" + at, head + "/" + tail, base + "\\" + head + "\\" + tail, tail),
                fits("run" + at, head + "\\/\\" + tail, base + "\\" + head + "\\" + tail, tail),
                fits("dot" + at, head + "\\.\\" + tail, base + "\\" + head + "\\" + tail, tail),
                fits("dot-dot" + at, head + "\\..\\" + tail, base + "\\" + tail, tail),
                fits("trailing dot-dot" + at, tail + "\\" + head + "\\..", base + "\\" + tail,
                     tail),
            };
            for (const PathCase& c : cases) expectCall(c, Outcome::Fits, c.bufferLength);
            // The full path, as the watch gives it, names the file; so do the relative names.
            for (const std::string& name : {base + "\\" + head + "\\" + tail, head + "\\" + tail,
                                            head + "/" + tail, head + "\\.\\" + tail}) {
                WIN32_FIND_DATAA data;
                HANDLE search = FindFirstFileA(name.c_str(), &data);
                EXPECT_NE(search, INVALID_HANDLE_VALUE) << name;
                if (search == INVALID_HANDLE_VALUE) continue;
                EXPECT_EQ(std::string(data.cFileName), tail) << name;
                FindClose(search);
            }
        }
    }
}

TEST_F(FullPathTest, CurrentDirectoryFollowsSetCurrentDirectory) {
    dir.makeDirectory("sub");
    enter();
    struct Case {
        const char* label;
        const char* name; // passed to SetCurrentDirectoryA
        std::string expected;
    } cases[] = {
        {"relative name", "sub", base + "\\sub"},        {"dot-dot", "..", base},
        {"trailing separator", "sub\\", base + "\\sub"}, {"dot", ".", base + "\\sub"},
        {"forward slashes", "../sub/", base + "\\sub"},  {"full name", base.c_str(), base},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        ASSERT_TRUE(SetCurrentDirectoryA(c.name)) << c.label;
        EXPECT_EQ(GetLastError(), untouched) << c.label << ": success changed last-error";
        std::vector<char> buffer(4096, unwritten);
        DWORD length = GetCurrentDirectoryA(DWORD(buffer.size()), buffer.data());
        EXPECT_EQ(length, c.expected.size()) << c.label;
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.label;
        EXPECT_EQ(GetLastError(), untouched) << c.label;
        // Relative names are taken against the directory just entered.
        std::vector<char> full(4096);
        GetFullPathNameA("f", DWORD(full.size()), full.data(), nullptr);
        EXPECT_EQ(std::string(full.data()), c.expected + "\\f") << c.label;
    }
}

// A directory typed in another case is entered like any other name, and is then reported as it
// was typed, folded but in the case it was given.
TEST_F(FullPathTest, SetCurrentDirectoryFindsADirectoryInAnotherCase) {
    dir.write("Sub/inner.txt", "x");
    enter();
    SetLastError(untouched);
    ASSERT_TRUE(SetCurrentDirectoryA("SUB\\..\\sUB\\"));
    EXPECT_EQ(GetLastError(), untouched);
    std::vector<char> buffer(4096);
    DWORD length = GetCurrentDirectoryA(DWORD(buffer.size()), buffer.data());
    EXPECT_EQ(length, base.size() + 4);
    EXPECT_EQ(std::string(buffer.data()), base + "\\sUB");
    std::vector<char> full(4096);
    GetFullPathNameA("f", DWORD(full.size()), full.data(), nullptr);
    EXPECT_EQ(std::string(full.data()), base + "\\sUB\\f");
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA("INNER.TXT", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "not entered";
    EXPECT_STREQ(data.cFileName, "inner.txt");
    FindClose(search);
}

TEST_F(FullPathTest, GetCurrentDirectoryReportsTheSizeItNeeds) {
    enter();
    std::vector<char> buffer(4096, unwritten);
    struct Case {
        const char* label;
        DWORD bufferLength;
        DWORD result;
        bool written;
    } cases[] = {
        {"size query", 0, DWORD(base.size() + 1), false},
        {"one byte short", DWORD(base.size()), DWORD(base.size() + 1), false},
        {"just large enough", DWORD(base.size() + 1), DWORD(base.size()), true},
    };
    for (const Case& c : cases) {
        std::fill(buffer.begin(), buffer.end(), unwritten);
        SetLastError(untouched);
        DWORD result =
            GetCurrentDirectoryA(c.bufferLength, c.bufferLength ? buffer.data() : nullptr);
        EXPECT_EQ(result, c.result) << c.label;
        EXPECT_EQ(GetLastError(), untouched) << c.label;
        if (c.written) {
            EXPECT_EQ(std::string(buffer.data()), base) << c.label;
        } else {
            EXPECT_EQ(buffer[0], unwritten) << c.label << ": buffer written";
        }
    }
}

TEST_F(FullPathTest, RefusedDirectoryChangesReportWhyAndKeepTheDirectory) {
    dir.write("file.txt", "x");
    enter();
    struct Case {
        const char* label;
        const char* name;
        DWORD error;
    } cases[] = {
        {"missing directory", "missing", ERROR_FILE_NOT_FOUND},
        {"below a missing directory", "missing\\x", ERROR_PATH_NOT_FOUND},
        {"a file", "file.txt", ERROR_DIRECTORY},
        {"a file and dot", "file.txt\\.", ERROR_DIRECTORY},
        {"a file and a trailing separator", "file.txt\\", ERROR_INVALID_NAME},
        {"missing directory and a trailing separator", "missing\\", ERROR_FILE_NOT_FOUND},
        {"a file used as a directory", "file.txt\\x", ERROR_PATH_NOT_FOUND},
        {"empty name", "", ERROR_INVALID_NAME},
        // Windows refuses wildcards and the other characters no name may hold, once the name is
        // folded.
        {"a star", "*", ERROR_INVALID_NAME},
        {"a question mark below a directory", ".\\fil?.txt", ERROR_INVALID_NAME},
        {"a wildcard below a missing directory", "missing\\*\\x", ERROR_INVALID_NAME},
        {"a wildcard below a file", "file.txt\\*", ERROR_INVALID_NAME},
        {"a character no name may hold", "a<b", ERROR_INVALID_NAME},
        {"a bar below a missing directory", "missing\\a|b", ERROR_INVALID_NAME},
        {"a wildcard folded away", "missing\\*\\..\\x", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(untouched);
        EXPECT_FALSE(SetCurrentDirectoryA(c.name)) << c.label;
        EXPECT_EQ(GetLastError(), c.error) << c.label;
        std::vector<char> buffer(4096);
        GetCurrentDirectoryA(DWORD(buffer.size()), buffer.data());
        EXPECT_EQ(std::string(buffer.data()), base) << c.label << ": the directory changed";
    }
}

// Readers never see a half-changed directory while another thread moves between two.
TEST_F(FullPathTest, ReadersSeeOneWholeDirectoryWhileItChanges) {
    dir.makeDirectory("one");
    dir.makeDirectory("two");
    enter();
    const std::string one = base + "\\one", two = base + "\\two";
    std::atomic<bool> stop{false};
    std::atomic<int> strays{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            std::vector<char> buffer(4096);
            while (!stop) {
                DWORD length = GetFullPathNameA("f", DWORD(buffer.size()), buffer.data(), nullptr);
                std::string seen(buffer.data(), length);
                if (seen != one + "\\f" && seen != two + "\\f" && seen != base + "\\f") ++strays;
            }
        });
    }
    bool changed = true;
    for (int i = 0; i < 200 && changed; ++i)
        changed = SetCurrentDirectoryA(i % 2 ? two.c_str() : one.c_str());
    EXPECT_TRUE(changed);
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(strays, 0);
}

// Two threads entering two directories at once: whichever wins, the directory named afterwards
// is the one relative names are found in.
TEST_F(FullPathTest, RacingChangesLeaveTheNameAndTheDirectoryAgreeing) {
    dir.write("left/which.txt", "left");
    dir.write("right/which.txt", "right");
    enter();
    const std::string left = base + "\\left", right = base + "\\right";
    const int rounds = onWindows ? 200 : 2000;
    for (int i = 0; i < rounds; ++i) {
        std::atomic<int> ready{0};
        auto change = [&ready](const std::string& to) {
            ++ready;
            while (ready.load() < 2) {
            }
            SetCurrentDirectoryA(to.c_str());
        };
        std::thread one(change, left), other(change, right);
        one.join();
        other.join();
        std::vector<char> buffer(4096);
        ASSERT_NE(GetCurrentDirectoryA(DWORD(buffer.size()), buffer.data()), 0u);
        const std::string named = buffer.data();
        ASSERT_TRUE(named == left || named == right) << "round " << i << ": " << named;
        HANDLE file = CreateFileA("which.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << "round " << i;
        char contents[16] = {};
        DWORD got = 0;
        ReadFile(file, contents, sizeof contents - 1, &got, nullptr);
        CloseHandle(file);
        ASSERT_EQ(named.substr(base.size() + 1), std::string(contents, got))
            << "round " << i << ": named one directory, found names in the other";
    }
}

// A relative name made full and searched while another thread keeps entering one directory and
// then the other: the search finds the file that the full path names, never its namesake in the
// directory entered meanwhile.
TEST_F(FullPathTest, ASearchRacingChangesFindsTheFileItsFullPathNames) {
    dir.write("left/which.txt", "l");
    dir.write("right/which.txt", "rr");
    enter();
    const std::string left = base + "\\left", right = base + "\\right";
    ASSERT_TRUE(SetCurrentDirectoryA(left.c_str()));
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // Yielding after each change: a change that holds the directory's lock back to back
        // would starve the searches under Wine.
        for (bool toLeft = false; !done.load(); toLeft = !toLeft) {
            SetCurrentDirectoryA((toLeft ? left : right).c_str());
            std::this_thread::yield();
        }
    });
    const int rounds = onWindows ? 50 : 100000;
    std::string wrong;
    for (int i = 0; i < rounds && wrong.empty(); ++i) {
        char full[MAX_PATH];
        char* filePart = nullptr;
        const DWORD length = GetFullPathNameA("which.txt", MAX_PATH, full, &filePart);
        if (length == 0 || length >= MAX_PATH) {
            wrong = "no full path";
            break;
        }
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(full, &found);
        if (search == INVALID_HANDLE_VALUE) {
            wrong = std::string(full) + " not found";
            break;
        }
        FindClose(search);
        const DWORD named = std::string(full) == left + "\\which.txt" ? 1 : 2;
        if (found.nFileSizeLow != named)
            wrong = "round " + std::to_string(i) + ": " + full + " found a file of " +
                    std::to_string(found.nFileSizeLow) + " bytes";
    }
    done = true;
    changer.join();
    EXPECT_EQ(wrong, "");
}

} // namespace
