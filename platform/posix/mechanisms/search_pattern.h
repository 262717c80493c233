// Mechanism: a search's pattern matched against listed names as Windows matches it, with the DOS
// meanings of its wildcards and without regard to letter case. Text alone; no Win32 family lives
// here.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace posix_layer {

class SearchPattern {
  public:
    // `pattern`: the last component of a search's name, as typed, where a `*` or `?` or one of
    // the DOS wildcards `<`, `>` and `"` (which no name on Windows may hold) makes it a pattern;
    // or a name ending in dots, which stands for the name without them. Throws bad_alloc.
    explicit SearchPattern(std::string_view pattern);
    SearchPattern(const SearchPattern&) = delete;
    SearchPattern& operator=(const SearchPattern&) = delete;

    // Called for one listed name at a time, from one thread.
    bool matches(std::string_view name) const;

  private:
    enum class Kind : uint8_t {
        literal,     // one character, compared by its case key
        star,        // any run of characters
        dosStar,     // any run that does not take the name's last dot
        dosQuestion, // one character other than a dot; nothing at a dot or the end
        dosDot,      // a dot; nothing at the end
    };
    struct Step {
        Kind kind;
        uint32_t key; // a literal's
    };

    // matches() for a pattern of literals and stars alone, as most are: no state to keep.
    bool globMatches(std::string_view name) const;
    // matches() for a pattern of fewer than 64 steps, whose states fit in one word.
    bool wordMatches(std::string_view name) const;
    // The literal steps that take a character of case key `key`, a bit each.
    uint64_t literalsOf(uint32_t key) const;
    // Adds to `states` what they reach without taking a character, at offset `at` of `name`.
    void close(std::vector<uint64_t>& states, std::string_view name, size_t at) const;

    std::vector<Step> steps;
    bool glob = true; // literals and stars alone
    // For wordMatches: the steps of each kind, a bit each, and the literals of each ASCII key.
    uint64_t stars = 0, dosStars = 0, dosQuestions = 0, dosDots = 0;
    uint64_t asciiLiterals[128];
    // For a longer pattern, the states the name has reached, a bit per step and one for the end;
    // kept between calls so that matching a listing allocates nothing per name.
    mutable std::vector<uint64_t> reached, following;
};

} // namespace posix_layer
