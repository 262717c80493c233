// Mechanism: Windows' letter-case rule, each code point by its simple uppercase mapping as an
// NTFS volume's upcase table holds it. No Win32 family lives here.
#include "platform/posix/mechanisms/letter_case.h"

#include "platform/posix/mechanisms/upcase_table.h"

namespace posix_layer {
namespace {

// Lone surrogates: no valid UTF-8 decodes to them, so a stray byte never equals a character.
constexpr uint32_t strayByteBase = 0xDC00;

// From the table built into the program, not the C library's locale: like a volume's upcase
// table it is fixed when made, and no missing locale file can change how names compare.
uint32_t upper(uint32_t codePoint) {
    if (codePoint >= upcase::mappedBelow) return codePoint;
    constexpr uint32_t lowBits = (1u << upcase::blockBits) - 1;
    const uint32_t row = upcase::blockRow[codePoint >> upcase::blockBits];
    const uint8_t index = upcase::deltaIndex[(row << upcase::blockBits) | (codePoint & lowBits)];
    return uint32_t(int32_t(codePoint) + upcase::delta[index]);
}

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The code point and its length when `text` starts with a well-formed sequence (shortest form,
// no surrogates, at most U+10FFFF); length 0 otherwise.
CaseKey decode(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = bytes[0];
    uint32_t length, codePoint, least;
    if (lead < 0xC2 || lead > 0xF4) return {0, 0};
    if (lead < 0xE0) {
        length = 2, codePoint = lead & 0x1Fu, least = 0x80;
    } else if (lead < 0xF0) {
        length = 3, codePoint = lead & 0x0Fu, least = 0x800;
    } else {
        length = 4, codePoint = lead & 0x07u, least = 0x10000;
    }
    if (text.size() < length) return {0, 0};
    for (uint32_t i = 1; i < length; ++i) {
        if (!continuation(bytes[i])) return {0, 0};
        codePoint = (codePoint << 6) | (bytes[i] & 0x3Fu);
    }
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return {0, 0};
    return {codePoint, length};
}

} // namespace

CaseKey caseKeyBeyondAscii(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    CaseKey decoded = decode(text);
    if (decoded.length == 0) return {strayByteBase + lead, 1};
    return {upper(decoded.key), decoded.length};
}

int compareIgnoringCase(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        const CaseKey x = caseKeyAt(a), y = caseKeyAt(b);
        if (x.key != y.key) return x.key < y.key ? -1 : 1;
        a.remove_prefix(x.length);
        b.remove_prefix(y.length);
    }
    if (a.empty() != b.empty()) return a.empty() ? -1 : 1;
    return 0;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return compareIgnoringCase(a, b) == 0;
}

bool listedBefore(std::string_view a, std::string_view b) {
    auto rank = [](std::string_view s) { return s == "." ? 0 : s == ".." ? 1 : 2; };
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (const int order = compareIgnoringCase(a, b)) return order < 0;
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

} // namespace posix_layer
