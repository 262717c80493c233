// The failure family, thrown as pointers to heap objects and owned by whoever catches them.
#pragma once

#include <cstdint>

#include "runtime/object.h"

// The one empty message that exceptions share.
extern const char emptyText[1];

class Exception : public Object {
  public:
    ~Exception() override;

    const char* message; // not owned; may be null
    int32_t code;        // the Win32 error code, or 0

  protected:
    // Only ever built as the base of one of the classes below.
    Exception(const char* text, int32_t errorCode);
};

// A Win32 call failed.
class ApiException : public Exception {
  public:
    explicit ApiException(int32_t errorCode);
    ~ApiException() override;

    Object* detail; // owned; null at every throw site
};

// A file operation failed.
class IOException : public Exception {
  public:
    explicit IOException(int32_t errorCode);
    ~IOException() override;

    Object* detail; // owned; null at every throw site
};

// An interruptible wait was interrupted.
class InterruptedException : public Exception {
  public:
    InterruptedException();
    ~InterruptedException() override;
};

// Throw sites read the error before allocating, so nothing can change it in between.
[[noreturn]] void throwApiException();
[[noreturn]] void throwIOException();
