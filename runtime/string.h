// Byte strings: String, the growable StringBuffer, and replaceChar.
#pragma once

#include <cstdint>

#include "runtime/object.h"

class String : public Object {
  public:
    // Copies `length` bytes starting `offset` bytes into `src` and stores a NUL after them.
    String(const char* src, int32_t offset, int32_t length);
    ~String() override;

    const char* getData() const { return data; }
    int32_t getLength() const { return length; }

  protected:
    char* data;     // a block of at least length + 1 bytes, never null
    int32_t length; // bytes, not counting the NUL
};

class StringBuffer : public String {
  public:
    StringBuffer(const char* src, int32_t offset, int32_t length);
    ~StringBuffer() override;

    // Shortens to `newLength`; a length that is not shorter changes nothing.
    void truncate(int32_t newLength);
    // Inserts `count` bytes from `src` before `pos` (0 <= pos <= length), in place whenever the
    // block's recorded size has room.
    void insert(int32_t pos, const char* src, int32_t count);
};

// Replaces every `from` among the first `count` bytes of `buffer` by `to`.
void replaceChar(char* buffer, int32_t count, char from, char to);
