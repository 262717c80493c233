// The one include for Win32 and C run-time names: the real API on Windows, the project's own
// POSIX implementation of the subset it uses everywhere else.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include "platform/posix/win32_api.h"
#endif
