// Name resolution: full path, directory part as typed, last component as stored on disk.
#include "files/file.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/platform.h"

#include "tests/support/current_dir.h"

namespace {

using testing_support::accentedStored;
using testing_support::accentedTyped;
using testing_support::onWindows;
using testing_support::strayStored;
using testing_support::strayTyped;

// Through the A call, so that the name's bytes mean the same as in the names looked up.
void createThroughWin32(const char* name) {
    HANDLE file =
        CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    CloseHandle(file);
}

std::string resolve(const std::string& name) {
    File* file = new File(name.c_str());
    std::string path(file->getPath()->getData(), size_t(file->getPath()->getLength()));
    delete file;
    return path;
}

class FileNameTest : public testing_support::CurrentDirTest {
  protected:
    void SetUp() override {
        enter();
        dir.write("ReadMe.txt", "r");
        dir.write("sub/Inner.TXT", "i");
        dir.write("logs/x.log", "x");
        dir.write("logs/y.LOG", "y");
        createThroughWin32(accentedStored);
        createThroughWin32(strayStored);
    }
};

TEST_F(FileNameTest, ResolvesEachKindOfName) {
    const std::string accented = std::string("\\") + accentedStored;
    const std::string stray = std::string("\\") + strayStored;
    struct Case {
        const char* label;
        const char* name;
        const char* expected;        // below the current directory
        const char* expectedWindows; // where Windows differs; null when it does not
    } cases[] = {
        {"relative, as stored", "ReadMe.txt", "\\ReadMe.txt", nullptr},
        {"last component in another case", "readme.TXT", "\\ReadMe.txt", nullptr},
        {"slashes become backslashes", "sub/inner.txt", "\\sub\\Inner.TXT", nullptr},
        {"dot and dot-dot fold", "./sub/../sub/./Inner.txt", "\\sub\\Inner.TXT", nullptr},
        {"runs of separators collapse", "sub//\\\\Inner.TXT", "\\sub\\Inner.TXT", nullptr},
        {"trailing backslash kept as is", "sub\\", "\\sub\\", nullptr},
        {"trailing slash kept as is", "sub/", "\\sub\\", nullptr},
        {"a directory resolves to its own entry", "SUB", "\\sub", nullptr},
        {"missing file keeps the typed case", "Missing.Txt", "\\Missing.Txt", nullptr},
        {"missing directory", "nodir\\missing.txt", "\\nodir\\missing.txt", nullptr},
        {"pattern gives the first match", "logs\\*.log", "\\logs\\x.log", nullptr},
        {"question mark pattern", "logs/?.LOG", "\\logs\\x.log", nullptr},
        {"pattern matching nothing keeps the pattern", "logs\\*.txt", "\\logs\\*.txt", nullptr},
        {"wildcard in a directory keeps the name", "l*gs\\x.log", "\\l*gs\\x.log", nullptr},
        // Directories are found without regard to case too; their part stays as typed.
        {"directory typed in another case", "SUB\\inner.txt", "\\SUB\\Inner.TXT", nullptr},
        {"non-ASCII name in another case", accentedTyped, accented.c_str(), nullptr},
        {"bytes that are not UTF-8, in another case", strayTyped, stray.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        const char* expected = onWindows && c.expectedWindows ? c.expectedWindows : c.expected;
        EXPECT_EQ(resolve(c.name), base + expected) << c.label << ": " << c.name;
    }
}

TEST_F(FileNameTest, AbsoluteNameAndDotDotAboveTheCurrentDirectory) {
    EXPECT_EQ(resolve(base + "\\readme.txt"), base + "\\ReadMe.txt");
    std::string parent = base.substr(0, base.rfind('\\'));
    std::string leaf = base.substr(base.rfind('\\') + 1);
    EXPECT_EQ(resolve("..\\" + leaf + "\\sub\\inner.txt"), base + "\\sub\\Inner.TXT");
    if (parent.empty()) parent = "\\";
    EXPECT_EQ(resolve("..").substr(0, parent.size()), parent);
}

// Past 260 bytes Linux resolves like any other name; the real Win32 ANSI call refuses such a
// path and File then keeps the name as typed, with backslash separators, its last byte's too.
TEST_F(FileNameTest, FullPathOver260Bytes) {
    std::string relative;
    for (int i = 0; i < 6; ++i) relative += std::string(50, char('a' + i)) + "/";
    dir.write(relative + "Deep.txt", "d");
    struct Case {
        const char* label;
        std::string typed;
        std::string resolved; // on Linux
    } cases[] = {
        {"a file", relative + "deep.txt", base + "\\" + relative + "Deep.txt"},
        {"a directory with a trailing slash", relative, base + "\\" + relative},
        // A device's or a share's name, which goes in to the full-path call with backslashes;
        // Linux has no shares, and takes it from the root.
        {"a name opening with two separators", "//" + relative + "deep.txt",
         "\\" + relative + "deep.txt"},
    };
    for (const Case& c : cases) {
        std::string result = resolve(c.typed);
        if (onWindows) {
            std::string backslashed = c.typed;
            for (char& ch : backslashed) ch = ch == '/' ? '\\' : ch;
            EXPECT_EQ(result, backslashed) << c.label;
        } else {
            std::string expected = c.resolved;
            for (char& ch : expected) ch = ch == '/' ? '\\' : ch;
            EXPECT_GT(expected.size(), 260u) << c.label;
            EXPECT_EQ(result, expected) << c.label;
        }
    }
}

// Whatever the name, construction gives a File and never fails or reads out of bounds.
TEST_F(FileNameTest, BadNamesStillYieldAFile) {
    const std::string names[] = {
        "",
        "\\",
        "///",
        "\\\\\\\\",
        "\"quoted\"",
        "bad\xff\xfe\x80name",
        "*\\*\\*",
        "a?b\\c*d\\",
        std::string(5000, 'x'),
        std::string(3000, '/') + "x",
        "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x",
    };
    for (const std::string& name : names) {
        File* file = new File(name.c_str());
        ASSERT_NE(file->getPath(), nullptr) << name;
        const String* path = file->getPath();
        EXPECT_EQ(path->getData()[path->getLength()], '\0') << name;
        delete file;
    }
    EXPECT_EQ(resolve(""), "");
    // Windows fails an empty name without setting last-error: what an earlier call left there
    // (here a want of memory, which would end a watch) is no part of the name's resolution.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    File* empty = new File("");
    EXPECT_EQ(empty->getResolveError(), DWORD(ERROR_SUCCESS));
    delete empty;
}

} // namespace
