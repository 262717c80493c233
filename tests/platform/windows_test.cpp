// The module handle, window classes and the desktop window, against the Win32 names.
#include "platform/win32.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/platform.h"

namespace {

// Runs the module, desktop window and window class calls through tables of cases. Last-error is
// set to the marker value untouched before each table-driven call, so a reported error can be told
// from one left alone. The class tables are sequences: a row relies on what earlier rows
// registered or removed, so reordering them changes the expected results. Every class that gets
// registered is also unregistered within the same test, so no test leaves a name behind for
// another.
constexpr DWORD untouched = 1234;

// Returns the new class atom, or 0 when RegisterClassA refuses. The fields not set here stay zero,
// so calls differ only in the name, which is passed on unread and may therefore be an atom cast to
// a pointer.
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
    struct Case {
        const char* label;
        HWND window;
        DWORD error;
    } windows[] = {
        {"no window", nullptr, untouched},
        {"the desktop", GetDesktopWindow(), untouched},
        {"a window that is not there", reinterpret_cast<HWND>(uintptr_t(0x1234)),
         ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case& c : windows) {
        // Set anew for each case, or the error left by one case could be taken for the result of
        // the next.
        SetLastError(untouched);
        EXPECT_EQ(DefWindowProcA(c.window, 0, 0, 0), 0) << c.label << ": WM_NULL";
        // The return value is 0 in all three cases, so only last-error tells the invalid handle
        // from the null one and the desktop.
        EXPECT_EQ(GetLastError(), c.error) << c.label;
    }
}

TEST(WindowsTest, AClassIsRegisteredOnceUntilUnregistered) {
    // These two lengths sit on either side of the limit. Both strings must outlive steps, which
    // keeps only their c_str() pointers.
    const std::string longest(255, 'c');
    const std::string tooLong(256, 'c');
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
        // An atom holds 255 characters at most.
        {"a name of 255 characters", Register, longest.c_str(), true, 0},
        {"and unregistered", Unregister, longest.c_str(), true, 0},
        {"a name of 256 characters", Register, tooLong.c_str(), false, ERROR_INSUFFICIENT_BUFFER},
        {"nor can it be unregistered", Unregister, tooLong.c_str(), false,
         ERROR_INSUFFICIENT_BUFFER},
    };
    // The rows for the first name show the whole cycle: registered, refused in either spelling,
    // removed through its lowercase spelling, refused a second removal, then free to be registered
    // again.
    for (const Step& s : steps) {
        SetLastError(untouched);
        // One call reports success by a nonzero atom, the other by a nonzero BOOL; both become a
        // bool to fit the one succeeds column.
        bool succeeded = s.op == Register
                             ? registerClass(s.name) != 0
                             : UnregisterClassA(s.name, GetModuleHandleA(nullptr)) != FALSE;
        EXPECT_EQ(succeeded, s.succeeds) << s.label;
        // Last-error is compared only after a failure, so the 0 in the succeeding rows is a filler
        // that is never checked.
        if (!s.succeeds) {
            EXPECT_EQ(GetLastError(), s.error) << s.label;
        }
    }
}

} // namespace

// A class name may be given as an atom: the atom RegisterClassA returned stands for its name,
// and an integer atom (below 0xC000) is a name of its own, registered as itself.
TEST(WindowsTest, AtomsNameClasses) {
    const ATOM named = registerClass("MtimewaitAtomClass");
    // The rows below need a real atom: 0 would turn into a null name pointer, so the test stops
    // here instead.
    ASSERT_NE(named, 0);
    const ATOM integer = 0x1234;
    const ATOM unknown = 0xFEDC; // far past the class atoms a program's first classes get
    // Puts the atom in the low 16 bits of a pointer with the rest zero, the form Win32 takes for
    // an atom in place of a name. The result must never be read as text.
    auto asName = [](ATOM atom) { return reinterpret_cast<const char*>(uintptr_t(atom)); };
    enum Op { Register, Unregister };
    struct Step {
        const char* label;
        Op op;
        ATOM atom;
        ATOM registered; // what RegisterClassA returns; for Unregister, nonzero when it succeeds
        DWORD error;     // when it fails
    } steps[] = {
        {"the atom of a registered class", Register, named, 0, ERROR_CLASS_ALREADY_EXISTS},
        {"a class atom nothing was registered under", Register, unknown, 0, ERROR_INVALID_HANDLE},
        {"unregistered by its atom", Unregister, named, 1, 0},
        {"its atom again", Unregister, named, 0, ERROR_CLASS_DOES_NOT_EXIST},
        {"an integer atom", Register, integer, integer, 0},
        {"the integer atom again", Register, integer, 0, ERROR_CLASS_ALREADY_EXISTS},
        {"the integer atom unregistered", Unregister, integer, 1, 0},
        {"and gone", Unregister, integer, 0, ERROR_CLASS_DOES_NOT_EXIST},
    };
    for (const Step& s : steps) {
        SetLastError(untouched);
        // A successful UnregisterClassA is expected to give exactly 1 after the conversion to
        // ATOM, which is why those rows hold 1 and not an atom.
        const ATOM result = s.op == Register
                                ? registerClass(asName(s.atom))
                                : ATOM(UnregisterClassA(asName(s.atom), GetModuleHandleA(nullptr)));
        EXPECT_EQ(result, s.registered) << s.label;
        // Here success is checked too: the first integer atom row must leave 1234 in place, while
        // its repeat must set ERROR_CLASS_ALREADY_EXISTS.
        EXPECT_EQ(GetLastError(), s.registered ? untouched : s.error) << s.label;
    }
    SetLastError(untouched);
    // The class was removed through its atom in the third row, so looking it up by name has to
    // fail as well.
    EXPECT_FALSE(UnregisterClassA("MtimewaitAtomClass", GetModuleHandleA(nullptr)));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST) << "unregistered by name too";
}
