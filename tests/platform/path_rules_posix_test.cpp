// The Linux layer's word-at-a-time copies of names and components, against a plain byte loop at
// every length around the block and word sizes they switch at, and at every place a separator
// can stand: an overlapping move one byte off copies or compares a byte outside the name.
#include "platform/posix/mechanisms/path_rules.h"
#include "platform/posix/mechanisms/short_bytes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Plain components of `length` bytes with a separator (alternately `\` and `/`) at each offset
// in `separators`.
std::string componentsOf(size_t length, const std::vector<size_t>& separators) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += char('a' + i % 26);
    for (size_t k = 0; k < separators.size(); ++k) text[separators[k]] = k % 2 ? '/' : '\\';
    return text;
}

// The byte loop the copies must agree with: every separator as `separator`, and the offset of
// the last component.
std::string reference(const std::string& text, char separator, size_t& lastStart) {
    std::string copy = text;
    lastStart = 0;
    for (size_t i = 0; i < copy.size(); ++i)
        if (copy[i] == '\\' || copy[i] == '/') {
            copy[i] = separator;
            lastStart = i + 1;
        }
    return copy;
}

// Every length up to 70, with no separator, one of each kind at each inner offset, and one every
// third byte.
std::vector<std::string> names() {
    std::vector<std::string> all;
    for (size_t length = 1; length <= 70; ++length) {
        all.push_back(componentsOf(length, {}));
        for (size_t at = 1; at + 1 < length; ++at) {
            all.push_back(componentsOf(length, {at})); // a backslash
            std::string slashed = all.back();
            slashed[at] = '/';
            all.push_back(slashed);
        }
        std::vector<size_t> every;
        for (size_t at = 2; at + 1 < length; at += 3) every.push_back(at);
        all.push_back(componentsOf(length, every));
    }
    return all;
}

TEST(PathRulesPosixTest, CopiesOfPlainComponentsMatchAByteLoop) {
    for (const std::string& name : names()) {
        for (const char separator : {'/', '\\'}) {
            size_t expectedStart = 0;
            const std::string expected = reference(name, separator, expectedStart);
            // Guard bytes on both sides: nothing outside the name's own room may be written.
            std::string room(name.size() + 32, '#');
            size_t lastStart = 99;
            ASSERT_TRUE(posix_layer::copyPlainComponents(name.data(), name.size(), room.data() + 16,
                                                         separator, true, lastStart))
                << name;
            EXPECT_EQ(room.substr(16, name.size()), expected) << name;
            EXPECT_EQ(lastStart, expectedStart) << name;
            EXPECT_EQ(room.substr(0, 16), std::string(16, '#')) << name;
            EXPECT_EQ(room.substr(16 + name.size()), std::string(16, '#')) << name;

            if (separator == '\\') {
                // The copy that also tells whether the name itself is the slash form.
                std::string noting(name.size() + 32, '#');
                size_t notedStart = 99;
                posix_layer::NotedInName noted{};
                ASSERT_TRUE(posix_layer::copyPlainComponentsNoting(
                    name.data(), name.size(), noting.data() + 16, notedStart, noted))
                    << name;
                EXPECT_EQ(noting, room) << name;
                EXPECT_EQ(notedStart, expectedStart) << name;
                EXPECT_EQ(noted.backslash, name.find('\\') != std::string::npos) << name;
                EXPECT_FALSE(noted.wildcard) << name;
            }

            std::string unchecked(name.size() + 32, '#');
            EXPECT_EQ(posix_layer::copySeparatorsAs(name.data(), name.size(), unchecked.data() + 16,
                                                    separator),
                      expectedStart)
                << name;
            EXPECT_EQ(unchecked, room) << name;
        }
    }
}

TEST(PathRulesPosixTest, ComponentsThatAreNotPlainAreRefusedAtAnyLength) {
    struct Case {
        const char* label;
        std::string text;
        bool slashes;
    } cases[] = {
        {"an empty component", "abc\\\\def", true},
        {"a dot", "abc\\.\\def", true},
        {"two dots", "abc\\..\\def", true},
        {"a trailing separator", "abc\\", true},
        {"a leading separator", "\\abc", true},
        {"a slash where only backslashes may be", "abc/def", false},
        {"two dots past a block", std::string(20, 'x') + "\\..", true},
        {"a slash past a block", std::string(20, 'x') + "/y", false},
        {"an empty component past two blocks", std::string(40, 'x') + "\\\\y", true},
    };
    for (const Case& c : cases) {
        std::string room(c.text.size() + 16, '#');
        size_t lastStart = 0;
        EXPECT_FALSE(posix_layer::copyPlainComponents(c.text.data(), c.text.size(), room.data(),
                                                      '/', c.slashes, lastStart))
            << c.label;
    }
}

// Whether every backslash-separated component of `name` is plain, one component at a time.
bool plainByComponent(const std::string& name) {
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(name.find('\\', start), name.size());
        const std::string component = name.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (end == name.size()) return true;
        start = end + 1;
    }
}

// The check of all components at once must tell a dot, two dots or nothing between separators
// from a component that only starts or ends with dots, wherever either falls in the blocks.
TEST(PathRulesPosixTest, ComponentsOfDotsAreToldFromPlainOnesAtEveryOffset) {
    for (size_t length = 1; length <= 40; ++length) {
        for (size_t separatorAt = 0; separatorAt <= length; ++separatorAt) {
            for (size_t at = 0; at < length; ++at) {
                for (const std::string_view inserted : {".", "..", "\\", "..."}) {
                    std::string name(length, 'x');
                    if (separatorAt < length) name[separatorAt] = '\\';
                    name.replace(at, std::min(inserted.size(), length - at), inserted);
                    name.resize(length);
                    std::string room(length + 16, '#');
                    size_t lastStart = 99;
                    EXPECT_EQ(posix_layer::copyPlainComponents(name.data(), length, room.data(),
                                                               '/', true, lastStart),
                              plainByComponent(name))
                        << name;
                    posix_layer::NotedInName noted{};
                    EXPECT_EQ(posix_layer::copyPlainComponentsNoting(name.data(), length,
                                                                     room.data(), lastStart, noted),
                              plainByComponent(name))
                        << name;
                }
            }
        }
    }
}

TEST(PathRulesPosixTest, TheFirstWildcardIsFoundAtEveryOffset) {
    for (size_t length = 0; length <= 70; ++length) {
        const std::string plain = componentsOf(length, {});
        EXPECT_EQ(posix_layer::wildcardAt(plain.data(), length), length) << "none in " << length;
        for (size_t at = 0; at < length; ++at) {
            for (const char wildcard : {'*', '?'}) {
                std::string text = plain;
                text[at] = wildcard;
                if (at + 2 < length) text[length - 1] = '*'; // a later one does not count
                EXPECT_EQ(posix_layer::wildcardAt(text.data(), length), at) << text;
            }
        }
        // A wildcard just past the count is not the name's.
        std::string longer = plain + "*";
        EXPECT_EQ(posix_layer::wildcardAt(longer.data(), length), length) << longer;
    }
}

// The noting copy tells a search whether it may take the name as one entry: a wildcard, a DOS one
// included, missed at any offset would have a pattern looked up as a name.
TEST(PathRulesPosixTest, TheNotingCopySeesEveryWildcardAtEveryOffset) {
    for (size_t length = 1; length <= 70; ++length) {
        const std::string plain =
            componentsOf(length, length > 2 ? std::vector<size_t>{1} : std::vector<size_t>{});
        for (size_t at = 0; at < length; ++at) {
            for (const char wildcard : {'*', '?', '<', '>', '"'}) {
                std::string text = plain;
                if (text[at] == '\\') continue;
                text[at] = wildcard;
                std::string room(length + 16, '#');
                size_t lastStart = 0;
                posix_layer::NotedInName noted{};
                if (!posix_layer::copyPlainComponentsNoting(text.data(), length, room.data(),
                                                            lastStart, noted))
                    continue; // not plain where the wildcard took a component's only byte
                EXPECT_TRUE(noted.wildcard) << text;
            }
        }
    }
    // No other byte is taken for one, in a block of its own and in either of two.
    for (const size_t length : {size_t(5), size_t(20)}) {
        for (int byte = 1; byte < 256; ++byte) {
            const char c = char(byte);
            if (c == '\\' || c == '/') continue;
            std::string text(length, 'x');
            text[length - 2] = c;
            std::string room(length + 16, '#');
            size_t lastStart = 0;
            posix_layer::NotedInName noted{};
            ASSERT_TRUE(posix_layer::copyPlainComponentsNoting(text.data(), length, room.data(),
                                                               lastStart, noted));
            EXPECT_EQ(noted.wildcard, std::string_view("*?<>\"").find(c) != std::string_view::npos)
                << "byte " << byte;
        }
    }
}

TEST(PathRulesPosixTest, ShortCopiesAndComparisonsTouchOnlyTheirBytes) {
    for (size_t length = 0; length <= 70; ++length) {
        const std::string text = componentsOf(length, {});
        std::string room(length + 32, '#');
        posix_layer::copyBytes(room.data() + 16, text.data(), length);
        EXPECT_EQ(room, std::string(16, '#') + text + std::string(16, '#')) << length;

        EXPECT_TRUE(posix_layer::sameBytes(text.data(), room.data() + 16, length)) << length;
        for (size_t at = 0; at < length; ++at) {
            std::string other = text;
            other[at] = '!';
            EXPECT_FALSE(posix_layer::sameBytes(text.data(), other.data(), length))
                << length << " differing at " << at;
        }
    }
}

} // namespace
