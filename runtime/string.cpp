// String, StringBuffer and replaceChar.
#include "runtime/string.h"

#include <cstring>

String::String(const char* src, int32_t offset, int32_t count) : length(count) {
    data = static_cast<char*>(allocBlock(uint32_t(count) + 1));
    if (count > 0) std::memcpy(data, src + offset, size_t(count));
    data[count] = '\0';
}

String::~String() {
    freeBlock(data);
}

StringBuffer::StringBuffer(const char* src, int32_t offset, int32_t count)
    : String(src, offset, count) {}

StringBuffer::~StringBuffer() = default;

void StringBuffer::truncate(int32_t newLength) {
    if (newLength >= length) return;
    length = newLength;
    data[length] = '\0';
}

void StringBuffer::insert(int32_t pos, const char* src, int32_t count) {
    int32_t newLength = length + count;
    int32_t room = int32_t(blockSize(data)) - 1;
    if (room >= newLength) {
        // Walk from the end so that nothing is overwritten before it has moved.
        for (int32_t i = length - 1; i >= pos; --i) data[i + count] = data[i];
        if (count > 0) std::memcpy(data + pos, src, size_t(count));
        data[newLength] = '\0';
    } else {
        char* grown = static_cast<char*>(allocBlock(uint32_t(newLength) + 1));
        if (pos > 0) std::memcpy(grown, data, size_t(pos));
        if (count > 0) std::memcpy(grown + pos, src, size_t(count));
        if (length > pos) std::memcpy(grown + pos + count, data + pos, size_t(length - pos));
        grown[newLength] = '\0';
        freeBlock(data);
        data = grown;
    }
    length = newLength;
}

void replaceChar(char* buffer, int32_t count, char from, char to) {
    // The library's search runs a vector at a time, and names hold few of the bytes replaced.
    char* const end = buffer + count;
    for (char* at = buffer; at < end; ++at) {
        at = static_cast<char*>(std::memchr(at, from, size_t(end - at)));
        if (at == nullptr) return;
        *at = to;
    }
}
