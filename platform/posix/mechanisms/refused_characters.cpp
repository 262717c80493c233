// Mechanism: the characters Windows refuses in every name, looked for once the name is folded.
// Text alone; no Win32 family lives here.
#include "platform/posix/mechanisms/refused_characters.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/posix/mechanisms/path_rules.h"

namespace posix_layer {
namespace {

bool refusedInAName(unsigned char c) {
    return (c != 0 && c < 0x20) || c == '*' || c == '?' || c == '<' || c == '>' || c == '"' ||
           c == '|';
}

bool anyRefused(std::string_view text) {
    for (const char c : text)
        if (refusedInAName(static_cast<unsigned char>(c))) return true;
    return false;
}

} // namespace

bool holdsRefusedCharacter(const char* name) {
    if (!anyRefused(name)) return false;
    // Folded below the root alone: what the current directory's own name holds is no part of
    // the name, and a `..` that climbs out of it takes away no typed component.
    std::string folded;
    foldName(name, "\\", folded);
    return anyRefused(folded);
}

} // namespace posix_layer
