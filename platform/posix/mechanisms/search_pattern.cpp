// Mechanism: a search's pattern matched against listed names as Windows matches it. Text alone;
// no Win32 family lives here.
#include "platform/posix/mechanisms/search_pattern.h"

#include <algorithm>
#include <iterator>

#include "platform/posix/mechanisms/letter_case.h"

namespace posix_layer {
namespace {

bool has(const std::vector<uint64_t>& states, size_t state) {
    return (states[state / 64] >> (state % 64)) & 1u;
}

void add(std::vector<uint64_t>& states, size_t state) {
    states[state / 64] |= uint64_t(1) << (state % 64);
}

bool none(const std::vector<uint64_t>& states) {
    for (const uint64_t word : states)
        if (word != 0) return false;
    return true;
}

} // namespace

// Windows trims trailing dots and spaces from a name before it looks, a pattern's too; what a
// trimmed dot leaves behind is the old DOS rule that such a pattern matches only names without
// an extension, kept by stars that stop at a name's last dot. Of the rest, as Windows translates
// a pattern for its file systems: every `?` is the DOS question mark, and a dot before a `*` or
// a `?` also matches the end of the name (so `*.*` matches every name, and `a.*` matches `a`).
// A name without a wildcard loses only its dots: trailing spaces are part of a name here.
SearchPattern::SearchPattern(std::string_view pattern) {
    const bool wildcards = pattern.find_first_of("*?<>\"") != std::string_view::npos;
    size_t kept = pattern.size();
    bool trimmedDot = false;
    while (kept > 0 && (pattern[kept - 1] == '.' || (wildcards && pattern[kept - 1] == ' '))) {
        trimmedDot = trimmedDot || pattern[kept - 1] == '.';
        --kept;
    }
    // The stars before this offset take any run; those past the pattern's own last dot, where
    // a dot was trimmed, stop at the name's last dot.
    size_t freeStars = kept;
    if (trimmedDot) {
        const size_t ownDot = pattern.substr(0, kept).find_last_of(".\"");
        freeStars = ownDot == std::string_view::npos ? 0 : ownDot;
    }
    for (size_t at = 0; at < kept;) {
        const char c = pattern[at];
        const char after = at + 1 < kept ? pattern[at + 1] : '\0';
        switch (c) {
        case '*':
            steps.push_back({at < freeStars ? Kind::star : Kind::dosStar, 0});
            break;
        case '<':
            steps.push_back({Kind::dosStar, 0});
            break;
        case '?':
        case '>':
            steps.push_back({Kind::dosQuestion, 0});
            break;
        case '"':
            steps.push_back({Kind::dosDot, 0});
            break;
        case '.':
            steps.push_back({after == '*' || after == '?' ? Kind::dosDot : Kind::literal, '.'});
            break;
        default: {
            const CaseKey key = caseKeyAt(pattern.substr(at, kept - at));
            steps.push_back({Kind::literal, key.key});
            at += key.length;
            continue;
        }
        }
        ++at;
    }
    // `*.*` matches what `*` matches: the dot's end takes any name the first star took whole.
    if (steps.size() == 3 && steps[0].kind == Kind::star && steps[1].kind == Kind::dosDot &&
        steps[2].kind == Kind::star)
        steps.resize(1);
    for (const Step& step : steps)
        if (step.kind != Kind::literal && step.kind != Kind::star) glob = false;
    if (glob) return;
    if (steps.size() < 64) {
        std::fill(std::begin(asciiLiterals), std::end(asciiLiterals), 0);
        for (size_t state = 0; state < steps.size(); ++state) {
            const uint64_t bit = uint64_t(1) << state;
            switch (steps[state].kind) {
            case Kind::literal:
                if (steps[state].key < 128) asciiLiterals[steps[state].key] |= bit;
                break;
            case Kind::star:
                stars |= bit;
                break;
            case Kind::dosStar:
                dosStars |= bit;
                break;
            case Kind::dosQuestion:
                dosQuestions |= bit;
                break;
            case Kind::dosDot:
                dosDots |= bit;
                break;
            }
        }
        return;
    }
    const size_t words = steps.size() / 64 + 1;
    reached.assign(words, 0);
    following.assign(words, 0);
}

uint64_t SearchPattern::literalsOf(uint32_t key) const {
    if (key < 128) return asciiLiterals[key];
    uint64_t bits = 0;
    for (size_t state = 0; state < steps.size(); ++state)
        if (steps[state].kind == Kind::literal && steps[state].key == key)
            bits |= uint64_t(1) << state;
    return bits;
}

// The same automaton as the one below for longer patterns, a step of it for every state at once.
bool SearchPattern::wordMatches(std::string_view name) const {
    const size_t lastDot = name.rfind('.');
    // What the states reach without taking a character, at offset `at`: each step past a star,
    // a question mark at a dot or the end, or a dot at the end, as often as the steps run on.
    const auto closed = [&](uint64_t states, size_t at) {
        const bool atEnd = at == name.size();
        const bool atDot = !atEnd && name[at] == '.';
        const uint64_t skipped =
            stars | dosStars | (atEnd || atDot ? dosQuestions : 0) | (atEnd ? dosDots : 0);
        for (;;) {
            const uint64_t more = states | ((states & skipped) << 1);
            if (more == states) return states;
            states = more;
        }
    };
    uint64_t states = closed(1, 0);
    for (size_t at = 0; at < name.size();) {
        const CaseKey character = caseKeyAt(name.substr(at));
        const bool dot = name[at] == '.';
        uint64_t next = ((states & literalsOf(character.key)) << 1) | (states & stars);
        if (!dot || at != lastDot) next |= states & dosStars;
        next |= ((states & (dot ? dosDots : dosQuestions)) << 1);
        at += character.length;
        states = closed(next, at);
        if (states == 0) return false;
    }
    return (states >> steps.size()) & 1u;
}

bool SearchPattern::globMatches(std::string_view name) const {
    // Each star is taken as short as it can be, and lengthened by one character whenever what
    // follows it fails; only the latest star need be lengthened, as any earlier one could only
    // move the match it found later.
    size_t step = 0, at = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (at < name.size()) {
        if (step < steps.size() && steps[step].kind == Kind::star) {
            star = step++;
            resume = at;
            continue;
        }
        if (step < steps.size()) {
            const CaseKey character = caseKeyAt(name.substr(at));
            if (steps[step].key == character.key) {
                ++step;
                at += character.length;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        step = star + 1;
        resume += caseKeyAt(name.substr(resume)).length;
        at = resume;
    }
    while (step < steps.size() && steps[step].kind == Kind::star) ++step;
    return step == steps.size();
}

void SearchPattern::close(std::vector<uint64_t>& states, std::string_view name, size_t at) const {
    const bool atEnd = at == name.size();
    const bool atDot = !atEnd && name[at] == '.';
    // What a step reaches without a character lies past it, so one pass in order takes all.
    for (size_t state = 0; state < steps.size(); ++state) {
        if (!has(states, state)) continue;
        switch (steps[state].kind) {
        case Kind::star:
        case Kind::dosStar:
            add(states, state + 1);
            break;
        case Kind::dosQuestion:
            // At a dot or the end, the whole run of question marks matches nothing.
            if (atEnd || atDot) {
                size_t past = state + 1;
                while (past < steps.size() && steps[past].kind == Kind::dosQuestion) ++past;
                add(states, past);
            }
            break;
        case Kind::dosDot:
            if (atEnd) add(states, state + 1);
            break;
        case Kind::literal:
            break;
        }
    }
}

bool SearchPattern::matches(std::string_view name) const {
    if (glob) return globMatches(name);
    if (steps.size() < 64) return wordMatches(name);
    const size_t lastDot = name.rfind('.');
    std::fill(reached.begin(), reached.end(), 0);
    add(reached, 0);
    close(reached, name, 0);
    for (size_t at = 0; at < name.size();) {
        const CaseKey character = caseKeyAt(name.substr(at));
        const bool dot = name[at] == '.';
        std::fill(following.begin(), following.end(), 0);
        for (size_t state = 0; state < steps.size(); ++state) {
            if (!has(reached, state)) continue;
            const Step& step = steps[state];
            switch (step.kind) {
            case Kind::literal:
                if (step.key == character.key) add(following, state + 1);
                break;
            case Kind::star:
                add(following, state);
                break;
            case Kind::dosStar:
                if (!dot || at != lastDot) add(following, state);
                break;
            case Kind::dosQuestion:
                if (!dot) add(following, state + 1);
                break;
            case Kind::dosDot:
                if (dot) add(following, state + 1);
                break;
            }
        }
        at += character.length;
        close(following, name, at);
        if (none(following)) return false;
        reached.swap(following);
    }
    return has(reached, steps.size());
}

} // namespace posix_layer
