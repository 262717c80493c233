// The exception family.
#include "runtime/exceptions.h"

const char emptyText[1] = {'\0'};

Exception::Exception(const char* text, int32_t errorCode) : message(text), code(errorCode) {}

// message is left alone, since it may point at the shared emptyText, which is not heap memory.
Exception::~Exception() = default;

// message is null here, where IOException gives emptyText, so a handler must test it before
// reading the text.
ApiException::ApiException(int32_t errorCode) : Exception(nullptr, errorCode), detail(nullptr) {}

ApiException::~ApiException() {
    if (detail != nullptr) delete detail;
}

IOException::IOException(int32_t errorCode) : Exception(emptyText, errorCode), detail(nullptr) {}

IOException::~IOException() {
    if (detail != nullptr) delete detail;
}

// The code is 0, as no Win32 error is read here.
InterruptedException::InterruptedException() : Exception(emptyText, 0) {}

InterruptedException::~InterruptedException() = default;

void throwApiException() {
    int32_t code = int32_t(GetLastError());
    throw new ApiException(code);
}

void throwIOException() {
    int32_t code = int32_t(GetLastError());
    throw new IOException(code);
}
