// Mechanism: the one road into and out of the layer's entry points: the call counter advanced,
// an allocation failure made the call's failure with 8, the one failure helper, the one retry
// on EINTR, the one handle prologue and the one copy of text out to a caller's buffer. Included
// by the Win32 families only.
#pragma once

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/posix/mechanisms/allocation_failure.h"
#include "platform/posix/mechanisms/call_count.h"
#include "platform/posix/mechanisms/handle_table.h"
#include "platform/posix/mechanisms/system_calls.h"
#include "platform/posix/mechanisms/thread_error.h"
#include "platform/win32.h"

namespace posix_layer {

// The call's failure: last-error `code`, and `failed` returned.
template <class Result> Result fail(Result failed, DWORD code) {
    setThreadError(code);
    return failed;
}

// Every entry point's whole work: the call counter moves on first (whatever was kept for this
// thread's next call ends by it), and an allocation failure anywhere inside becomes the call's
// failure, `failed` with last-error 8 (ERROR_NOT_ENOUGH_MEMORY).
template <class Result, class Body> Result entry(Result failed, Body&& body) noexcept {
    beginCall();
    return unlessOutOfMemory(std::forward<Body>(body),
                             [&] { return fail(failed, ERROR_NOT_ENOUGH_MEMORY); });
}

// The same for a call that allocates nothing and has no failure to report. Not noexcept: a
// thread's end unwinds through it.
template <class Body> auto entry(Body&& body) -> decltype(body()) {
    beginCall();
    return body();
}

// The C run-time's calls, which report through errno: ENOMEM and -1, last-error 8 as the
// system call it makes would leave.
template <class Body> int runtimeEntry(Body&& body) noexcept {
    beginCall();
    return unlessOutOfMemory(std::forward<Body>(body), [] {
        setThreadError(ERROR_NOT_ENOUGH_MEMORY);
        errno = ENOMEM;
        return -1;
    });
}

// The one handle prologue, for the object a handle's lookup found: null with last-error 6
// (ERROR_INVALID_HANDLE) when it found none; with the object found, null with 87
// (ERROR_INVALID_PARAMETER) unless `argumentsGood`, since Windows checks the handle first.
template <class T>
std::shared_ptr<T> checkedHandle(std::shared_ptr<T> object, bool argumentsGood = true) {
    if (!object) return fail(std::shared_ptr<T>(), ERROR_INVALID_HANDLE);
    if (!argumentsGood) return fail(std::shared_ptr<T>(), ERROR_INVALID_PARAMETER);
    return object;
}

// The same for the object of `kind` that `handle` names.
template <class T>
std::shared_ptr<T> handleArgument(HANDLE handle, KernelObject::Kind kind,
                                  bool argumentsGood = true) {
    return checkedHandle(lookupHandleAs<T>(handle, kind), argumentsGood);
}

// What the Win32 size convention asks of a call that copies text out: the length without the
// NUL when `text` fits, the size with the NUL (and the buffer untouched) when it does not.
inline DWORD copyOut(std::string_view text, DWORD bufferLength, LPSTR buffer) {
    if (!buffer || text.size() >= bufferLength) return DWORD(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return DWORD(text.size());
}

} // namespace posix_layer
