// Mechanism: letter case as Windows compares names, over the UTF-8 names of a POSIX file system.
// No Win32 family lives here.
#pragma once

#include <cstdint>
#include <string_view>

namespace posix_layer {

// What one character of a name compares as: its simple uppercase mapping for a code point
// (no character becomes two, so `ß` stays itself), and a value no code point has for each byte
// that is not part of valid UTF-8, so such bytes compare as themselves.
struct CaseKey {
    uint32_t key;
    uint32_t length; // bytes of the name taken by the character
};

// The key of a character that does not start with an ASCII byte.
CaseKey caseKeyBeyondAscii(std::string_view text);

// The key of the character starting at `text[0]`; `text` is not empty. Inline for ASCII, which
// nearly every name is made of, as every listed name is compared with it.
inline CaseKey caseKeyAt(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead >= 0x80) return caseKeyBeyondAscii(text);
    return {lead >= 'a' && lead <= 'z' ? lead - 32u : lead, 1};
}

bool equalIgnoringCase(std::string_view a, std::string_view b);

// Below, equal or above zero as `a` sorts before, with or after `b`, comparing keys in order.
int compareIgnoringCase(std::string_view a, std::string_view b);

// The order a directory is listed in: `.` and `..` first, then by the keys above, as an NTFS
// volume lists; names equal but for letter case (possible here, not there) by their bytes.
bool listedBefore(std::string_view a, std::string_view b);

} // namespace posix_layer
