// Mechanism: Windows' lexical path rules over POSIX names (separators, folding `.` and `..`, the
// plain components a folded path holds), for every call that takes a name. Text alone: nothing
// here looks at the file system or the current directory. No Win32 family lives here.
#include "platform/posix/mechanisms/path_rules.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/posix/mechanisms/short_bytes.h"

namespace posix_layer {
namespace {

// Appends one component to a folded path, resolving `.` and `..` as it goes; the root (a single
// backslash) is never climbed above.
template <class Text> void appendComponent(Text& folded, const char* begin, size_t length) {
    if (length == 1 && begin[0] == '.') return;
    if (length == 2 && begin[0] == '.' && begin[1] == '.') {
        size_t last = folded.find_last_of('\\');
        folded.resize(last == 0 ? 1 : last);
        return;
    }
    if (folded.back() != '\\') folded += '\\';
    folded.append(begin, length);
}

template <class Text> void appendComponents(Text& folded, const char* text, size_t length) {
    size_t start = 0;
    while (start < length) {
        if (isSeparator(text[start])) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < length && !isSeparator(text[end])) ++end;
        appendComponent(folded, text + start, end - start);
        start = end;
    }
}

// `folded` is empty on entry.
template <class Text>
void foldInto(const char* name, std::string_view currentDirectory, Text& folded) {
    folded.append(isSeparator(name[0]) ? std::string_view("\\") : currentDirectory);
    if (folded.size() == 0) return; // no room even for that
    const size_t length = std::strlen(name);
    appendComponents(folded, name, length);
    // A name ending in a separator names a directory, and the full path says so.
    if (isSeparator(name[length - 1]) && folded.back() != '\\') folded += '\\';
}

} // namespace

void foldName(const char* name, std::string_view currentDirectory, std::string& result) {
    result.clear();
    foldInto<std::string>(name, currentDirectory, result);
}

namespace {

bool plainComponent(const char* from, size_t start, size_t end) {
    const size_t size = end - start;
    return size != 0 &&
           !(from[start] == '.' && (size == 1 || (size == 2 && from[start + 1] == '.')));
}

#if defined(__SSE2__)
// Every component at once, from masks of a name's separators and dots (bit k for byte k, of
// `count` bytes, fewer than 64): a component starts at byte 0 and after each separator and ends at
// the next separator or the name's end; it is empty where it ends as it starts, and `.` or `..`
// where it starts with a dot that one or two dots end.
bool plainComponents(uint64_t separators, uint64_t dots, size_t count) {
    const uint64_t ends = separators | uint64_t(1) << count;
    const uint64_t starts = separators << 1 | 1;
    // Most names have no component that is empty or starts with a dot.
    if ((starts & (ends | dots)) == 0) [[likely]]
        return true;
    return (starts & ends) == 0 && (starts & dots & (ends >> 1 | (dots >> 1 & ends >> 2))) == 0;
}

// The `*` and `?` among sixteen bytes, a bit each.
unsigned wildcardBits(__m128i bytes) {
    return unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('*')),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('?')))));
}

// Those and the DOS wildcards, `<`, `>` and `"`: every byte that makes a search a pattern. Two
// pairs differ in one bit each, which one comparison ignores: `"` (0x22) and `*` (0x2A) are 0x2A
// once bit 3 is set, `<` (0x3C) and `>` (0x3E) are 0x3E once bit 1 is.
__m128i patternBytes(__m128i bytes) {
    const __m128i quoteOrStar =
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x08)), _mm_set1_epi8(0x2A));
    const __m128i angle =
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
    const __m128i question = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('?'));
    return _mm_or_si128(_mm_or_si128(quoteOrStar, angle), question);
}

unsigned patternBits(__m128i bytes) {
    return unsigned(_mm_movemask_epi8(patternBytes(bytes)));
}
#endif

bool makesPattern(char c) {
    return c == '*' || c == '?' || c == '<' || c == '>' || c == '"';
}

// The copy behind copyPlainComponents and copySeparatorsAs; with `check`, false unless the
// components are plain, else every separator only marks where the last component starts. With
// `note`, `noted` says whether a backslash or a wildcard was seen.
template <bool check, bool note = false>
bool copyComponents(const char* from, size_t count, char* to, char separator, bool slashes,
                    size_t& lastStart, NotedInName* noted = nullptr) {
    size_t start = 0;
    if constexpr (note) *noted = {false, false};
#if defined(__SSE2__)
    // A name shorter than a block (most relative names) is scanned as one block of its own,
    // padded with NULs, which are no separators.
    if (count > 0 && count < 16) {
        alignas(16) char padded[16] = {};
        copyBytes(padded, from, count);
        __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(padded));
        const __m128i slashesHere = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'));
        if (check && !slashes && _mm_movemask_epi8(slashesHere) != 0) return false;
        const __m128i backslashesHere = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
        const __m128i found = _mm_or_si128(backslashesHere, slashesHere);
        const unsigned all = unsigned(_mm_movemask_epi8(found));
        if constexpr (note)
            *noted = {_mm_movemask_epi8(backslashesHere) != 0, patternBits(bytes) != 0};
        if constexpr (check) {
            for (unsigned bits = all; bits != 0; bits &= bits - 1) {
                const size_t end = size_t(std::countr_zero(bits));
                if (!plainComponent(from, start, end)) return false;
                start = end + 1;
            }
        } else if (all != 0) {
            start = size_t(std::bit_width(all));
        }
        bytes = _mm_or_si128(_mm_andnot_si128(found, bytes),
                             _mm_and_si128(found, _mm_set1_epi8(separator)));
        _mm_store_si128(reinterpret_cast<__m128i*>(padded), bytes);
        copyBytes(to, padded, count);
        lastStart = start;
        return !check || plainComponent(from, start, count);
    }
    // Up to two blocks (most names below the current directory): the first sixteen bytes and the
    // last sixteen, both read before either is written, their separators one mask of the name's
    // bytes, so that the components are checked in one walk.
    if (count >= 16 && count <= 32) {
        const size_t second = count - 16;
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + second));
        const __m128i forwardSlashes = _mm_set1_epi8('/');
        const __m128i backslashes = _mm_set1_epi8('\\');
        const __m128i firstSlashes = _mm_cmpeq_epi8(first, forwardSlashes);
        const __m128i lastSlashes = _mm_cmpeq_epi8(last, forwardSlashes);
        if (check && !slashes && _mm_movemask_epi8(_mm_or_si128(firstSlashes, lastSlashes)) != 0)
            return false;
        const __m128i firstBackslashes = _mm_cmpeq_epi8(first, backslashes);
        const __m128i lastBackslashes = _mm_cmpeq_epi8(last, backslashes);
        const __m128i firstFound = _mm_or_si128(firstBackslashes, firstSlashes);
        const __m128i lastFound = _mm_or_si128(lastBackslashes, lastSlashes);
        if constexpr (note)
            *noted = {_mm_movemask_epi8(_mm_or_si128(firstBackslashes, lastBackslashes)) != 0,
                      _mm_movemask_epi8(_mm_or_si128(patternBytes(first), patternBytes(last))) !=
                          0};
        // Bit k for the name's byte k; the bytes the two blocks share count once.
        const uint32_t all = uint32_t(_mm_movemask_epi8(firstFound)) |
                             uint32_t(_mm_movemask_epi8(lastFound)) << second;
        if constexpr (check) {
            const __m128i dot = _mm_set1_epi8('.');
            const uint32_t dots = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(first, dot))) |
                                  uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(last, dot))) << second;
            if (!plainComponents(all, dots, count)) return false;
        }
        start = size_t(std::bit_width(all));
        const __m128i separators = _mm_set1_epi8(separator);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                         _mm_or_si128(_mm_andnot_si128(firstFound, first),
                                      _mm_and_si128(firstFound, separators)));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to + second),
            _mm_or_si128(_mm_andnot_si128(lastFound, last), _mm_and_si128(lastFound, separators)));
        lastStart = start;
        return true;
    }
    // Sixteen bytes at a time, most of them holding one separator or none: past the last whole
    // block, the last sixteen bytes are taken again with the ones already seen masked off, so
    // that no byte outside the name is read.
    if (count >= 16) {
        const __m128i backslashes = _mm_set1_epi8('\\');
        const __m128i forwardSlashes = _mm_set1_epi8('/');
        const __m128i separators = _mm_set1_epi8(separator);
        // The block at `block`, of whose separators only those in `freshMask` are new; the bytes
        // seen already are rewritten as well, with the same separators.
        const auto step = [&](size_t block, unsigned freshMask) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + block));
            const __m128i slashesHere = _mm_cmpeq_epi8(bytes, forwardSlashes);
            const __m128i backslashesHere = _mm_cmpeq_epi8(bytes, backslashes);
            const __m128i found = _mm_or_si128(backslashesHere, slashesHere);
            const unsigned all = unsigned(_mm_movemask_epi8(found));
            if constexpr (note)
                if (patternBits(bytes) != 0) noted->wildcard = true;
            if (all != 0) {
                if constexpr (note)
                    if (_mm_movemask_epi8(backslashesHere) != 0) noted->backslash = true;
                if (check && !slashes && _mm_movemask_epi8(slashesHere) != 0) return false;
                bytes =
                    _mm_or_si128(_mm_andnot_si128(found, bytes), _mm_and_si128(found, separators));
                const unsigned fresh = all & freshMask;
                if constexpr (check) {
                    for (unsigned bits = fresh; bits != 0; bits &= bits - 1) {
                        const size_t end = block + size_t(std::countr_zero(bits));
                        if (!plainComponent(from, start, end)) return false;
                        start = end + 1;
                    }
                } else if (fresh != 0) {
                    start = block + size_t(std::bit_width(fresh));
                }
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + block), bytes);
            return true;
        };
        size_t at = 0;
        for (; at + 16 <= count; at += 16)
            if (!step(at, 0xFFFFu)) return false;
        if (at < count && !step(count - 16, 0xFFFFu << (at - (count - 16)))) return false;
        lastStart = start;
        return !check || plainComponent(from, start, count);
    }
#endif
    for (size_t at = 0; at < count; ++at) {
        const char c = from[at];
        if constexpr (note)
            if (makesPattern(c)) noted->wildcard = true;
        if (!isSeparator(c)) {
            to[at] = c;
            continue;
        }
        if (check && c == '/' && !slashes) return false;
        if constexpr (note)
            if (c == '\\') noted->backslash = true;
        if (check && !plainComponent(from, start, at)) return false;
        to[at] = separator;
        start = at + 1;
    }
    lastStart = start;
    return !check || plainComponent(from, start, count);
}

} // namespace

bool copyPlainComponents(const char* from, size_t count, char* to, char separator, bool slashes,
                         size_t& lastStart) {
    return copyComponents<true>(from, count, to, separator, slashes, lastStart);
}

size_t wildcardAt(const char* text, size_t count) {
#if defined(__SSE2__)
    const auto wildcards = wildcardBits;
    if (count < 16) {
        alignas(16) char padded[16] = {};
        copyBytes(padded, text, count);
        const unsigned found = wildcards(_mm_load_si128(reinterpret_cast<const __m128i*>(padded)));
        return found != 0 ? size_t(std::countr_zero(found)) : count;
    }
    // As in copyComponents: the last sixteen bytes are taken again, the ones seen masked off.
    size_t at = 0;
    for (; at + 16 <= count; at += 16) {
        const unsigned found =
            wildcards(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
        if (found != 0) return at + size_t(std::countr_zero(found));
    }
    if (at < count) {
        const size_t block = count - 16;
        const unsigned found =
            wildcards(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + block))) &
            (0xFFFFu << (at - block));
        if (found != 0) return block + size_t(std::countr_zero(found));
    }
    return count;
#else
    for (size_t at = 0; at < count; ++at)
        if (text[at] == '*' || text[at] == '?') return at;
    return count;
#endif
}

bool copyPlainComponentsNoting(const char* from, size_t count, char* to, size_t& lastStart,
                               NotedInName& noted) {
    return copyComponents<true, true>(from, count, to, '\\', true, lastStart, &noted);
}

size_t copySeparatorsAs(const char* from, size_t count, char* to, char separator) {
    size_t lastStart = 0;
    copyComponents<false>(from, count, to, separator, true, lastStart);
    return lastStart;
}

void foldInto(const char* name, std::string_view currentDirectory, FixedText& folded) {
    foldInto<FixedText>(name, currentDirectory, folded);
}

} // namespace posix_layer
