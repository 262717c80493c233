// Mechanism: one-shot failure injection for tests of the platform's callers. No Win32 family
// lives here.
#include "platform/posix/mechanisms/test_seam.h"

#include <atomic>

namespace posix {
namespace {

// 0 means nothing armed; otherwise the code, offset by one so that code 0 can be armed too.
std::atomic<uint64_t> armed[4];

} // namespace

void failNextCall(SeamCall call, DWORD errorCode) {
    armed[int(call)].store(uint64_t(errorCode) + 1);
}

bool takeSeamFailure(SeamCall call, DWORD& errorCode) {
    uint64_t value = armed[int(call)].exchange(0);
    if (value == 0) return false;
    errorCode = DWORD(value - 1);
    return true;
}

} // namespace posix
