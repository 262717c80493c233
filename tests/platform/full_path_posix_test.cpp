// GetFullPathNameA on Linux: names that Windows rewrites are ordinary names here.
#include "platform/win32.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/current_dir.h"

namespace {

using FullPathPosixTest = testing_support::CurrentDirTest;

// Only separators and dot components are folded; a drive letter, device name or trailing dot stays
// as typed, so such a name is relative and lands under `base`.
TEST_F(FullPathPosixTest, WindowsOnlyRewritesAreNotImitated) {
    enter();
    struct Case {
        const char* label;
        const char* name;
        // Rooted names drop `base`: in `\\server\share\..\..\x` the leading pair becomes one root,
        // and the two dot-dots remove `share` and `server`, leaving `\x`.
        std::string expected;
    } cases[] = {
        {"drive letter and a relative name", "C:foo", base + "\\C:foo"},
        {"drive letter alone", "C:", base + "\\C:"},
        {"drive root", "C:\\x", base + "\\C:\\x"},
        {"device name", "CON", base + "\\CON"},
        {"device name with an extension", "nul.txt", base + "\\nul.txt"},
        {"trailing dots and spaces", "foo. . ", base + "\\foo. . "},
        {"three dots", "...", base + "\\..."},
        {"three dots inside", "a\\...\\b", base + "\\a\\...\\b"},
        {"server root is a plain root", "\\\\server\\share\\..\\..\\x", "\\x"},
        {"long-name prefix", "\\\\?\\a\\..\\b", "\\?\\b"},
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(4096);
        DWORD length = GetFullPathNameA(c.name, DWORD(buffer.size()), buffer.data(), nullptr);
        // On success the length leaves out the NUL; a too-small buffer would give the size with
        // it.
        EXPECT_EQ(length, c.expected.size()) << c.label;
        EXPECT_EQ(std::string(buffer.data()), c.expected) << c.label;
    }
}

} // namespace
