// SetConsoleCtrlHandler's registrations, against the Win32 names.
#include "platform/win32.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD untouched = 1234;

BOOL WINAPI first(DWORD) {
    return FALSE;
}
BOOL WINAPI second(DWORD) {
    return FALSE;
}

// Each addition is a registration of its own, and each removal takes one away; removing one
// that is not there fails. A null handler turns the ignoring of Ctrl+C on and off, as often as
// it is asked, and is never a registration.
TEST(ConsoleCtrlTest, RegistrationsComeAndGoOneAtATime) {
    struct Step {
        const char* label;
        PHANDLER_ROUTINE handler;
        BOOL add;
        BOOL succeeds;
    } steps[] = {
        {"the first added", first, TRUE, TRUE},
        {"the first added again", first, TRUE, TRUE},
        {"the second added", second, TRUE, TRUE},
        {"the first removed", first, FALSE, TRUE},
        {"the first's other registration removed", first, FALSE, TRUE},
        {"the first removed once more than added", first, FALSE, FALSE},
        {"the second is still there", second, FALSE, TRUE},
        {"and gone", second, FALSE, FALSE},
        {"Ctrl+C ignored", nullptr, TRUE, TRUE},
        {"ignored again", nullptr, TRUE, TRUE},
        {"heeded again", nullptr, FALSE, TRUE},
        {"heeded once more", nullptr, FALSE, TRUE},
        {"the null handler is no registration", first, FALSE, FALSE},
    };
    for (const Step& step : steps) {
        SetLastError(untouched);
        EXPECT_EQ(SetConsoleCtrlHandler(step.handler, step.add), step.succeeds) << step.label;
        EXPECT_EQ(GetLastError(), step.succeeds ? untouched : ERROR_INVALID_PARAMETER)
            << step.label;
    }
}

} // namespace
