// The module handle, window classes and the desktop window, against the Win32 names.
#include "platform/win32.h"

#include <cstring>

#include <gtest/gtest.h>

#include "tests/support/platform.h"

namespace {

constexpr DWORD untouched = 1234;

ATOM registerClass(const char* name) {
    WNDCLASSA windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = name;
    return RegisterClassA(&windowClass);
}

TEST(WindowsTest, ModuleAndDesktopAreFixed) {
    HMODULE module = GetModuleHandleA(nullptr);
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(GetModuleHandleA(nullptr), module);
    EXPECT_NE(GetDesktopWindow(), nullptr);
    EXPECT_EQ(GetDesktopWindow(), GetDesktopWindow());
    EXPECT_EQ(DefWindowProcA(nullptr, 0, 0, 0), 0) << "WM_NULL";
}

TEST(WindowsTest, AClassIsRegisteredOnceUntilUnregistered) {
    enum Op { Register, Unregister };
    struct Step {
        const char* label;
        Op op;
        const char* name;
        bool succeeds;
        DWORD error; // when it fails
    } steps[] = {
        {"first registration", Register, "MtimewaitTestClass", true, 0},
        {"same name again", Register, "MtimewaitTestClass", false, ERROR_CLASS_ALREADY_EXISTS},
        {"same name in other case", Register, "MTIMEWAITTESTCLASS", false,
         ERROR_CLASS_ALREADY_EXISTS},
        {"an unrelated name", Unregister, "MtimewaitOtherClass", false, ERROR_CLASS_DOES_NOT_EXIST},
        {"unregistered in other case", Unregister, "mtimewaittestclass", true, 0},
        {"unregistered again", Unregister, "MtimewaitTestClass", false, ERROR_CLASS_DOES_NOT_EXIST},
        {"registered anew", Register, "MtimewaitTestClass", true, 0},
        {"and unregistered", Unregister, "MtimewaitTestClass", true, 0},
        // Beyond ASCII, letter case is what it is for file names.
        {"an accented name", Register, testing_support::accentedStored, true, 0},
        {"the accented name in other case", Register, testing_support::accentedTyped, false,
         ERROR_CLASS_ALREADY_EXISTS},
        {"unregistered in that case", Unregister, testing_support::accentedTyped, true, 0},
        {"and gone", Unregister, testing_support::accentedStored, false,
         ERROR_CLASS_DOES_NOT_EXIST},
    };
    for (const Step& s : steps) {
        SetLastError(untouched);
        bool succeeded = s.op == Register
                             ? registerClass(s.name) != 0
                             : UnregisterClassA(s.name, GetModuleHandleA(nullptr)) != FALSE;
        EXPECT_EQ(succeeded, s.succeeds) << s.label;
        if (!s.succeeds) {
            EXPECT_EQ(GetLastError(), s.error) << s.label;
        }
    }
}

} // namespace
