// Mechanism: the one retry of a system call that a signal interrupted. No Win32 family lives
// here, and nothing above the mechanisms is included.
#pragma once

#include <cerrno>

namespace posix {

// `call()` made again while a signal interrupts it: no Windows call is ever interrupted.
// `call()` returns a negative value with errno set on failure, as the system's calls do.
template <class Call> auto retryOnEintr(Call&& call) -> decltype(call()) {
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

} // namespace posix
