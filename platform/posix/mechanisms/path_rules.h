// Mechanism: Windows' lexical path rules over POSIX names, shared by the layer's calls that take
// a name. Text alone; no Win32 family lives here.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace posix_layer {

// Both separators, as Windows accepts either.
inline bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// A folded path being built in a caller's fixed buffer: every name the watch looks at is
// folded on every pass, and most fit a few hundred bytes without a heap string.
class FixedText {
  public:
    FixedText(char* storage, size_t room) : data(storage), capacity(room) {}
    size_t size() const { return length; }
    char back() const { return data[length - 1]; }
    bool overflowed() const { return overflow; }
    size_t find_last_of(char c) const {
        const void* found = memrchr(data, c, length);
        return found ? size_t(static_cast<const char*>(found) - data) : std::string::npos;
    }
    void resize(size_t shorter) { length = shorter; }
    void append(const char* text, size_t count) {
        if (overflow || count > capacity - length) {
            overflow = true;
            return;
        }
        std::memcpy(data + length, text, count);
        length += count;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    FixedText& operator+=(char c) {
        append(&c, 1);
        return *this;
    }

  private:
    char* data;
    size_t capacity;
    size_t length = 0;
    bool overflow = false;
};

// `name` (not empty) folded against `currentDirectory` (a full path) when it is relative: the
// full path GetFullPathNameA gives, in backslash form. `folded` starts empty; a FixedText
// without room says so with overflowed().
void foldName(const char* name, std::string_view currentDirectory, std::string& result);
void foldInto(const char* name, std::string_view currentDirectory, FixedText& folded);

// Copies the `count` bytes at `from` to `to`, every separator written as `separator`, and says
// whether they are plain components as a folded path holds them: none empty, `.` or `..`, and
// no slash unless `slashes` (a folded path has backslashes only). `lastStart` receives the
// offset of the last component. The copy is good only when true; `to` gets no NUL.
bool copyPlainComponents(const char* from, size_t count, char* to, char separator, bool slashes,
                         size_t& lastStart);

// What copyPlainComponentsNoting saw in the name on its way.
struct NotedInName {
    bool backslash; // a backslash separator: without one the name is its own slash form
    bool wildcard;  // a `*`, a `?` or a DOS wildcard (`<`, `>`, `"`)
};

// copyPlainComponents with either separator taken and backslashes written, noting `noted` too.
bool copyPlainComponentsNoting(const char* from, size_t count, char* to, size_t& lastStart,
                               NotedInName& noted);

// The offset of the first `*` or `?` among the `count` bytes at `text`; `count` when there is none.
size_t wildcardAt(const char* text, size_t count);

// The same copy of components already known to be plain, without looking at them: returns the
// offset of the last component.
size_t copySeparatorsAs(const char* from, size_t count, char* to, char separator);

} // namespace posix_layer
