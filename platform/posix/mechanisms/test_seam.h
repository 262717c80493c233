// Mechanism: lets test code make one chosen platform call fail, to reach the failure paths above
// it. Nothing in the shipped program includes this header; no Win32 family lives here.
#pragma once

#include "platform/win32.h"

namespace posix {

// ControlThread: the thread the console control events are handed to.
enum class SeamCall { CreateEvent, BeginThread, ResumeThread, ControlThread };

// The next call of that kind fails with `errorCode` as its last-error value, once.
void failNextCall(SeamCall call, DWORD errorCode);

// True (and the failure armed for `call` is used up) when the next call of that kind must fail;
// `errorCode` then receives the code to report.
bool takeSeamFailure(SeamCall call, DWORD& errorCode);

} // namespace posix
