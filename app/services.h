// The process-wide services set up before main and torn down at its end.
#pragma once

#include <cstdint>

#include "runtime/containers.h"
#include "runtime/object.h"

// The stock default GUI font as a desktop device context sees it.
class FontInfo : public Object {
  public:
    FontInfo();
    ~FontInfo() override;

    HGDIOBJ fontHandle;
    char* faceName; // a 128-byte block, NUL-terminated
    int32_t height; // tmHeight in the context's logical units
};

// The name under which a window class was registered for this module.
class WindowClassRecord : public Object {
  public:
    explicit WindowClassRecord(const char* className);
    ~WindowClassRecord() override;

    char* name; // a block holding the NUL-terminated name
};

using ExitHook = void (*)();

// Functions called, in order, at the start of the exit sequence.
extern PtrArray* exitHooks;
// WindowClassRecords, unregistered by the exit sequence.
extern PtrArray* windowClasses;
extern FontInfo* defaultFont;
extern Object* sharedObject;

// For code built on the runtime: each stores into its list after the last entry.
void addExitHook(ExitHook hook);
void addWindowClass(const char* className);

// Hooks, argument names, window classes, then the process-wide objects, in that order. The
// thread registry and the watch thread stay until the process ends.
void runExitSequence();
